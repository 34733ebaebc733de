#include "CHPAI.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <stdexcept>

CHPAIUDP::CHPAIUDP(const std::string& ip, int port) : CHPAI(kIPv4Udp) {
  in_addr converted{};
  if (inet_aton(ip.c_str(), &converted) == 0) throw std::invalid_argument("CHPAIUDP: incorrect IPv4 address");
  address = converted.s_addr;
  this->port = htons(static_cast<std::uint16_t>(port));
}

CHPAIUDP CHPAIUDP::fromNetwork(std::uint32_t addressNetworkOrder, std::uint16_t portNetworkOrder) {
  CHPAIUDP out;
  out.address = addressNetworkOrder;
  out.port = portNetworkOrder;
  return out;
}

std::string CHPAIUDP::addressText() const {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

int CHPAIUDP::portNumber() const { return ntohs(port); }

std::unique_ptr<CHPAI> copyHpai(const CHPAI& source) {
  switch (source.hostProtocol) {
    case CHPAI::kIPv4Udp: {
      auto copy = std::make_unique<CHPAIUDP>();
      if (auto* udp = dynamic_cast<const CHPAIUDP*>(&source)) {
        copy->address = udp->address;
        copy->port = udp->port;
      }
      copy->structureLength = source.structureLength;
      return copy;
    }
    case CHPAI::kIPv4Tcp: {
      auto copy = std::make_unique<CHPAITCP>();
      if (auto* tcp = dynamic_cast<const CHPAITCP*>(&source)) {
        copy->address = tcp->address;
        copy->port = tcp->port;
      }
      copy->structureLength = source.structureLength;
      return copy;
    }
    default:
      return nullptr;
  }
}
