#include "CEMIConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace cemi {

CEMIConnection::CEMIConnection(CEMIDescriptor fd, const sockaddr_in& peer, std::chrono::milliseconds idle)
    : fd_(std::move(fd)), peer_(peer), idleLimit_(idle), out_(kWriteBufferSize) {
  setg(in_.data(), in_.data(), in_.data());
  setp(out_.data(), out_.data() + out_.size());
}

CEMIConnection::~CEMIConnection() = default;

bool CEMIConnection::waitFor(short events) {
  if (!fd_.valid()) return false;
  const auto deadline = std::chrono::steady_clock::now() + idleLimit_;
  for (;;) {
    int wait = -1;
    if (idleLimit_.count() > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd waiting{fd_.get(), events, 0};
    const int ready = ::poll(&waiting, 1, wait);
    if (ready > 0) return true;  // ready, or an error that the next call reports
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) idle_ = true;
    return false;
  }
}

std::size_t CEMIConnection::receive(char* to, std::size_t size) {
  // What has arrived already is taken at once; only an empty socket is
  // waited for.
  bool wait = false;
  for (;;) {
    if (wait && !waitFor(POLLIN)) return 0;
    const ssize_t n = ::recv(fd_.get(), to, size, MSG_DONTWAIT);
    if (n > 0) {
      received_ += static_cast<std::size_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait = true;
      continue;
    }
    return 0;  // end of the client's data, or a broken connection
  }
}

CEMIConnection::int_type CEMIConnection::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::size_t n = receive(in_.data(), in_.size());
  if (n == 0) return traits_type::eof();
  setg(in_.data(), in_.data(), in_.data() + n);
  return traits_type::to_int_type(*gptr());
}

std::streamsize CEMIConnection::xsgetn(char_type* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    if (const std::streamsize held = egptr() - gptr(); held > 0) {
      const std::streamsize take = std::min(held, n - done);
      traits_type::copy(s + done, gptr(), static_cast<std::size_t>(take));
      gbump(static_cast<int>(take));
      done += take;
    } else if (n - done < static_cast<std::streamsize>(in_.size())) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
    } else {
      const std::size_t got = receive(s + done, static_cast<std::size_t>(n - done));
      if (got == 0) break;
      done += static_cast<std::streamsize>(got);
    }
  }
  return done;
}

bool CEMIConnection::flushOut() {
  const char* data = pbase();
  std::size_t size = static_cast<std::size_t>(pptr() - pbase());
  setp(out_.data(), out_.data() + out_.size());
  while (size > 0 && !broken_) {
    const ssize_t n = ::send(fd_.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(POLLOUT)) broken_ = true;
    } else {
      broken_ = true;
    }
  }
  return !broken_;
}

CEMIConnection::int_type CEMIConnection::overflow(int_type c) {
  if (!fd_.valid()) return traits_type::eof();
  if (out_.size() < kWriteBufferLimit && !broken_) {
    // A long reply: the buffer grows instead of sending a piece.
    const auto held = static_cast<int>(pptr() - pbase());
    out_.resize(std::min(out_.size() * 2, kWriteBufferLimit));
    setp(out_.data(), out_.data() + out_.size());
    pbump(held);
  } else if (!flushOut()) {
    return traits_type::eof();
  }
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int CEMIConnection::sync() { return fd_.valid() && flushOut() ? 0 : -1; }

void CEMIConnection::close(std::chrono::milliseconds drainTime, std::size_t drainBytes) {
  if (!fd_.valid()) return;
  flushOut();
  ::shutdown(fd_.get(), SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + drainTime;
  std::size_t drained = 0;
  char buffer[4096];
  while (drained < drainBytes && !idle_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  fd_.reset();
}

}  // namespace cemi
