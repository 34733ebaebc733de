/// IPv4 networks for the allow-lists of the programs that accept
/// connections: entries written "a.b.c.d" or "a.b.c.d/bits", lists of them
/// separated by commas, and the networks this host is attached to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cemi {

/// An IPv4 network (address and mask in host byte order); a single address
/// has the mask 255.255.255.255.
struct CEMINetwork {
  std::uint32_t address = 0;
  std::uint32_t mask = 0xFFFFFFFFu;
  bool contains(std::uint32_t peer) const { return (peer & mask) == (address & mask); }
  bool operator==(const CEMINetwork&) const = default;
};

/// 127.0.0.0/8.
inline constexpr CEMINetwork kLoopbackNetwork{0x7F000000u, 0xFF000000u};

/// One entry: a dotted IPv4 address, optionally followed by "/" and a prefix
/// length of at most 32. False when the entry is anything else.
[[nodiscard]] bool parseNetwork(std::string_view entry, CEMINetwork& out);

/// A comma-separated list, skipping entries that are not valid (returned in
/// `rejected` when given): for settings whose other entries still apply.
std::vector<CEMINetwork> parseAllowedClients(std::string_view text, std::vector<std::string>* rejected = nullptr);

/// A comma-separated list, all or nothing: false (with the offending entry
/// in `bad`, `out` unset) when an entry is not valid. For options that
/// refuse to start on a mistake.
[[nodiscard]] bool parseNetworks(std::string_view text, std::vector<CEMINetwork>& out, std::string& bad);

/// Loopback and the IPv4 network of every interface that is up.
std::vector<CEMINetwork> attachedNetworks();

/// True when `peer` (host byte order) lies in one of `networks`.
bool inNetworks(const std::vector<CEMINetwork>& networks, std::uint32_t peer);

}  // namespace cemi
