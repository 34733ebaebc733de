#include "CIpAddress.h"

#include <charconv>

namespace zentserver {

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
    // "010" is 10 to some readers and 8 to others: refused, as the service's
    // own address parsing (inet_pton) refuses it.
    if (next - p > 1 && *p == '0') return false;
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

}  // namespace zentserver
