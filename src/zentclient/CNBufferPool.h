/// A fixed pool of send buffers for one connection. A buffer is free or in
/// use; a sent request keeps its buffer until the reply arrives, so the pool
/// also bounds the number of outstanding requests. Owns its buffers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CNBuffer.h"

namespace tovik {

class CNBufferPool {
 public:
  static constexpr std::uint16_t kDefaultCount = 10;

  explicit CNBufferPool(std::uint16_t count = kDefaultCount);
  CNBufferPool(const CNBufferPool&) = delete;
  CNBufferPool& operator=(const CNBufferPool&) = delete;

  /// Takes the first free buffer in pool order, marks it in use with `owner`.
  /// Waits while every buffer is in use, at most `timeout`. Returns null on
  /// time-out or when the pool is stopping (see setStopping).
  CNBuffer* acquire(std::uint32_t owner,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
  /// As acquire, without waiting: null when no buffer is free or the pool is stopping.
  CNBuffer* tryAcquire(std::uint32_t owner);

  /// Gives a buffer back. Does nothing for null, for a buffer of another
  /// pool, or for a buffer that is not in use, so a buffer is never freed twice.
  void release(CNBuffer* buffer);

  /// Marks an in-use buffer as waiting for a reply of `owner` with `context`
  /// and as being sent: a release before sendDone frees it only then, so a
  /// fast reply never hands the buffer to a new owner while its frame is
  /// still being sent. False when the buffer is not in use (nothing changes).
  bool expectReply(CNBuffer* buffer, std::uint32_t owner, std::uintptr_t context);
  /// The sender of a buffer marked by expectReply is done with it.
  void sendDone(CNBuffer* buffer);

  /// The first buffer in pool order that waits for a reply of `owner`, or null.
  CNBuffer* findByOwner(std::uint32_t owner);

  /// Frees every buffer that waits for a reply (used when the connection
  /// breaks). Buffers that a sender still holds without a reply mark are
  /// left to that sender.
  void releaseAll();
  /// Frees every buffer that waits for a reply of `owner` (its item is gone).
  void releaseByOwner(std::uint32_t owner);

  /// While stopping, acquire returns null at once and blocked acquires wake.
  void setStopping(bool stopping);

  std::uint16_t count() const { return static_cast<std::uint16_t>(buffers_.size()); }
  /// Number of free buffers (for tests and diagnostics).
  std::uint16_t freeCount();

 private:
  CNBuffer* takeLocked(std::uint32_t owner);  // REQUIRES: mutex_ held
  void clearLocked(CNBuffer& buffer);         // REQUIRES: mutex_ held

  std::vector<std::unique_ptr<CNBuffer>> buffers_;
  std::mutex mutex_;  // guards the flags, owners and contexts of buffers_, free_ and stopping_
  std::condition_variable freed_;
  std::uint16_t free_ = 0;
  bool stopping_ = false;
};

}  // namespace tovik
