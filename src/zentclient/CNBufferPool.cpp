#include "CNBufferPool.h"

namespace tovik {

CNBufferPool::CNBufferPool(std::uint16_t count) : free_(count) {
  buffers_.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) buffers_.push_back(std::make_unique<CNBuffer>());
}

CNBuffer* CNBufferPool::takeLocked(std::uint32_t owner) {
  for (auto& buffer : buffers_) {
    if ((buffer->flags_ & CNBuffer::FLAG_IN_USE) == 0) {
      buffer->flags_ = CNBuffer::FLAG_IN_USE;
      buffer->ownerId_ = owner;
      buffer->context_ = 0;
      --free_;
      return buffer.get();
    }
  }
  return nullptr;
}

void CNBufferPool::clearLocked(CNBuffer& buffer) {
  if (buffer.flags_ & CNBuffer::FLAG_SENDING) {
    // Its sender still reads it: freed by sendDone.
    buffer.flags_ = (buffer.flags_ & ~CNBuffer::FLAG_REPLY_EXPECTED) | CNBuffer::FLAG_FREE_AFTER_SEND;
    return;
  }
  buffer.flags_ = 0;
  buffer.context_ = 0;
  ++free_;
}

CNBuffer* CNBufferPool::acquire(std::uint32_t owner, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return stopping_ || free_ > 0; };
  if (timeout == std::chrono::milliseconds::max()) {
    freed_.wait(lock, ready);
  } else if (!freed_.wait_for(lock, timeout, ready)) {
    return nullptr;
  }
  if (stopping_) return nullptr;
  return takeLocked(owner);
}

CNBuffer* CNBufferPool::tryAcquire(std::uint32_t owner) {
  std::lock_guard lock(mutex_);
  if (stopping_ || free_ == 0) return nullptr;
  return takeLocked(owner);
}

void CNBufferPool::release(CNBuffer* buffer) {
  if (buffer == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    bool ours = false;
    for (auto& b : buffers_) ours = ours || b.get() == buffer;
    if (!ours || (buffer->flags_ & CNBuffer::FLAG_IN_USE) == 0 ||
        (buffer->flags_ & CNBuffer::FLAG_FREE_AFTER_SEND))
      return;
    clearLocked(*buffer);
  }
  freed_.notify_one();
}

bool CNBufferPool::expectReply(CNBuffer* buffer, std::uint32_t owner, std::uintptr_t context) {
  std::lock_guard lock(mutex_);
  if (buffer == nullptr || (buffer->flags_ & CNBuffer::FLAG_IN_USE) == 0) return false;
  buffer->flags_ |= CNBuffer::FLAG_SENDING;
  return buffer->expectReply(owner, context);
}

void CNBufferPool::sendDone(CNBuffer* buffer) {
  if (buffer == nullptr) return;
  bool freed = false;
  {
    std::lock_guard lock(mutex_);
    buffer->flags_ &= ~CNBuffer::FLAG_SENDING;
    if (buffer->flags_ & CNBuffer::FLAG_FREE_AFTER_SEND) {
      buffer->flags_ = CNBuffer::FLAG_IN_USE;
      clearLocked(*buffer);
      freed = true;
    }
  }
  if (freed) freed_.notify_one();
}

CNBuffer* CNBufferPool::findByOwner(std::uint32_t owner) {
  std::lock_guard lock(mutex_);
  for (auto& buffer : buffers_) {
    const auto waiting = CNBuffer::FLAG_IN_USE | CNBuffer::FLAG_REPLY_EXPECTED;
    if ((buffer->flags_ & waiting) == waiting && buffer->ownerId_ == owner) return buffer.get();
  }
  return nullptr;
}

void CNBufferPool::releaseAll() {
  {
    std::lock_guard lock(mutex_);
    for (auto& buffer : buffers_) {
      if ((buffer->flags_ & CNBuffer::FLAG_IN_USE) && (buffer->flags_ & CNBuffer::FLAG_REPLY_EXPECTED))
        clearLocked(*buffer);
    }
  }
  freed_.notify_all();
}

void CNBufferPool::releaseByOwner(std::uint32_t owner) {
  {
    std::lock_guard lock(mutex_);
    for (auto& buffer : buffers_) {
      if ((buffer->flags_ & CNBuffer::FLAG_IN_USE) && (buffer->flags_ & CNBuffer::FLAG_REPLY_EXPECTED) &&
          buffer->ownerId_ == owner)
        clearLocked(*buffer);
    }
  }
  freed_.notify_all();
}

void CNBufferPool::setStopping(bool stopping) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = stopping;
  }
  freed_.notify_all();
}

std::uint16_t CNBufferPool::freeCount() {
  std::lock_guard lock(mutex_);
  return free_;
}

}  // namespace tovik
