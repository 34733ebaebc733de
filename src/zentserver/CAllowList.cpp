#include "CAllowList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>

namespace zentserver {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool parseIp(std::string_view text, std::uint32_t& address) {
  std::uint32_t value = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (p == end || *p != '.') return false;
      ++p;
    }
    unsigned byte = 256;
    auto [next, ec] = std::from_chars(p, end, byte);
    if (ec != std::errc() || byte > 255 || next - p > 3) return false;
    p = next;
    value = value << 8 | byte;
  }
  if (p != end) return false;
  address = value;
  return true;
}

std::string ipText(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool parseNetworks(std::string_view text, std::vector<Network>& out, std::string& bad) {
  std::vector<Network> networks;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = trim(text.substr(0, comma));
    if (!entry.empty()) {
      Network n;
      const std::size_t slash = entry.find('/');
      unsigned bits = 32;
      if (slash != std::string_view::npos) {
        const std::string_view b = entry.substr(slash + 1);
        auto [next, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
        if (ec != std::errc() || next != b.data() + b.size() || bits > 32) {
          bad = std::string(entry);
          return false;
        }
      }
      if (!parseIp(entry.substr(0, slash), n.address)) {
        bad = std::string(entry);
        return false;
      }
      n.mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
      networks.push_back(n);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  out = std::move(networks);
  return true;
}

std::vector<Network> attachedNetworks() {
  std::vector<Network> networks = {Network{0x7F000000u, 0xFF000000u}};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return networks;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    const auto* m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
    networks.push_back(Network{ntohl(a->sin_addr.s_addr), ntohl(m->sin_addr.s_addr)});
  }
  freeifaddrs(list);
  return networks;
}

bool allowed(const std::vector<Network>& networks, std::uint32_t peer) {
  for (const Network& n : networks) {
    if (n.contains(peer)) return true;
  }
  return false;
}

}  // namespace zentserver
