/// Test data as people read it: byte strings written and read as hex,
/// concatenated, and texts split into lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest {

using Bytes = std::vector<std::uint8_t>;

/// "0A 0B 0C": two upper-case hex digits a byte, separated by single spaces.
std::string toHex(const std::uint8_t* bytes, std::size_t count);
std::string toHex(const Bytes& bytes);

/// "0A 0b0C" -> {0x0A, 0x0B, 0x0C}; white space is ignored. Throws
/// std::invalid_argument for any other character or an odd count of digits,
/// so that a mistyped table row fails instead of testing other bytes.
Bytes fromHex(std::string_view text);

/// The parts one after the other.
Bytes cat(std::initializer_list<Bytes> parts);

/// The lines of `text` without their line feeds; a last line without one counts.
std::vector<std::string> lines(const std::string& text);

}  // namespace qvtest
