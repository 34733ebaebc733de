/// The stop of the service as its operations see it. Once a stop is
/// requested no operation starts device work, and operations waiting for
/// their gateway give up; once the stop is forced (the grace period is over)
/// running operations end their current step at once and put the download
/// marker back within a short wait. Shared by every session of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace cemi {

class CEMIServiceStop {
 public:
  CEMIServiceStop() = default;
  CEMIServiceStop(const CEMIServiceStop&) = delete;
  CEMIServiceStop& operator=(const CEMIServiceStop&) = delete;

  /// No new device work from now on; wakes every registered waiter.
  void requestStop();
  /// Running operations give up their current step; wakes every registered
  /// waiter. Implies requestStop.
  void force();

  bool stopping() const { return stopping_.load(); }
  bool forced() const { return forced_.load(); }

  /// A wake-up registered for as long as the object lives: called (from the
  /// thread that stops, with no lock of the caller's held) on requestStop
  /// and force. The wake-up must not register or unregister anything.
  class Waker {
   public:
    Waker(CEMIServiceStop* stop, std::function<void()> wake);
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

   private:
    CEMIServiceStop* stop_;
    std::uint64_t id_ = 0;
  };

 private:
  void wakeAll();

  std::atomic<bool> stopping_{false};
  std::atomic<bool> forced_{false};
  std::mutex wakersMutex_;  // guards wakers_, nextId_; held while the wake-ups run
  std::map<std::uint64_t, std::function<void()>> wakers_;
  std::uint64_t nextId_ = 1;
};

}  // namespace cemi
