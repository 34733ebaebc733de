#include "CEMISocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>

#include <cerrno>

#include "CEMILog.h"

namespace cemi {

// The library's last argument is the segment size of accepted connections;
// 0 asks for none, and the option is cleared below as well, so that sessions
// use the system's segment size.
CEMISocket::CEMISocket(const ost::IPV4Address& address, ost::tpport_t port, const ServiceSettings& settings)
    : ost::TCPSocket(address, port, kBacklog, 0), settings_(settings) {
  const int fd = getSocket();
  if (fd < 0 || getErrorNumber() != 0) return;
  const int systemSegment = 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &systemSegment, sizeof systemSegment);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

CEMISocket::~CEMISocket() = default;

CEMIDescriptor CEMISocket::acceptConnection(sockaddr_in& peer, int& error) {
  for (;;) {
    socklen_t length = sizeof peer;
    CEMIDescriptor fd(::accept4(getSocket(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    error = fd.valid() ? 0 : errno;
    if (error == EINTR) continue;
    if (fd.valid() && (length < sizeof peer || peer.sin_family != AF_INET)) {
      error = EAFNOSUPPORT;
      fd.reset();
    }
    return fd;
  }
}

bool CEMISocket::admit(const sockaddr_in& peer) const {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  const unsigned port = ntohs(peer.sin_port);
  if (!isAllowedClient(ntohl(peer.sin_addr.s_addr), settings_)) {
    QV_LOG(LOG_WARNING) << "rejecting connection from: " << text << ":" << port;
    return false;
  }
  QV_LOG(LOG_NOTICE) << "accepting connection from: " << text << ":" << port;
  return true;
}

}  // namespace cemi
