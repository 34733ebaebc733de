#include "CNBStc.h"

#include <cstring>

#include "ZentCodes.h"

namespace tovik {

void CNBStc::attach(CNBuffer* buffer) {
  buffer_ = buffer;
  position_ = start_ = 0;
  limit_ = buffer ? buffer->length() : 0;
}

CNBuffer* CNBStc::detach() {
  CNBuffer* b = buffer_;
  buffer_ = nullptr;
  position_ = start_ = limit_ = 0;
  return b;
}

int CNBStc::limitTo(std::uint16_t n) {
  if (n > remaining()) return ERR_SPACE;
  limit_ = static_cast<std::uint16_t>(position_ + n);
  return 0;
}

int CNBStc::write(const void* src, std::uint16_t n) {
  if (n > remaining() || buffer_ == nullptr) return n == 0 ? 0 : ERR_SPACE;
  if (n) std::memcpy(buffer_->data() + position_, src, n);
  position_ = static_cast<std::uint16_t>(position_ + n);
  return 0;
}

int CNBStc::read(void* dst, std::uint16_t n) {
  if (n > remaining() || buffer_ == nullptr) return n == 0 ? 0 : ERR_SPACE;
  if (n) std::memcpy(dst, buffer_->data() + position_, n);
  position_ = static_cast<std::uint16_t>(position_ + n);
  return 0;
}

int CNBStc::writeBefore(const void* src, std::uint16_t n) {
  if (position_ - start_ < n || buffer_ == nullptr) return n == 0 ? 0 : ERR_SPACE;
  position_ = static_cast<std::uint16_t>(position_ - n);
  if (n) std::memcpy(buffer_->data() + position_, src, n);
  return 0;
}

int CNBStc::readBefore(void* dst, std::uint16_t n) {
  if (position_ - start_ < n || buffer_ == nullptr) return n == 0 ? 0 : ERR_SPACE;
  position_ = static_cast<std::uint16_t>(position_ - n);
  if (n) std::memcpy(dst, buffer_->data() + position_, n);
  return 0;
}

int CNBStc::reservedSkip(std::uint16_t) { return ERR_NOT_SUPPORTED; }
int CNBStc::reservedSkipBefore(std::uint16_t) { return ERR_NOT_SUPPORTED; }
int CNBStc::reservedMark() { return ERR_NOT_SUPPORTED; }
int CNBStc::reservedReset() { return ERR_NOT_SUPPORTED; }
int CNBStc::reservedFlip() { return ERR_NOT_SUPPORTED; }
int CNBStc::reservedRewind() { return ERR_NOT_SUPPORTED; }
int CNBStc::reservedCompact() { return ERR_NOT_SUPPORTED; }

int CNBStc::setPosition(std::uint16_t p) {
  if (p < start_ || p > limit_) return ERR_RANGE;
  position_ = p;
  return 0;
}

void CNBStc::clear() { position_ = start_ = limit_ = 0; }

int CNBStc::allocate(std::uint16_t n) {
  if (buffer_ == nullptr || !buffer_->setLength(n)) return ERR_SPACE;
  start_ = position_ = 0;
  limit_ = buffer_->length();
  return 0;
}

int CNBStc::allocateIfEmpty(std::uint16_t n) {
  if (limit_ != start_) return ERR_NOT_SUPPORTED;
  return allocate(n);
}

int CNBStc::allocateAtEnd(std::uint16_t n) {
  if (limit_ != start_) return ERR_NOT_SUPPORTED;
  if (buffer_ == nullptr || !buffer_->setLength(n)) return ERR_SPACE;
  position_ = limit_ = buffer_->length();
  start_ = static_cast<std::uint16_t>(buffer_->length() - n);
  return 0;
}

int CNBStc::takeRest(CStc& source) {
  const std::uint16_t n = source.remaining();
  if (int rc = allocateIfEmpty(n); rc != 0) return rc;
  if (n == 0) return 0;
  return source.read(buffer_->data() + position_, n);
}

}  // namespace tovik
