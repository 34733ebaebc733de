#include "CEMINetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

#include "CEMIScan.h"

namespace cemi {

bool parseNetwork(std::string_view entry, CEMINetwork& out) {
  const auto slash = entry.find('/');
  const std::string address(entry.substr(0, slash));
  in_addr parsed{};
  if (address.empty() || inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  int prefix = 32;
  if (slash != std::string_view::npos) {
    const std::string_view bits = entry.substr(slash + 1);
    if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto value = scanDecimal(bits).value_or(0);  // digits only: always a number
    if (value > 32) return false;
    prefix = static_cast<int>(value);
  }
  out.address = ntohl(parsed.s_addr);
  out.mask = prefix == 0 ? 0u : (0xFFFFFFFFu << (32 - prefix));
  return true;
}

namespace {

/// Calls `entry` with every non-empty, trimmed entry of a comma-separated
/// list until it returns false; false then.
template <typename Entry>
bool forEachEntry(std::string_view text, Entry&& entry) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const auto length = comma == std::string_view::npos ? std::string_view::npos : comma - start;
    const auto item = trim(text.substr(start, length));
    if (!item.empty() && !entry(item)) return false;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

std::vector<CEMINetwork> parseAllowedClients(std::string_view text, std::vector<std::string>* rejected) {
  std::vector<CEMINetwork> networks;
  (void)forEachEntry(text, [&](std::string_view entry) {
    CEMINetwork network;
    if (parseNetwork(entry, network))
      networks.push_back(network);
    else if (rejected != nullptr)
      rejected->emplace_back(entry);
    return true;
  });
  return networks;
}

bool parseNetworks(std::string_view text, std::vector<CEMINetwork>& out, std::string& bad) {
  std::vector<CEMINetwork> networks;
  const bool ok = forEachEntry(text, [&](std::string_view entry) {
    CEMINetwork network;
    if (!parseNetwork(entry, network)) {
      bad = std::string(entry);
      return false;
    }
    networks.push_back(network);
    return true;
  });
  if (ok) out = std::move(networks);
  return ok;
}

std::vector<CEMINetwork> attachedNetworks() {
  std::vector<CEMINetwork> networks{kLoopbackNetwork};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return networks;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr) continue;
    if (entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
    networks.push_back({ntohl(address->sin_addr.s_addr), ntohl(mask->sin_addr.s_addr)});
  }
  return networks;
}

bool inNetworks(const std::vector<CEMINetwork>& networks, std::uint32_t peer) {
  for (const CEMINetwork& network : networks)
    if (network.contains(peer)) return true;
  return false;
}

}  // namespace cemi
