/// One typed value of an FT_VALUES list: a tag (a field type code) and the
/// value: a scalar (FT_LONG, FT_UINT8..FT_INT32), raw bytes as received
/// (FT_IPADDR 4, FT_PORT 2), a string (FT_STRING) or an array (FT_ARRAY).
/// Other tags carry no value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "CVTArray.h"

namespace tovik {

class CVTListEntry {
 public:
  CVTListEntry() = default;
  virtual ~CVTListEntry() = default;
  CVTListEntry(const CVTListEntry&) = default;
  CVTListEntry& operator=(const CVTListEntry&) = default;

  /// Drops the value of the old tag.
  void setTag(std::uint16_t tag);
  std::uint16_t tag() const { return tag_; }

  /// Scalar value (u8, u16 or u32 held in place; signed types as their bits).
  std::uint32_t number = 0;
  /// FT_IPADDR (4 bytes) or FT_PORT (first 2 bytes), in wire order.
  std::array<std::uint8_t, 4> raw{};
  /// FT_STRING value.
  std::string text;
  /// FT_ARRAY value.
  CVTArray array;

  // Builders, mainly for the answering side and tests.
  static CVTListEntry scalar(std::uint16_t tag, std::uint32_t value);
  static CVTListEntry ipAddress(std::uint32_t addressNetworkOrder);
  static CVTListEntry port(std::uint16_t portNetworkOrder);
  static CVTListEntry string(const std::string& value);
  static CVTListEntry byteArray(const std::vector<std::uint8_t>& value);
  static CVTListEntry empty(std::uint16_t tag);

 private:
  std::uint16_t tag_ = 0;
};

}  // namespace tovik
