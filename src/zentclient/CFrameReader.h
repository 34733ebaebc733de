/// Reads whole frames from a stream socket with as few receive calls as it
/// can: every call takes what has arrived (an acknowledgement and the
/// indication behind it usually come in one), and a body larger than the
/// staging area is read straight into the frame buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CNBuffer.h"
#include "ZentFrame.h"

namespace tovik {

class CFrameReader {
 public:
  /// Reads `fd`, which the reader does not own.
  explicit CFrameReader(int fd) : fd_(fd) {}
  CFrameReader(const CFrameReader&) = delete;
  CFrameReader& operator=(const CFrameReader&) = delete;

  /// The next whole frame: its header, and its body in `frame`. False when
  /// the peer closes, the receive fails (a receive time-out among it), or
  /// the frame cannot be held.
  bool next(FrameHeader& header, CNBuffer& frame);

 private:
  // Makes at least n (at most the staging size) bytes available from begin_.
  bool fill(std::size_t n);
  bool readExact(std::uint8_t* dst, std::size_t n);

  const int fd_;
  std::uint8_t staged_[4096];
  std::size_t begin_ = 0;  // first byte not yet taken
  std::size_t end_ = 0;    // one past the last byte received
};

}  // namespace tovik
