#include "FakeZentServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zenttest {

FakeZentServer::FakeZentServer() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("fake server: no pipe");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  thread_ = std::thread([this] { run(); });
}

FakeZentServer::~FakeZentServer() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  const char b = 1;
  [[maybe_unused]] ssize_t w = ::write(wakeWrite_, &b, 1);
  thread_.join();
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void FakeZentServer::post(Action action) {
  {
    std::lock_guard guard(mutex_);
    actions_.push_back(std::move(action));
  }
  const char b = 1;
  [[maybe_unused]] ssize_t w = ::write(wakeWrite_, &b, 1);
}

void FakeZentServer::respond(std::uint16_t service, Responder responder) {
  std::lock_guard guard(mutex_);
  responders_[service] = std::move(responder);
}

void FakeZentServer::send(const Bytes& bytes) { post({Action::Send, bytes}); }

void FakeZentServer::sendInPieces(const Bytes& bytes, std::size_t piece) {
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    post({Action::Send, Bytes(bytes.begin() + i, bytes.begin() + std::min(bytes.size(), i + piece))});
    post({Action::Pause, {}});
  }
}

void FakeZentServer::dropConnection() { post({Action::Drop, {}}); }

std::vector<ReceivedFrame> FakeZentServer::received() const {
  std::lock_guard guard(mutex_);
  return received_;
}

std::vector<ReceivedFrame> FakeZentServer::received(std::uint16_t service) const {
  std::lock_guard guard(mutex_);
  std::vector<ReceivedFrame> out;
  for (const auto& f : received_)
    if (f.service == service) out.push_back(f);
  return out;
}

int FakeZentServer::connections() const {
  std::lock_guard guard(mutex_);
  return connections_;
}

bool FakeZentServer::connected() const {
  std::lock_guard guard(mutex_);
  return connected_;
}

bool FakeZentServer::waitForFrames(std::uint16_t service, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t k = 0;
    for (const auto& f : received_) k += f.service == service;
    return k >= n;
  });
}

bool FakeZentServer::waitForConnections(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_ >= n && connected_; });
}

bool FakeZentServer::waitDisconnected(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return !connected_; });
}

void FakeZentServer::closeClient() {
  if (client_ < 0) return;
  ::close(client_);
  client_ = -1;
  {
    std::lock_guard guard(mutex_);
    connected_ = false;
    pending_.clear();
  }
  changed_.notify_all();
}

void FakeZentServer::readFrames() {
  std::uint8_t chunk[4096];
  const ssize_t n = ::recv(client_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    closeClient();
    return;
  }
  std::vector<Bytes> answers;
  {
    std::lock_guard guard(mutex_);
    pending_.insert(pending_.end(), chunk, chunk + n);
    while (pending_.size() >= 4) {
      const std::size_t length = (pending_[0] << 8) | pending_[1];
      if (pending_.size() < 4 + length) break;
      ReceivedFrame frame;
      frame.service = static_cast<std::uint16_t>((pending_[2] << 8) | pending_[3]);
      frame.bytes.assign(pending_.begin(), pending_.begin() + 4 + length);
      frame.body.assign(pending_.begin() + 4, pending_.begin() + 4 + length);
      frame.connection = connections_;
      pending_.erase(pending_.begin(), pending_.begin() + 4 + length);
      received_.push_back(frame);
      if (auto it = responders_.find(frame.service); it != responders_.end()) {
        for (auto& answer : it->second(frame)) answers.push_back(std::move(answer));
      }
    }
  }
  changed_.notify_all();
  for (const auto& a : answers) {
    if (::send(client_, a.data(), a.size(), MSG_NOSIGNAL) < 0) break;
  }
}

void FakeZentServer::run() {
  while (true) {
    std::deque<Action> actions;
    {
      std::lock_guard guard(mutex_);
      if (stopping_) break;
      actions.swap(actions_);
    }
    for (auto& action : actions) {
      if (action.kind == Action::Drop) {
        closeClient();
      } else if (action.kind == Action::Pause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else if (client_ >= 0) {
        [[maybe_unused]] ssize_t s = ::send(client_, action.bytes.data(), action.bytes.size(), MSG_NOSIGNAL);
      }
    }
    pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {listener_.fd(), POLLIN, 0}, {client_, POLLIN, 0}};
    const int count = client_ >= 0 ? 3 : 2;
    if (::poll(fds, count, 100) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (client_ >= 0) {
          ::close(fd);  // one connection at a time
        } else {
          client_ = fd;
          {
            std::lock_guard guard(mutex_);
            ++connections_;
            connected_ = true;
          }
          changed_.notify_all();
        }
      }
    }
    if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) readFrames();
  }
  closeClient();
}

}  // namespace zenttest
