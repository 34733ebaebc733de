/// Loopback sockets for tests: a listener on a port the system chooses, a
/// port nobody listens on, and a client whose every wait has a deadline. No
/// address but 127.0.0.1 is ever used.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "CEMIDescriptor.h"
#include "TestData.h"

namespace qvtest {

/// A TCP socket bound to 127.0.0.1 on a free port; closed when the object goes.
class LoopbackListener {
 public:
  /// Binds, then listens with `backlog`; a negative backlog leaves the socket
  /// bound only, so that connections are refused until listen(). Throws
  /// std::runtime_error when the socket cannot be set up.
  explicit LoopbackListener(int backlog = 8);

  bool listen(int backlog);
  int fd() const { return fd_.get(); }
  std::uint16_t port() const { return port_; }
  /// A connection that arrives within `limit`; an invalid descriptor when none does.
  cemi::CEMIDescriptor accept(std::chrono::milliseconds limit);

 private:
  cemi::CEMIDescriptor fd_;
  std::uint16_t port_ = 0;
};

/// A loopback port on which nothing listens (bound, then released).
std::uint16_t unusedPort();

/// Whether a TCP connection to 127.0.0.1:`port` comes up.
bool acceptsConnections(std::uint16_t port);

/// One TCP connection to 127.0.0.1:`port`; not connected when nobody listens.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port);
  /// A client connected within `limit`, tried again and again while the
  /// peer is still starting to listen; not connected when the limit passes.
  static std::unique_ptr<LoopbackClient> connectWithin(std::uint16_t port, std::chrono::milliseconds limit);

  bool connected() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

  /// Sends all of `data`; false when the connection broke first.
  bool send(std::string_view data);
  bool send(const Bytes& data);
  /// Ends the sending side; the peer reads end-of-file.
  void endSending();
  /// Sends `data` and ends the sending side at once: the peer has seen the
  /// end of sending by the time it has read the last byte, however this
  /// thread is scheduled between the two.
  bool sendAndEndSending(std::string_view data);

  /// Receives up to `size` bytes that arrive within `limit`: the count, 0
  /// when the peer closed the connection or it broke, -1 on time-out.
  ssize_t receive(void* buffer, std::size_t size, std::chrono::milliseconds limit);
  /// Everything until the peer closes the connection or `limit` passes;
  /// `closed` tells whether it closed within the limit.
  std::string readAll(std::chrono::milliseconds limit, bool* closed = nullptr);
  /// Sends `data` and returns the whole reply (see readAll).
  std::string request(std::string_view data, std::chrono::milliseconds limit = std::chrono::milliseconds(10000),
                      bool* closed = nullptr);

 private:
  cemi::CEMIDescriptor fd_;
};

}  // namespace qvtest
