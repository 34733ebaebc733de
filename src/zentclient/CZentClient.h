/// One TCP connection to a Zent server; owns its socket, connection thread
/// (a thread of the process's thread cache for as long as it runs), adapters,
/// send-buffer pool and registration object.
/// The connection thread connects (without blocking longer than the connect
/// time-out), reads frames, hands them to the adapters (so every listener
/// call-back runs on it) and reconnects after a loss, pausing between failed
/// attempts. After each connection it sends the items' open requests itself;
/// only when a send buffer is not free at once does a re-open thread send
/// them, since that one may wait for buffers. Items are not owned: their creator removes them before
/// destroying them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CCriticalSection.h"
#include "CNBufferPool.h"
#include "CStc.h"
#include "CThreadCache.h"
#include "CZentAdapter.h"
#include "CZentConnectionListener.h"
#include "CZentItem.h"
#include "CZentRegistration.h"

namespace tovik {

/// Timings of a connection; tests shorten them.
struct ZentClientOptions {
  std::chrono::milliseconds connectTimeout{3000};   // one connect attempt
  std::chrono::milliseconds retryPauseFirst{20};    // pause after the first failed attempt
  std::chrono::milliseconds retryPauseMax{1000};    // the pause doubles up to this
  std::uint16_t sendBuffers = CNBufferPool::kDefaultCount;
};

class CZentClient {
 public:
  enum State : std::uint8_t { Stopped = 0, Connected = 2, Connecting = 3 };

  /// `serverIp` in the standard IPv4 text forms ("1.2.3" is 1.2.0.3). A text
  /// that does not convert, and 255.255.255.255, throw
  /// std::invalid_argument("CZentClient.setServerIP"). With a null
  /// registration the connection creates its own; it owns either. The state
  /// is Stopped.
  CZentClient(const std::string& serverIp, std::uint16_t port, CZentRegistration* registration = nullptr,
              ZentClientOptions options = {});
  /// stop(), then releases adapters, buffers and the registration object.
  virtual ~CZentClient();
  CZentClient(const CZentClient&) = delete;
  CZentClient& operator=(const CZentClient&) = delete;

  /// The listener told of failed connect attempts, of the connection coming
  /// up and of its loss (null: none); not owned, and it must outlive the
  /// running connection. REQUIRES: the connection is stopped.
  void setConnectionListener(CZentConnectionListener* listener) { connectionListener_.store(listener); }

  /// Stopped -> Connecting and starts the connection thread; otherwise nothing.
  void start();
  /// Sets Stopped, wakes the pause, the connect, the receive and every
  /// waiting acquire, and joins the connection and re-open threads. Returns
  /// promptly. REQUIRES: not called from a listener call-back.
  void stop();

  /// Offers the item to the adapters in order; the accepting one records it,
  /// and when connected its open request goes out at once (otherwise after
  /// the next connection). An item no adapter accepts is not recorded.
  void addItem(CZentItem* item);
  /// Detaches the item from its adapter and forgets it. No frame is sent.
  /// After it returns no call-back for the item runs any more.
  void removeItem(CZentItem* item);

  State state() const;
  /// Waits until the connection is up (true), it is stopped, or the time-out
  /// passes (false). Items that are opened only once, like a discovery
  /// session, should be added after this returns true.
  bool waitConnected(std::chrono::milliseconds timeout);
  /// Number of items added and not removed.
  std::size_t itemCount() const;

  // ---- for the adapters ----
  CNBufferPool& buffers() { return pool_; }
  /// A send buffer for `owner`. Waits while all are in use, except on the
  /// connection thread (which alone frees answered requests' buffers), where
  /// it returns null at once. Null also when stopping.
  CNBuffer* acquireBuffer(std::uint32_t owner);
  /// Sends the whole frame in `buffer` and gives the buffer back. Returns the
  /// bytes sent or -1 (not connected, or the send failed: the socket is then
  /// shut down so that the connection thread reconnects).
  int sendAndRelease(CNBuffer* buffer);
  /// Marks `buffer` as waiting for a reply of `owner` with `context` and
  /// sends the whole frame; the buffer stays taken until the reply or a
  /// connection loss. When not connected the buffer is given back and -1
  /// returned.
  int sendExpectingReply(CNBuffer* buffer, std::uint32_t owner, std::uintptr_t context);
  bool onConnectionThread() const;
  const std::vector<std::unique_ptr<CZentAdapter>>& adapters() const { return adapters_; }

 private:
  void run();
  /// One connect attempt: 0 when connected (or already), else its errno value.
  int connectOnce();
  void receiveLoop();
  void dispatch(std::uint16_t service, CStc& body);
  /// False when an open request could not be sent.
  bool reopenAll();
  void closeSocket();
  void shutdownSocket();
  bool pauseBeforeRetry(std::chrono::milliseconds pause);
  int sendLocked(const CNBuffer& buffer);  // REQUIRES: sendMutex_ held
  bool setStateUnlessStopped(State state);
  void buffersFreed();

  const ZentClientOptions options_;
  std::uint32_t address_ = 0;  // network byte order
  std::uint16_t port_ = 0;     // network byte order

  mutable CCriticalSection stateLock_;  // guards state_
  State state_ = Stopped;
  std::mutex stateWaitMutex_;  // pairs with stateChanged_ for waitConnected
  std::condition_variable stateChanged_;
  void notifyState();

  threads::CThreadCache::Handle thread_;        // the connection thread's task
  threads::CThreadCache::Handle reopenThread_;  // the re-open task of the current connection; joined by the
                                                // connection thread and stop
  std::atomic<std::thread::id> threadId_{};

  std::mutex sendMutex_;    // one whole frame at a time; held to close the socket and to mark replies
  std::mutex socketMutex_;  // guards socket_ for shutdown from other threads
  int socket_ = -1;         // written with both mutexes held, read under either (or on the connection thread)
  int wakeRead_ = -1;       // self-pipe that wakes a connect in progress
  int wakeWrite_ = -1;

  std::mutex pauseMutex_;  // guards the retry pause's wake-up
  std::condition_variable pauseWake_;

  std::vector<std::unique_ptr<CZentAdapter>> adapters_;  // in creation order, fixed after construction
  std::atomic<CZentConnectionListener*> connectionListener_{nullptr};  // set while stopped; called on the connection thread

  mutable CCriticalSection itemsLock_;  // guards items_ and itemIndex_
  std::vector<CZentItem*> items_;
  std::map<std::uint32_t, CZentItem*> itemIndex_;

  CNBufferPool pool_;
  std::unique_ptr<CZentRegistration> registration_;
};

}  // namespace tovik
