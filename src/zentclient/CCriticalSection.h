/// A recursive lock that counts its entries: the holding thread may enter it
/// again. Use it through std::lock_guard / std::unique_lock.
#pragma once

#include <atomic>
#include <mutex>

namespace tovik {

class CCriticalSection {
 public:
  CCriticalSection() = default;
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void lock() {
    mutex_.lock();
    entries_.fetch_add(1, std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    entries_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    entries_.fetch_sub(1, std::memory_order_relaxed);
    mutex_.unlock();
  }
  /// Number of entries currently held (by the holding thread); 0 when free.
  int entries() const { return entries_.load(std::memory_order_relaxed); }

 private:
  std::recursive_mutex mutex_;
  std::atomic<int> entries_{0};
};

}  // namespace tovik
