#include "CEMISessionTracker.h"

#include <sys/socket.h>

#include <utility>

namespace cemi {

void CEMISessionTracker::add() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
}

void CEMISessionTracker::remove() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (freed_ && count_ >= limit_) freed_();
  if (count_ > 0) --count_;
  if (count_ == 0) idle_.notify_all();
}

std::size_t CEMISessionTracker::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

void CEMISessionTracker::onFreed(std::size_t limit, std::function<void()> freed) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
  freed_ = std::move(freed);
}

bool CEMISessionTracker::beginWaiting(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  waiting_.insert(fd);
  return true;
}

bool CEMISessionTracker::endWaiting(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.erase(fd);
  return cut_.erase(fd) == 0;
}

void CEMISessionTracker::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  // The descriptors stay open while they are in waiting_ (endWaiting comes first).
  for (int fd : waiting_) {
    ::shutdown(fd, SHUT_RDWR);
    cut_.insert(fd);
  }
  waiting_.clear();
}

bool CEMISessionTracker::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return count_ == 0; });
}

}  // namespace cemi
