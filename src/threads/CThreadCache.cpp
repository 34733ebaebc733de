#include "CThreadCache.h"

#include <thread>
#include <utility>

namespace threads {

struct CThreadCache::Handle::Done {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

// A waiting thread's slot is shared with the thread that hands it a task:
// the hand-off wakes the thread after letting go of the cache's lock (a
// thread woken while the lock is held only blocks on it again), and by then
// the thread may have seen its task already and gone on.
struct CThreadCache::Slot {
  std::condition_variable wake;
  std::function<void()> task;  // set with the cache's mutex held
  std::shared_ptr<Handle::Done> done;
  bool leave = false;
};

CThreadCache::Handle& CThreadCache::Handle::operator=(Handle&& other) noexcept {
  done_ = std::move(other.done_);
  return *this;
}

void CThreadCache::Handle::join() {
  if (!done_) return;
  {
    std::unique_lock<std::mutex> lock(done_->mutex);
    done_->changed.wait(lock, [this] { return done_->done; });
  }
  done_.reset();
}

CThreadCache& CThreadCache::instance() {
  static CThreadCache* const cache = new CThreadCache();
  return *cache;
}

CThreadCache::CThreadCache(std::chrono::milliseconds idleLimit, std::size_t maxWaiting)
    : idleLimit_(idleLimit), maxWaiting_(maxWaiting) {}

CThreadCache::~CThreadCache() {
  endWaiting();
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;  // a task that ends from now on does not wait for another
  allEnded_.wait(lock, [this] { return threads_ == 0; });
}

CThreadCache::Handle CThreadCache::run(std::function<void()> task) {
  auto done = std::make_shared<Handle::Done>();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!waiting_.empty()) {
      std::shared_ptr<Slot> slot = std::move(waiting_.back());
      waiting_.pop_back();
      slot->task = std::move(task);
      slot->done = done;
      lock.unlock();
      slot->wake.notify_one();
      return Handle(std::move(done));
    }
    ++threads_;
  }
  try {
    std::thread([this, task = std::move(task), done]() mutable { work(std::move(task), std::move(done)); }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
    throw;
  }
  return Handle(std::move(done));
}

void CThreadCache::work(std::function<void()> task, std::shared_ptr<Handle::Done> done) {
  const auto slot = std::make_shared<Slot>();
  for (;;) {
    task();
    task = nullptr;  // what the task holds goes before its end is told
    {
      std::lock_guard<std::mutex> lock(done->mutex);
      done->done = true;
    }
    done->changed.notify_all();
    done.reset();

    std::unique_lock<std::mutex> lock(mutex_);
    if (!closing_ && waiting_.size() < maxWaiting_) {
      waiting_.push_back(slot);
      slot->wake.wait_for(lock, idleLimit_, [&] { return slot->task != nullptr || slot->leave; });
    }
    if (slot->task == nullptr) {
      // Not handed a task (no room, the idle limit, or told to leave): still
      // listed only when the wait simply timed out.
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (*it == slot) {
          waiting_.erase(it);
          break;
        }
      }
      if (--threads_ == 0) allEnded_.notify_all();
      return;
    }
    task = std::move(slot->task);
    done = std::move(slot->done);
    slot->task = nullptr;
  }
}

void CThreadCache::endWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::shared_ptr<Slot>& slot : waiting_) {
    slot->leave = true;
    slot->wake.notify_one();
  }
  waiting_.clear();
}

std::size_t CThreadCache::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

std::size_t CThreadCache::threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

}  // namespace threads
