#include "CEMIBuffer.h"

#include <algorithm>
#include <cstring>

namespace cemi {

CEMIBuffer::CEMIBuffer(std::size_t elements, std::size_t elementSize)
    : storage_(elements * elementSize, 0), elementSize_(elementSize == 0 ? 1 : elementSize) {}

void CEMIBuffer::setElementSize(std::size_t size) {
  if (size != 0) elementSize_ = size;
}

void CEMIBuffer::setReadCount(std::size_t count) {
  if (count != 0) readCount_ = count;
}

void CEMIBuffer::setWriteCount(std::size_t count) {
  if (count != 0) writeCount_ = count;
}

void CEMIBuffer::reserve(std::size_t bytes) {
  if (bytes > storage_.size()) storage_.resize(bytes, 0);
}

void CEMIBuffer::reset() {
  readPos_ = 0;
  writePos_ = 0;
  std::fill(storage_.begin(), storage_.end(), std::uint8_t{0});
}

bool CEMIBuffer::writeElements(const std::uint8_t* source) {
  const std::size_t bytes = writeCount_ * elementSize_;
  if (bytes > storage_.size() - writePos_) return false;
  std::memcpy(storage_.data() + writePos_, source, bytes);
  writePos_ += bytes;
  return true;
}

std::size_t CEMIBuffer::readElements(std::uint8_t* out) {
  const std::size_t whole = (writePos_ - readPos_) / elementSize_;
  const std::size_t n = std::min(readCount_, whole);
  const std::size_t bytes = n * elementSize_;
  if (bytes != 0) std::memcpy(out, storage_.data() + readPos_, bytes);
  readPos_ += bytes;
  // A trailing partial element is never staged (writes are whole elements),
  // but if the element size changed under it, drop it so isEmpty holds.
  if (n == 0) readPos_ = writePos_;
  return n;
}

}  // namespace cemi
