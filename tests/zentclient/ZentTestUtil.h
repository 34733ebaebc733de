// Helpers of the client library tests: hex byte tables and frames built
// through the library's own writers.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "CNBStc.h"
#include "CNBuffer.h"

namespace zenttest {

using Bytes = std::vector<std::uint8_t>;

// "0A 0b0C" -> {0x0A, 0x0B, 0x0C}; blanks are ignored.
inline Bytes hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// The parts one after the other.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string toHex(const Bytes& bytes) {
  std::string out;
  char part[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(part, sizeof part, i ? " %02X" : "%02X", bytes[i]);
    out += part;
  }
  return out;
}

// The bytes a writer puts into a fresh buffer; `rc` receives its result.
template <typename Writer>
Bytes bytesOf(Writer writer, int* rc = nullptr) {
  tovik::CNBuffer buffer;
  tovik::CNBStc out(&buffer);
  const int result = writer(out);
  if (rc) *rc = result;
  return Bytes(buffer.data(), buffer.data() + buffer.length());
}

// A buffer holding `bytes` and a cursor over all of them (optionally after
// `offset` leading filler bytes, with the cursor positioned past them).
struct Reader {
  explicit Reader(const Bytes& bytes, std::uint16_t offset = 0) {
    (void)buffer.setLength(static_cast<std::uint16_t>(bytes.size() + offset));
    for (std::uint16_t i = 0; i < offset; ++i) buffer.data()[i] = 0xEE;
    for (std::size_t i = 0; i < bytes.size(); ++i) buffer.data()[offset + i] = bytes[i];
    cursor.attach(&buffer);
    (void)cursor.setPosition(offset);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  tovik::CNBuffer buffer;
  tovik::CNBStc cursor;
};

}  // namespace zenttest
