#include "CFrameReader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovik {

bool CFrameReader::next(FrameHeader& header, CNBuffer& frame) {
  if (!fill(FRAME_HEADER_SIZE)) return false;
  header = parseFrameHeader(staged_ + begin_);
  begin_ += FRAME_HEADER_SIZE;
  if (!frame.setLength(header.length)) return false;
  const std::size_t fromStage = std::min<std::size_t>(end_ - begin_, header.length);
  if (fromStage > 0) std::memcpy(frame.data(), staged_ + begin_, fromStage);
  begin_ += fromStage;
  return readExact(frame.data() + fromStage, header.length - fromStage);
}

bool CFrameReader::fill(std::size_t n) {
  if (end_ - begin_ >= n) return true;
  if (begin_ > 0) {
    std::memmove(staged_, staged_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < n) {
    const ssize_t r = ::recv(fd_, staged_ + end_, sizeof staged_ - end_, 0);
    if (r > 0) {
      end_ += static_cast<std::size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool CFrameReader::readExact(std::uint8_t* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd_, dst + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace tovik
