#include "CEMIClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "CEMIDescriptor.h"

namespace cemi {

namespace {

using Clock = std::chrono::steady_clock;

/// Milliseconds left until `deadline` (rounded up), at least 0, for poll().
int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

/// Waits until `fd` is ready for `events` or `deadline` passes.
/// Returns 1 when ready (or in error/hang-up state), 0 on time-out, -1 on failure.
int waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, millisecondsLeft(deadline));
    if (rc > 0) return 1;
    if (rc < 0 && errno != EINTR) return -1;
    if (rc == 0 && Clock::now() >= deadline) return 0;
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

/// Tries every address of the service in turn within one shared deadline.
int connectToService(const ClientOptions& options, CEMIDescriptor* out, std::string* detail) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(options.server.port);
  int gai = ::getaddrinfo(options.server.host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
    *detail = gai == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(gai);
    return EX_RESOLVE;
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);

  const auto deadline = Clock::now() + std::chrono::milliseconds(options.connectTimeoutMs);
  int result = EX_CONNECT;
  *detail = "no address";
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    CEMIDescriptor sock(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (sock.get() < 0) {
      *detail = std::strerror(errno);
      continue;
    }
    if (::connect(sock.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        *detail = std::strerror(errno);
        result = EX_CONNECT;
        continue;
      }
      int ready = waitFor(sock.get(), POLLOUT, deadline);
      if (ready == 0) {
        *detail = "no connection within the time-out";
        result = EX_CONNECT_TIMEOUT;
        break;  // the shared deadline has passed
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (ready < 0) {
        err = errno;
      } else if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = errno;
      }
      if (err != 0) {
        *detail = std::strerror(err);
        result = EX_CONNECT;
        continue;
      }
    }
    *out = std::move(sock);
    detail->clear();
    return EX_OK;
  }
  return result;
}

}  // namespace

Exchange exchangeRequest(const ClientOptions& options, std::string_view request) {
  Exchange ex;
  CEMIDescriptor sock;
  ex.result = connectToService(options, &sock, &ex.detail);
  if (ex.result != EX_OK) return ex;

  const auto idle = std::chrono::milliseconds(options.replyTimeoutMs);

  // Send everything. The deadline moves on with every byte the service takes.
  bool broken = false;
  std::size_t sent = 0;
  auto deadline = Clock::now() + idle;
  while (sent < request.size()) {
    ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      deadline = Clock::now() + idle;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ready = waitFor(sock.get(), POLLOUT, deadline);
      if (ready == 0) {
        ex.result = EX_TIMEOUT;
        ex.detail = "the service took no more of the request";
        return ex;
      }
      if (ready > 0) continue;
    }
    // The service closed early (it may have answered without reading all of
    // the request): keep what it sent.
    ex.detail = std::strerror(errno);
    broken = true;
    break;
  }

  // Read until the service closes the connection.
  char buffer[4096];
  deadline = Clock::now() + idle;
  for (;;) {
    ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      std::size_t room = options.maxReplyBytes - ex.reply.size();
      if (static_cast<std::size_t>(n) > room) {
        ex.reply.append(buffer, room);
        ex.result = EX_TOO_LARGE;
        return ex;
      }
      ex.reply.append(buffer, static_cast<std::size_t>(n));
      deadline = Clock::now() + idle;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      int ready = waitFor(sock.get(), POLLIN, deadline);
      if (ready > 0) continue;
      if (ready == 0) {
        ex.result = EX_TIMEOUT;
        ex.detail = "no reply within the time-out";
        return ex;
      }
    }
    // Reset or another failure of the connection: keep what arrived.
    ex.detail = std::strerror(errno);
    ex.result = EX_RESET;
    return ex;
  }
  ex.result = broken ? EX_RESET : EX_OK;
  return ex;
}

}  // namespace cemi
