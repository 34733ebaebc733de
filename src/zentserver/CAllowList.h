/// Which peers may connect: IPv4 networks written "NET/BITS" or single
/// addresses, comma-separated. The Zent protocol has no authentication, so
/// a server admits only the networks it is told to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentserver {

/// An IPv4 network, host byte order; a single address has mask 0xFFFFFFFF.
struct Network {
  std::uint32_t address = 0;
  std::uint32_t mask = 0xFFFFFFFFu;
  bool contains(std::uint32_t peer) const { return (peer & mask) == (address & mask); }
  bool operator==(const Network&) const = default;
};

/// Parses "127.0.0.1, 192.168.1.0/24". False (with the offending entry in
/// `bad`) when an entry is not an address or network; `out` is then unset.
[[nodiscard]] bool parseNetworks(std::string_view text, std::vector<Network>& out, std::string& bad);

/// Loopback (127.0.0.0/8) and the IPv4 network of every interface that is up.
std::vector<Network> attachedNetworks();

/// True when `peer` (host byte order) lies in one of `networks`.
bool allowed(const std::vector<Network>& networks, std::uint32_t peer);

/// "a.b.c.d" of a host-order address.
std::string ipText(std::uint32_t address);
/// Parses a dotted IPv4 address (four decimal parts) into host order.
[[nodiscard]] bool parseIp(std::string_view text, std::uint32_t& address);

}  // namespace zentserver
