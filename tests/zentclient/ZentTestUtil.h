// Helpers of the client library tests: bytes a writer puts into a buffer and
// a cursor over given bytes (hex tables come from the support library).
#pragma once

#include <cstdint>
#include <vector>

#include "CNBStc.h"
#include "CNBuffer.h"
#include "TestData.h"

namespace zenttest {

using qvtest::Bytes;
using qvtest::cat;
using qvtest::fromHex;
using qvtest::toHex;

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
