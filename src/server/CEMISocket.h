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

  /// Logs the peer and admits it when the settings allow it.
  bool onAccept(const ost::IPV4Host& peer, ost::tpport_t port) override;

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
};

}  // namespace cemi
