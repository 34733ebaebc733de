/// Decimal number scanning for text that comes from outside (request lines,
/// start parameters, settings files): never overflows, never reads past the text.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace cemi {

/// The leading decimal number of `text` as atoi reads it: leading white space,
/// an optional sign, then digits. 0 when there are no digits. A value outside
/// the int64 range saturates. `found` (optional) tells whether a digit was read.
std::int64_t scanDecimal(std::string_view text, bool* found = nullptr);

/// `value` clamped to [lo, hi].
constexpr std::int64_t clampTo(std::int64_t value, std::int64_t lo, std::int64_t hi) {
  return value < lo ? lo : (value > hi ? hi : value);
}

/// A TCP port number: 1 to 65535. Any other value counts as "not set".
constexpr bool isValidPort(std::int64_t value) { return value >= 1 && value <= 65535; }

/// The leading decimal number of an unsigned field (a document length): digits
/// only, no sign (a '-' gives 0), saturated at 0xFFFFFFFF.
std::uint32_t scanLength(std::string_view text);

}  // namespace cemi
