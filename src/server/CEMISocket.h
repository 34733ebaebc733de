/// The listening socket for front-end clients. Admits only the clients the
/// settings allow; every accepted connection becomes a CEMISession.
#pragma once

#include <commoncpp/commoncpp.h>
#include <commoncpp/tcp.h>

#include "ServiceSettings.h"

namespace cemi {

class CEMISocket : public ost::TCPSocket {
 public:
  static constexpr unsigned kBacklog = 5;
  static constexpr unsigned kStreamBuffer = 512;  // stream buffer of each session

  /// Binds to `address`:`port` and listens. Errors do not throw: check
  /// errorNumber(). `settings` must outlive the socket.
  CEMISocket(const ost::IPV4Address& address, ost::tpport_t port, const ServiceSettings& settings);
  ~CEMISocket() override;

  /// Logs the peer and admits it when the settings allow it. The library also
  /// calls it after a failed accept, with no peer (0.0.0.0, port 0): that is
  /// refused without a log line and remembered for acceptFailed().
  bool onAccept(const ost::IPV4Host& peer, ost::tpport_t port) override;

  /// Whether the last session construction found no connection to accept
  /// (the peer went away first, or no descriptor was left). Clears the flag.
  bool acceptFailed();

  /// The library's socket error number (0 = none; 16 = binding failed) and the
  /// system error behind it.
  int errorNumber() const { return getErrorNumber(); }
  long systemError() const { return getSystemError(); }
  int descriptor() const { return getSocket(); }
  /// Makes accepting never block (a connection that went away before it was
  /// accepted then gives EAGAIN instead of a stalled accept loop).
  bool setNonBlocking();

 private:
  const ServiceSettings& settings_;
  bool acceptFailed_ = false;  // accept loop thread only
};

}  // namespace cemi
