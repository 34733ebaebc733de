/// The pending property request that a controller operation and the client
/// library's call-backs share, and the completion signal between them.
#pragma once

#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <system_error>
#include <utility>

#include "CEMIFrame.h"

namespace cemi {

/// The one outstanding property request of a controller. Every field but
/// `status` is guarded by the controller's meeting-point mutex; `status` is
/// atomic so that it can be read without it.
struct PropertyRequest {
  enum Mode : std::uint32_t {
    ModeDownload = 1,  // object types are compared
    ModeUpload = 2,    // object types are stored
  };
  enum Status : std::uint32_t {
    StartWrite = 1,    // a download session is opening, a single write is out, or a count write is next
    ReadCount = 2,     // an upload session is opening, or an element count is being read
    WriteData = 0x10,  // a table write is sending element chunks
    ReadData = 0x20,   // element values are being read
    Done = 0x1000,     // the step ended successfully
    Failed = 0x8000,   // the step failed
  };

  std::uint32_t mode = 0;
  std::atomic<std::uint32_t> status{0};
  CEMIHeader header{};            // header of the request being built or last sent
  std::uint16_t remaining = 0;    // elements still to read, or the count to write first
  std::uint16_t asked = 0;        // elements asked for by the element read in flight
  std::ostream* stream = nullptr; // upload dump (upload) or reply (search); not owned

  /// The step has ended, well or not.
  bool finished() const {
    const std::uint32_t s = status.load();
    return s == Done || s == Failed;
  }
  /// A step is under way: a session opening, a single write, a count read or
  /// a table transfer; frames from the device are expected.
  bool inFlight() const {
    const std::uint32_t s = status.load();
    return s == StartWrite || s == ReadCount || s == WriteData || s == ReadData;
  }
  /// Elements are moving: a table write sends chunks (WriteData) or a read
  /// asks for elements (ReadData).
  bool movesElements() const {
    const std::uint32_t s = status.load();
    return s == WriteData || s == ReadData;
  }
};

/// The completion signal of one operation: call-backs signal it after every
/// frame they handle; the operation waits on it with a deadline per response.
/// Only the signal that finishes the request wakes the waiter, and it does so
/// after the call-back has released the lock (takeWake, then wake); the other
/// signals just move the deadline, so a long transfer costs no wake-up per
/// frame. The wake-up is a POSIX semaphore rather than a condition variable:
/// a thread woken from a condition variable takes its mutex back marked as
/// contended, so every step would pay one more system call to release it.
/// REQUIRES: every call but wake holds the mutex that `wait` is given.
class CEMICompletion {
 public:
  CEMICompletion() {
    if (::sem_init(&wake_, 0, 0) != 0) throw std::system_error(errno, std::generic_category(), "sem_init");
  }
  ~CEMICompletion() { ::sem_destroy(&wake_); }
  CEMICompletion(const CEMICompletion&) = delete;
  CEMICompletion& operator=(const CEMICompletion&) = delete;

  /// A response has been handled; `finished` when it ended the request.
  void signal(bool finished) {
    lastSignal_ = std::chrono::steady_clock::now();
    if (finished) wakePending_ = true;
  }
  /// Starts a new step: its first response is awaited from now. A wake-up
  /// left over from an earlier step is dropped.
  void reset() {
    lastSignal_ = std::chrono::steady_clock::now();
    wakePending_ = false;
    while (::sem_trywait(&wake_) == 0) {
    }
  }
  /// True (once) when a signal finished the request since the last call.
  bool takeWake() { return std::exchange(wakePending_, false); }
  /// Wakes the waiter; may be called without the lock.
  void wake() { ::sem_post(&wake_); }

  /// True when the last wait's last sleep ended at its deadline: a request
  /// it then found finished was finished without waking the waiter (a
  /// dropped device link fails a transfer so) and ended with its time-out.
  bool ranIntoDeadline() const { return ranIntoDeadline_; }

  /// Returns true as soon as `request` has finished (Done or Failed); false
  /// when `timeout` passes without a signal. `lock` is released while waiting.
  bool wait(std::unique_lock<std::mutex>& lock, const PropertyRequest& request, std::chrono::milliseconds timeout) {
    ranIntoDeadline_ = false;
    for (;;) {
      if (request.finished()) return true;
      const auto deadline = lastSignal_ + timeout;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // steady_clock is CLOCK_MONOTONIC.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
      const timespec until{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      lock.unlock();
      // Woken, timed out or interrupted: look again.
      ranIntoDeadline_ = ::sem_clockwait(&wake_, CLOCK_MONOTONIC, &until) != 0 && errno == ETIMEDOUT;
      lock.lock();
    }
  }

 private:
  sem_t wake_;
  std::chrono::steady_clock::time_point lastSignal_ = std::chrono::steady_clock::now();
  bool wakePending_ = false;
  bool ranIntoDeadline_ = false;  // see ranIntoDeadline()
};

}  // namespace cemi
