#include "TestLoopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "TestWait.h"

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

/// Milliseconds left until `deadline`, for poll(); 0 once it has passed.
int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

/// Waits until `fd` is readable or `deadline` passes; true when readable.
bool readableBy(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, millisecondsLeft(deadline));
    if (rc > 0) return true;
    if (rc < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("loopback listener: cannot bind");
  port_ = ntohs(address.sin_port);
  if (backlog >= 0 && !listen(backlog)) throw std::runtime_error("loopback listener: cannot listen");
}

bool LoopbackListener::listen(int backlog) { return ::listen(fd_.get(), backlog) == 0; }

cemi::CEMIDescriptor LoopbackListener::accept(std::chrono::milliseconds limit) {
  if (!readableBy(fd_.get(), Clock::now() + limit)) return cemi::CEMIDescriptor();
  return cemi::CEMIDescriptor(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

std::uint16_t unusedPort() { return LoopbackListener(-1).port(); }

bool acceptsConnections(std::uint16_t port) { return LoopbackClient(port).connected(); }

LoopbackClient::LoopbackClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const sockaddr_in address = loopback(port);
  if (fd_.valid() && ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fd_.reset();
}

std::unique_ptr<LoopbackClient> LoopbackClient::connectWithin(std::uint16_t port, std::chrono::milliseconds limit) {
  std::unique_ptr<LoopbackClient> client;
  eventually(
      [&] {
        client = std::make_unique<LoopbackClient>(port);
        return client->connected();
      },
      limit);
  return client;
}

bool LoopbackClient::send(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd_.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool LoopbackClient::send(const Bytes& data) {
  return send(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void LoopbackClient::endSending() { ::shutdown(fd_.get(), SHUT_WR); }

bool LoopbackClient::sendAndEndSending(std::string_view data) {
  // Corked, the tail of `data` waits in the socket until the shutdown, which
  // sends it with the FIN in one segment.
  const int one = 1;
  (void)::setsockopt(fd_.get(), IPPROTO_TCP, TCP_CORK, &one, sizeof one);
  const bool sent = send(data);
  endSending();
  return sent;
}

ssize_t LoopbackClient::receive(void* buffer, std::size_t size, std::chrono::milliseconds limit) {
  if (!fd_.valid() || !readableBy(fd_.get(), Clock::now() + limit)) return -1;
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

std::string LoopbackClient::readAll(std::chrono::milliseconds limit, bool* closed) {
  std::string text;
  const auto deadline = Clock::now() + limit;
  bool ended = false;
  for (;;) {
    char buffer[4096];
    const ssize_t n = receive(buffer, sizeof buffer, std::chrono::milliseconds(millisecondsLeft(deadline)));
    if (n == 0) ended = true;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (closed != nullptr) *closed = ended;
  return text;
}

std::string LoopbackClient::request(std::string_view data, std::chrono::milliseconds limit, bool* closed) {
  send(data);
  return readAll(limit, closed);
}

}  // namespace qvtest
