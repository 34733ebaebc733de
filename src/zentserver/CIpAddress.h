/// IPv4 addresses as the Zent servers write and read them: dotted text of a
/// host-order address and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zentserver {

/// "a.b.c.d" of a host-order address.
std::string ipText(std::uint32_t address);
/// Parses a dotted IPv4 address (four decimal parts, no leading zeros) into
/// host order.
[[nodiscard]] bool parseIp(std::string_view text, std::uint32_t& address);

}  // namespace zentserver
