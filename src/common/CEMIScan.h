/// Scanning of text that comes from outside (request lines, documents, start
/// parameters, settings files): white space, trimming, splitting and decimal
/// numbers. Every scan stays inside its text and none overflows: numbers out
/// of range saturate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cemi {

/// The white space of the C locale: space, tab, line feed, vertical tab,
/// form feed and carriage return.
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// `text` without its leading and trailing white space.
std::string_view trim(std::string_view text);
/// `text` without its trailing white space.
std::string_view trimRight(std::string_view text);

/// Splits `text` at `separator`; runs of it count as one, pieces are trimmed
/// of white space, and no empty pieces come from runs or the ends. The
/// pieces are views into `text`.
std::vector<std::string_view> splitPieces(std::string_view text, char separator);

/// One decimal number at `pos` as "%d" reads it: leading white space, an
/// optional sign, at least one digit. Saturates at the int64 bounds. On
/// success `pos` moves past the number; empty (and `pos` unchanged) when
/// there is no digit.
std::optional<std::int64_t> scanDecimalAt(std::string_view text, std::size_t& pos);

/// The leading decimal number of `text` (see scanDecimalAt); empty when it
/// holds none.
std::optional<std::int64_t> scanDecimal(std::string_view text);

/// scanDecimal clamped to the int32 range; `fallback` when there is no number.
std::int32_t scanInt(std::string_view text, std::int32_t fallback = 0);

/// Reads up to `count` decimal numbers separated by exactly the character
/// `separator` ("%d:%d", "%d-%d-%d", "%d/%d/%d"); each number is clamped to
/// the int32 range. Returns how many numbers were read (scanf's count).
int scanFields(std::string_view text, char separator, std::int32_t* out, int count);

/// The leading decimal number of an unsigned field (a document length):
/// leading white space, an optional '+', digits; a '-' or no digit gives 0.
/// Saturates at 0xFFFFFFFF.
std::uint32_t scanLength(std::string_view text);

/// `value` clamped to [lo, hi].
constexpr std::int64_t clampTo(std::int64_t value, std::int64_t lo, std::int64_t hi) {
  return value < lo ? lo : (value > hi ? hi : value);
}

/// A TCP port number: 1 to 65535. Any other value counts as "not set".
constexpr bool isValidPort(std::int64_t value) { return value >= 1 && value <= 65535; }

}  // namespace cemi
