/// The pending property request that a controller operation and the client
/// library's call-backs share, and the completion signal between them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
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

  bool finished() const {
    const std::uint32_t s = status.load();
    return s == Done || s == Failed;
  }
};

/// The completion signal of one operation: call-backs signal it after every
/// frame they handle; the operation waits on it with a deadline per response.
/// Only the signal that finishes the request wakes the waiter, and it does so
/// after the call-back has released the lock (takeWake, then wake); the other
/// signals just move the deadline, so a long transfer costs no wake-up per
/// frame. REQUIRES: every call but wake holds the mutex that `wait` is given.
class CEMICompletion {
 public:
  CEMICompletion() = default;
  CEMICompletion(const CEMICompletion&) = delete;
  CEMICompletion& operator=(const CEMICompletion&) = delete;

  /// A response has been handled; `finished` when it ended the request.
  void signal(bool finished) {
    lastSignal_ = std::chrono::steady_clock::now();
    if (finished) wakePending_ = true;
  }
  /// Starts a new step: its first response is awaited from now.
  void reset() {
    lastSignal_ = std::chrono::steady_clock::now();
    wakePending_ = false;
  }
  /// True (once) when a signal finished the request since the last call.
  bool takeWake() { return std::exchange(wakePending_, false); }
  /// Wakes the waiter; may be called without the lock.
  void wake() { cv_.notify_all(); }

  /// Returns true as soon as `request` has finished (Done or Failed); false
  /// when `timeout` passes without a signal. `lock` is released while waiting.
  bool wait(std::unique_lock<std::mutex>& lock, const PropertyRequest& request, std::chrono::milliseconds timeout) {
    for (;;) {
      if (request.finished()) return true;
      const auto deadline = lastSignal_ + timeout;
      if (cv_.wait_until(lock, deadline, [&request] { return request.finished(); })) return true;
      if (std::chrono::steady_clock::now() >= lastSignal_ + timeout) return false;
    }
  }

 private:
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point lastSignal_ = std::chrono::steady_clock::now();
  bool wakePending_ = false;
};

}  // namespace cemi
