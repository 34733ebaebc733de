#include "CEMISocket.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include "CEMILog.h"

namespace cemi {

CEMISocket::CEMISocket(const ost::IPV4Address& address, ost::tpport_t port, const ServiceSettings& settings)
    : ost::TCPSocket(address, port, kBacklog, kStreamBuffer), settings_(settings) {}

CEMISocket::~CEMISocket() = default;

bool CEMISocket::onAccept(const ost::IPV4Host& peer, ost::tpport_t port) {
  const in_addr address = peer.getAddress();
  if (address.s_addr == INADDR_ANY && port == 0) {
    acceptFailed_ = true;
    return false;
  }
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address, text, sizeof text);
  if (!isAllowedClient(ntohl(address.s_addr), settings_)) {
    QV_LOG(LOG_WARNING) << "rejecting connection from: " << text << ":" << port;
    return false;
  }
  QV_LOG(LOG_NOTICE) << "accepting connection from: " << text << ":" << port;
  return true;
}

bool CEMISocket::acceptFailed() {
  const bool failed = acceptFailed_;
  acceptFailed_ = false;
  return failed;
}

bool CEMISocket::setNonBlocking() {
  const int fd = getSocket();
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace cemi
