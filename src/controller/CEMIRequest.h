/// The pending property request that a controller operation and the client
/// library's call-backs share, and the completion signal between them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>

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
/// REQUIRES: every call holds the mutex that `wait` is given.
class CEMICompletion {
 public:
  CEMICompletion() = default;
  CEMICompletion(const CEMICompletion&) = delete;
  CEMICompletion& operator=(const CEMICompletion&) = delete;

  void signal() {
    signalled_ = true;
    cv_.notify_all();
  }
  void reset() { signalled_ = false; }

  /// Returns true as soon as `request` has finished (Done or Failed); waits
  /// at most `timeout` for each signal and returns false when one does not
  /// come in time. `lock` is released while waiting.
  bool wait(std::unique_lock<std::mutex>& lock, const PropertyRequest& request, std::chrono::milliseconds timeout) {
    for (;;) {
      if (request.finished()) return true;
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      if (!cv_.wait_until(lock, deadline, [this, &request] { return signalled_ || request.finished(); })) return false;
      signalled_ = false;
    }
  }

 private:
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace cemi
