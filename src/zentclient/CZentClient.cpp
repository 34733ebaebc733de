#include "CZentClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "CDeviceManagementAdapter.h"
#include "CDiscoveryAdapter.h"
#include "CFrameReader.h"
#include "CNBStc.h"
#include "CObjectServerAdapter.h"
#include "CTunnellingAdapter.h"
#include "ZentFrame.h"

namespace tovik {

CZentClient::CZentClient(const std::string& serverIp, std::uint16_t port, CZentRegistration* registration,
                         ZentClientOptions options)
    : options_(options), pool_(options.sendBuffers), registration_(registration) {
  if (!registration_) registration_ = std::make_unique<CZentRegistrationImpl>(':', '.');
  const in_addr_t converted = ::inet_addr(serverIp.c_str());
  if (converted == INADDR_NONE) throw std::invalid_argument("CZentClient.setServerIP");
  address_ = converted;
  port_ = htons(port);
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("CZentClient: no wake-up pipe");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  adapters_.push_back(std::make_unique<CDeviceManagementAdapter>(*this));
  adapters_.push_back(std::make_unique<CDiscoveryAdapter>(*this));
  adapters_.push_back(std::make_unique<CTunnellingAdapter>(*this));
  adapters_.push_back(std::make_unique<CObjectServerAdapter>(*this));
}

CZentClient::~CZentClient() {
  stop();
  if (thread_.joinable()) thread_.join();  // a thread that ended by itself (no address)
  if (reopenThread_.joinable()) reopenThread_.join();
  {
    // Items still added outlive their connection: they must not keep
    // pointers to it or to its adapters.
    std::lock_guard guard(itemsLock_);
    for (CZentItem* item : items_) item->setOwner(nullptr, nullptr);
  }
  adapters_.clear();
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

CZentClient::State CZentClient::state() const {
  std::lock_guard guard(stateLock_);
  return state_;
}

bool CZentClient::setStateUnlessStopped(State state) {
  {
    std::lock_guard guard(stateLock_);
    if (state_ == Stopped) return false;
    state_ = state;
  }
  notifyState();
  return true;
}

void CZentClient::notifyState() {
  { std::lock_guard guard(stateWaitMutex_); }
  stateChanged_.notify_all();
}

bool CZentClient::waitConnected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stateWaitMutex_);
  stateChanged_.wait_for(lock, timeout, [this] {
    const State s = state();
    return s == Connected || s == Stopped;
  });
  return state() == Connected;
}

std::size_t CZentClient::itemCount() const {
  std::lock_guard guard(itemsLock_);
  return items_.size();
}

bool CZentClient::onConnectionThread() const { return threadId_.load() == std::this_thread::get_id(); }

void CZentClient::start() {
  {
    std::lock_guard guard(stateLock_);
    if (state_ != Stopped) return;
    state_ = Connecting;
  }
  if (thread_.joinable()) thread_.join();  // ended by itself earlier
  pool_.setStopping(false);
  char drain[16];
  while (::read(wakeRead_, drain, sizeof drain) > 0) {
  }
  thread_ = threads::CThreadCache::instance().run([this] { run(); });
}

void CZentClient::stop() {
  {
    std::lock_guard guard(stateLock_);
    if (state_ == Stopped) return;
    state_ = Stopped;
  }
  notifyState();
  pool_.setStopping(true);
  {
    std::lock_guard guard(pauseMutex_);
  }
  pauseWake_.notify_all();
  const char wake = 1;
  [[maybe_unused]] ssize_t w = ::write(wakeWrite_, &wake, 1);
  shutdownSocket();
  if (onConnectionThread()) return;  // a call-back cannot join its own thread
  if (thread_.joinable()) thread_.join();
  if (reopenThread_.joinable()) reopenThread_.join();
}

void CZentClient::addItem(CZentItem* item) {
  if (item == nullptr) return;
  CZentAdapter* accepting = nullptr;
  for (auto& adapter : adapters_) {
    if (adapter->attachItem(item)) {
      accepting = adapter.get();
      break;
    }
  }
  if (accepting == nullptr) return;
  {
    std::lock_guard guard(itemsLock_);
    items_.push_back(item);
    itemIndex_[item->id()] = item;
  }
  if (state() == Connected) accepting->openItem(item);
}

void CZentClient::removeItem(CZentItem* item) {
  if (item == nullptr) return;
  for (auto& adapter : adapters_) {
    if (adapter->detachItem(item)) break;
  }
  std::lock_guard guard(itemsLock_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (*it == item) {
      items_.erase(it);
      break;
    }
  }
  auto found = itemIndex_.find(item->id());
  if (found != itemIndex_.end() && found->second == item) itemIndex_.erase(found);
}

CNBuffer* CZentClient::acquireBuffer(std::uint32_t owner) {
  return onConnectionThread() ? pool_.tryAcquire(owner) : pool_.acquire(owner);
}

int CZentClient::sendLocked(const CNBuffer& buffer) {
  if (socket_ < 0) return -1;
  std::size_t sent = 0;
  const std::size_t total = buffer.length();
  while (sent < total) {
    const ssize_t r = ::send(socket_, buffer.data() + sent, total - sent, MSG_NOSIGNAL);
    if (r > 0) {
      sent += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      // The connection is broken: let the receive loop notice and reconnect.
      std::lock_guard guard(socketMutex_);
      ::shutdown(socket_, SHUT_RDWR);
      return -1;
    }
  }
  return static_cast<int>(sent);
}

