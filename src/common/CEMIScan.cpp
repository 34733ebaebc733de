#include "CEMIScan.h"

#include <limits>

namespace cemi {

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  return trimRight(text);
}

std::string_view trimRight(std::string_view text) {
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> splitPieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == separator) ++i;
    if (i >= text.size()) break;
    std::size_t end = text.find(separator, i);
    if (end == std::string_view::npos) end = text.size();
    if (pieces.empty()) pieces.reserve(4);  // one allocation for the usual few pieces
    pieces.emplace_back(trim(text.substr(i, end - i)));
    i = end;
  }
  return pieces;
}

std::optional<std::int64_t> scanDecimalAt(std::string_view text, std::size_t& pos) {
  std::size_t i = pos;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
  // Accumulate the magnitude as a negative number so that INT64_MIN fits.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t acc = 0;
  bool saturated = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    if (saturated) continue;
    if (acc < (lowest + digit) / 10) {
      saturated = true;
      acc = lowest;
    } else {
      acc = acc * 10 - digit;
    }
  }
  pos = i;
  if (negative) return acc;
  if (acc == lowest) return std::numeric_limits<std::int64_t>::max();
  return -acc;
}

std::optional<std::int64_t> scanDecimal(std::string_view text) {
  std::size_t pos = 0;
  return scanDecimalAt(text, pos);
}

std::int32_t scanInt(std::string_view text, std::int32_t fallback) {
  const auto v = scanDecimal(text);
  if (!v) return fallback;
  return static_cast<std::int32_t>(
      clampTo(*v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

int scanFields(std::string_view text, char separator, std::int32_t* out, int count) {
  std::size_t pos = 0;
  int read = 0;
  while (read < count) {
    if (read > 0) {
      if (pos >= text.size() || text[pos] != separator) break;
      ++pos;
    }
    const auto v = scanDecimalAt(text, pos);
    if (!v) break;
    out[read++] = static_cast<std::int32_t>(
        clampTo(*v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  }
  return read;
}

std::uint32_t scanLength(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  std::uint64_t value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace cemi
