/// Keeps count of the request sessions that exist, so that a stop can wait for
/// running requests, and of the connections that still wait for their request
/// line, so that a stop can end those at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>

namespace cemi {

class CEMISessionTracker {
 public:
  CEMISessionTracker() = default;
  CEMISessionTracker(const CEMISessionTracker&) = delete;
  CEMISessionTracker& operator=(const CEMISessionTracker&) = delete;

  /// A session was created / has been destroyed.
  void add();
  void remove();
  std::size_t count() const;

  /// Calls `freed` (under the tracker's lock; it must not call back) each
  /// time a session ends while `limit` or more exist; an empty function
  /// stops the calls.
  void onFreed(std::size_t limit, std::function<void()> freed);

  /// Connection `fd` starts waiting for its request line. False when the
  /// service is stopping: the session must not start the request.
  bool beginWaiting(int fd);
  /// The request line of `fd` has been read. False when the stop has cut the
  /// connection meanwhile: the session must not serve the request.
  /// REQUIRES: `fd` stays open until this returns.
  bool endWaiting(int fd);

  /// Refuses new requests and shuts down every connection still waiting for
  /// its request line, so that its session ends at once.
  void stop();
  /// Waits until no session exists or `timeout` has passed; true when none is left.
  bool waitIdle(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;  // guards count_, waiting_, cut_, stopping_, limit_, freed_
  std::condition_variable idle_;
  std::size_t count_ = 0;
  std::set<int> waiting_;  // connections waiting for their request line
  std::set<int> cut_;      // of those, the ones the stop has shut down
  bool stopping_ = false;
  std::size_t limit_ = 0;
  std::function<void()> freed_;
};

}  // namespace cemi