int CZentClient::sendAndRelease(CNBuffer* buffer) {
  if (buffer == nullptr) return -1;
  int result;
  {
    std::lock_guard guard(sendMutex_);
    result = sendLocked(*buffer);
  }
  pool_.release(buffer);
  if (!onConnectionThread()) buffersFreed();
  return result;
}

int CZentClient::sendExpectingReply(CNBuffer* buffer, std::uint32_t owner, std::uintptr_t context) {
  if (buffer == nullptr) return -1;
  std::unique_lock guard(sendMutex_);
  if (socket_ < 0 || !pool_.expectReply(buffer, owner, context)) {
    guard.unlock();
    pool_.release(buffer);
    return -1;
  }
  // Until sendDone the pool keeps the buffer even if the reply (or a
  // connection loss) releases it meanwhile.
  const int result = sendLocked(*buffer);
  guard.unlock();
  pool_.sendDone(buffer);
  return result;
}

void CZentClient::buffersFreed() {
  for (auto& adapter : adapters_) adapter->buffersAvailable();
}

void CZentClient::shutdownSocket() {
  std::lock_guard guard(socketMutex_);
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

void CZentClient::closeSocket() {
  std::lock_guard sendGuard(sendMutex_);
  {
    std::lock_guard guard(socketMutex_);
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  pool_.releaseAll();
}

bool CZentClient::pauseBeforeRetry(std::chrono::milliseconds pause) {
  std::unique_lock lock(pauseMutex_);
  pauseWake_.wait_for(lock, pause, [this] { return state() == Stopped; });
  return state() != Stopped;
}

int CZentClient::connectOnce() {
  if (socket_ >= 0) return 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = port_;
  server.sin_addr.s_addr = address_;
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) error = errno;
  if (error == EINPROGRESS) {
    error = ETIMEDOUT;  // unless the poll below learns the outcome
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + options_.connectTimeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || state() == Stopped) break;
      const int r = ::poll(fds, 2, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        error = errno;
        break;
      }
      if (r == 0) break;
      if (fds[1].revents & POLLIN) {
        error = EINTR;  // stop() woke the attempt
        break;
      }
      if (fds[0].revents) {
        int soError = 0;
        socklen_t len = sizeof soError;
        error = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 ? soError : errno;
        break;
      }
    }
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::lock_guard sendGuard(sendMutex_);
  std::lock_guard guard(socketMutex_);
  socket_ = fd;
  return 0;
}

void CZentClient::run() {
  threadId_.store(std::this_thread::get_id());
  if (address_ == 0 || port_ == 0) {
    {
      std::lock_guard guard(stateLock_);
      state_ = Stopped;
    }
    threadId_.store(std::thread::id());
    notifyState();
    return;
  }
  std::chrono::milliseconds pause = options_.retryPauseFirst;
  bool pauseFirst = false;  // the first attempt is immediate
  while (state() != Stopped) {
    if (state() == Connecting) {
      if (pauseFirst && !pauseBeforeRetry(pause)) break;
      if (pauseFirst) pause = std::min(pause * 2, options_.retryPauseMax);
      if (const int error = connectOnce(); error != 0) {
        if (state() != Stopped) {
          if (CZentConnectionListener* listener = connectionListener_.load()) listener->onConnectFailed(*this, error);
        }
        pauseFirst = true;
        continue;
      }
      if (!setStateUnlessStopped(Connected)) break;
      if (CZentConnectionListener* listener = connectionListener_.load()) listener->onConnected(*this);
      pause = options_.retryPauseFirst;
      pauseFirst = false;
    } else {
      receiveLoop();
      setStateUnlessStopped(Connecting);
    }
  }
  closeSocket();
  threadId_.store(std::thread::id());  // a later thread may reuse the id
}

bool CZentClient::reopenAll() {
  bool sent = true;
  for (auto& adapter : adapters_) sent = adapter->reopenAll() && sent;
  return sent;
}

void CZentClient::receiveLoop() {
  CNBuffer receive;
  CNBStc cursor;
  if (reopenThread_.joinable()) reopenThread_.join();
  // Right after connecting every send buffer is free, so the open requests
  // normally go out from here at once. Only when one could not (this thread
  // never waits for a buffer: it alone gives them back) does a re-open thread
  // send what is left, waiting for buffers as it must.
  if (!reopenAll()) reopenThread_ = threads::CThreadCache::instance().run([this] { reopenAll(); });

  bool anyFrame = false;
  CFrameReader reader(socket_);
  FrameHeader header{};
  while (reader.next(header, receive)) {
    anyFrame = true;
    cursor.attach(&receive);
    dispatch(header.service, cursor);
    cursor.detach();
    buffersFreed();
  }
  closeSocket();
  for (auto& adapter : adapters_) adapter->connectionLost();
  if (state() != Stopped) {
    if (CZentConnectionListener* listener = connectionListener_.load()) listener->onConnectionLost(*this);
  }
  // A server that accepts and closes at once is not reconnected in a tight
  // loop: without a single frame the next attempt waits the retry pause.
  if (!anyFrame && state() != Stopped) pauseBeforeRetry(options_.retryPauseFirst);
}

void CZentClient::dispatch(std::uint16_t service, CStc& body) {
  if (isConnectionCode(service)) return;  // named and direct objects: never created here
  for (auto& adapter : adapters_) {
    const std::uint16_t start = body.position();
    if (adapter->handleFrame(service, body)) return;
    (void)body.setPosition(start);  // the next adapter reads the body from its start
  }
}

}  // namespace tovik
