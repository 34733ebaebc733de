/// The listening socket for front-end clients. Accepts connections itself
/// (so that the peer's address comes with the accept), admits only the
/// clients the settings allow, and leaves the segment size to the system.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <commoncpp/commoncpp.h>
#include <commoncpp/tcp.h>

#include "CEMIDescriptor.h"
#include "ServiceSettings.h"

namespace cemi {

class CEMISocket : public ost::TCPSocket {
 public:
  static constexpr unsigned kBacklog = SOMAXCONN;  // the system's most

  /// Binds to `address`:`port` and listens, without accepting blocking.
  /// Errors do not throw: check errorNumber(). `settings` must outlive the socket.
  CEMISocket(const ost::IPV4Address& address, ost::tpport_t port, const ServiceSettings& settings);
  ~CEMISocket() override;

  /// Takes the next pending connection with its peer. An invalid descriptor
  /// when none is pending (`error` EAGAIN) or accepting failed (`error` says why).
  CEMIDescriptor acceptConnection(sockaddr_in& peer, int& error);

  /// Logs the peer and admits it when the settings allow it.
  bool admit(const sockaddr_in& peer) const;

  /// The library's socket error number (0 = none; 16 = binding failed) and the
  /// system error behind it.
  int errorNumber() const { return getErrorNumber(); }
  long systemError() const { return getSystemError(); }
  int descriptor() const { return getSocket(); }

 private:
  const ServiceSettings& settings_;
};

}  // namespace cemi
