#include "CEMIServiceStop.h"

#include <utility>

namespace cemi {

void CEMIServiceStop::requestStop() {
  stopping_.store(true);
  wakeAll();
}

void CEMIServiceStop::force() {
  stopping_.store(true);
  forced_.store(true);
  wakeAll();
}

void CEMIServiceStop::wakeAll() {
  // Held while the wake-ups run, so that a waker is never called after its
  // owner has unregistered it (the owner may be gone by then).
  std::lock_guard<std::mutex> lock(wakersMutex_);
  for (auto& [id, wake] : wakers_) wake();
}

CEMIServiceStop::Waker::Waker(CEMIServiceStop* stop, std::function<void()> wake) : stop_(stop) {
  if (stop_ == nullptr) return;
  std::lock_guard<std::mutex> lock(stop_->wakersMutex_);
  id_ = stop_->nextId_++;
  stop_->wakers_.emplace(id_, std::move(wake));
}

CEMIServiceStop::Waker::~Waker() {
  if (stop_ == nullptr) return;
  std::lock_guard<std::mutex> lock(stop_->wakersMutex_);
  stop_->wakers_.erase(id_);
}

}  // namespace cemi
