/// The field codec: typed fields written and read through a cursor in the
/// wire form (all integers big-endian). Every function returns 0 or an ERR_
/// code and moves nothing on failure of a fixed-size field. Types of size 0
/// (0, 2, 7, 8, 9, 16, 22, 23, 24, 26 and codes above 29) are coded as
/// nothing and succeed; a type the direction does not support gives
/// ERR_FIELD_TYPE. The C++ value type must match the field type (an integer
/// of the field's width, a string, a byte vector, ...), else ERR_FIELD_TYPE.
///
/// | code | type       | wire form                                 | enc | dec |
/// |------|------------|-------------------------------------------|-----|-----|
/// | 1    | FT_STRING  | u16 n, n bytes (text ends at first zero)  | no  | yes |
/// | 3    | FT_LONG    | u32                                       | yes | yes |
/// | 10   | FT_UINT8   | u8 (13 FT_INT8 the same)                  | yes | yes |
/// | 11   | FT_UINT16  | u16 (14 FT_INT16 the same)                | yes | yes |
/// | 12   | FT_UINT32  | u32 (15 FT_INT32 the same)                | yes | yes |
/// | 18   | FT_IPADDR  | 4 bytes as stored (network order)         | yes | yes |
/// | 19   | FT_PORT    | 2 bytes as stored (network order)         | yes | yes |
/// | 20   | FT_HPAI    | len 8, code, address, port                | yes | no  |
/// | 21   | FT_ARRAY   | u16 element type, u16 n, n elements       | no  | yes |
/// | 25   | FT_BYTES   | u16 n, n bytes                            | yes | yes |
/// | 27   | FT_RECORDS | u16 n, n x (u16, u16, u32, u16)           | yes | yes |
/// | 28   | FT_VALUES  | u16 n, n x FT_VALUE                       | no  | yes |
/// | 29   | FT_VALUE   | u16 tag, value coded as the tag's type    | no  | yes |
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CHPAI.h"
#include "CStc.h"
#include "CVTArray.h"
#include "CVTListEntry.h"
#include "ZentCodes.h"

namespace tovik {

/// One 10-byte record of FT_RECORDS.
struct PropertyRecord {
  std::uint16_t kind = 0;
  std::uint16_t object = 0;
  std::uint32_t instance = 0;
  std::uint16_t property = 0;
  bool operator==(const PropertyRecord&) const = default;
};

/// Wire size of a fixed-size type (0 for types of size 0 and for the
/// variable-size types, whose size depends on the value).
std::uint16_t fieldSize(std::uint16_t type);
std::uint16_t fieldSize(std::uint16_t type, const std::string& value);
std::uint16_t fieldSize(std::uint16_t type, const std::vector<std::uint8_t>& value);
std::uint16_t fieldSize(std::uint16_t type, const std::vector<PropertyRecord>& value);
std::uint16_t fieldSize(std::uint16_t type, const CVTArray& value);
std::uint16_t fieldSize(std::uint16_t type, const CVTListEntry& value);
std::uint16_t fieldSize(std::uint16_t type, const std::vector<CVTListEntry>& value);

// Integers: FT_LONG, FT_UINT*/FT_INT* of the same width; FT_IPADDR with a
// u32 and FT_PORT with a u16 copy the value's bytes as stored.
[[nodiscard]] int encodeField(CStc& out, std::uint16_t type, std::uint8_t value);
[[nodiscard]] int encodeField(CStc& out, std::uint16_t type, std::uint16_t value);
[[nodiscard]] int encodeField(CStc& out, std::uint16_t type, std::uint32_t value);
[[nodiscard]] int encodeField(CStc& out, std::uint16_t type, std::int32_t value);
[[nodiscard]] int encodeField(CStc& out, std::uint16_t type, const CHPAI& value);
[[nodiscard]] int encodeField(CStc& out, std::uint16_t type, const std::string& value);
[[nodiscard]] int encodeField(CStc& out, std::uint16_t type, const std::vector<std::uint8_t>& value);
/// FT_RECORDS: the count, then every record; the first failing write is reported.
[[nodiscard]] int encodeField(CStc& out, std::uint16_t type, const std::vector<PropertyRecord>& value);

[[nodiscard]] int decodeField(CStc& in, std::uint16_t type, std::uint8_t& value);
[[nodiscard]] int decodeField(CStc& in, std::uint16_t type, std::uint16_t& value);
[[nodiscard]] int decodeField(CStc& in, std::uint16_t type, std::uint32_t& value);
[[nodiscard]] int decodeField(CStc& in, std::uint16_t type, std::int32_t& value);
[[nodiscard]] int decodeField(CStc& in, std::uint16_t type, std::string& value);
[[nodiscard]] int decodeField(CStc& in, std::uint16_t type, std::vector<std::uint8_t>& value);
[[nodiscard]] int decodeField(CStc& in, std::uint16_t type, std::vector<PropertyRecord>& value);
[[nodiscard]] int decodeField(CStc& in, std::uint16_t type, CVTArray& value);
[[nodiscard]] int decodeField(CStc& in, std::uint16_t type, CVTListEntry& value);
[[nodiscard]] int decodeField(CStc& in, std::uint16_t type, std::vector<CVTListEntry>& value);

/// The answering side's writers for the types the client only reads
/// (FT_STRING, FT_ARRAY, FT_VALUE, FT_VALUES), in the same wire form.
[[nodiscard]] int writeStringValue(CStc& out, const std::string& value);
[[nodiscard]] int writeArrayValue(CStc& out, const CVTArray& value);
[[nodiscard]] int writeTypedValue(CStc& out, const CVTListEntry& value);
[[nodiscard]] int writeTypedValues(CStc& out, const std::vector<CVTListEntry>& values);

}  // namespace tovik
