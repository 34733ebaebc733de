#include "CNBuffer.h"

#include <algorithm>
#include <cstdlib>

namespace tovik {

CNBuffer::~CNBuffer() { std::free(data_); }

bool CNBuffer::setLength(std::uint16_t n) {
  if (n >= capacity_) {
    // Never ask for 0 bytes: realloc(p, 0) may free the storage.
    void* grown = std::realloc(data_, std::max<std::size_t>(n, 1));
    if (grown == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    length_ = capacity_ = n;
    sizeSum_ = 0;
    requestCount_ = 0;
    return true;
  }
  length_ = n;
  sizeSum_ += n;
  if (++requestCount_ >= 10) {
    const std::uint32_t average = sizeSum_ / 10;
    if (average < capacity_ && average > n) {
      if (void* shrunk = std::realloc(data_, std::max<std::size_t>(average, 1)); shrunk != nullptr) {
        data_ = static_cast<std::uint8_t*>(shrunk);
        capacity_ = static_cast<std::uint16_t>(average);
      }
    }
    sizeSum_ = 0;
    requestCount_ = 0;
  }
  return true;
}

bool CNBuffer::expectReply(std::uint32_t owner, std::uintptr_t context) {
  ownerId_ = owner;
  context_ = context;
  flags_ |= FLAG_REPLY_EXPECTED;
  return true;
}

}  // namespace tovik
