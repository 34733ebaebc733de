/// KNXnet/IP host protocol address information (HPAI): structure length 8,
/// host protocol code (1 IPv4 UDP, 2 IPv4 TCP), IPv4 address and port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CHPAI {
 public:
  static constexpr std::uint8_t kStructureLength = 8;
  static constexpr std::uint8_t kIPv4Udp = 1;
  static constexpr std::uint8_t kIPv4Tcp = 2;

  virtual ~CHPAI() = default;
  /// Marks the concrete class; does nothing in the concrete classes.
  virtual void concrete() const = 0;

  std::uint8_t structureLength = kStructureLength;
  std::uint8_t hostProtocol = 0;

 protected:
  explicit CHPAI(std::uint8_t code) : hostProtocol(code) {}
  CHPAI(const CHPAI&) = default;
  CHPAI& operator=(const CHPAI&) = default;
};

/// IPv4 UDP endpoint; address and port are held in network byte order.
class CHPAIUDP : public CHPAI {
 public:
  /// Zero address and port.
  CHPAIUDP() : CHPAI(kIPv4Udp) {}
  /// `ip` in the standard IPv4 text forms (so "1.2.3" is 1.2.0.3); a text that
  /// does not convert throws std::invalid_argument("CHPAIUDP: incorrect IPv4 address").
  CHPAIUDP(const std::string& ip, int port);
  /// Address and port given in network byte order, stored as they are.
  static CHPAIUDP fromNetwork(std::uint32_t addressNetworkOrder, std::uint16_t portNetworkOrder);

  void concrete() const override {}
  /// The address in dotted form.
  std::string addressText() const;
  /// The port in host byte order.
  int portNumber() const;

  std::uint32_t address = 0;  // network byte order
  std::uint16_t port = 0;     // network byte order
};

/// IPv4 TCP endpoint; address and port are held in host byte order.
class CHPAITCP : public CHPAI {
 public:
  CHPAITCP() : CHPAI(kIPv4Tcp) {}
  CHPAITCP(std::uint32_t addressHostOrder, std::uint16_t portHostOrder)
      : CHPAI(kIPv4Tcp), address(addressHostOrder), port(portHostOrder) {}
  void concrete() const override {}

  std::uint32_t address = 0;  // host byte order
  std::uint16_t port = 0;     // host byte order
};

/// A copy made as the same concrete class, selected by the host protocol
/// code: 1 gives a CHPAIUDP, 2 a CHPAITCP (taking address and port from the
/// source when it is of the matching class); any other code gives null.
std::unique_ptr<CHPAI> copyHpai(const CHPAI& source);

namespace tovik {
using ::CHPAI;
using ::CHPAITCP;
using ::CHPAIUDP;
using ::copyHpai;
}  // namespace tovik
