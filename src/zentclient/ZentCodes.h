/// Field type codes of the frame codec and the result codes of cursor and
/// codec operations (0 is success), with the texts of the result codes.
#pragma once

#include <cstdint>

namespace tovik {

// Field types; the same numbers tag the typed values of FT_VALUES.
constexpr std::uint16_t FT_STRING = 0x01;   // u16 byte count + bytes (decode only)
constexpr std::uint16_t FT_LONG = 0x03;     // u32
constexpr std::uint16_t FT_UINT8 = 0x0A;    // 1 byte
constexpr std::uint16_t FT_UINT16 = 0x0B;   // u16
constexpr std::uint16_t FT_UINT32 = 0x0C;   // u32
constexpr std::uint16_t FT_INT8 = 0x0D;     // 1 byte, same wire form as FT_UINT8
constexpr std::uint16_t FT_INT16 = 0x0E;    // u16, same wire form as FT_UINT16
constexpr std::uint16_t FT_INT32 = 0x0F;    // u32, same wire form as FT_UINT32
constexpr std::uint16_t FT_IPADDR = 0x12;   // 4 bytes as stored (IPv4 address in network order)
constexpr std::uint16_t FT_PORT = 0x13;     // 2 bytes as stored (port in network order)
constexpr std::uint16_t FT_HPAI = 0x14;     // 8-byte host protocol address information (encode only)
constexpr std::uint16_t FT_ARRAY = 0x15;    // u16 element type + u16 count + elements (decode only)
constexpr std::uint16_t FT_EMPTY = 0x16;    // a typed value without value bytes; in DISC_INFO_RES an individual address of 0
constexpr std::uint16_t FT_BYTES = 0x19;    // u16 count + bytes
constexpr std::uint16_t FT_RECORDS = 0x1B;  // u16 count + records of 10 bytes
constexpr std::uint16_t FT_VALUES = 0x1C;   // u16 count + typed values (decode only)
constexpr std::uint16_t FT_VALUE = 0x1D;    // u16 tag + value coded as the tag's type (decode only)

// Result codes.
constexpr int ERR_SPACE = 1;           // not enough room in the cursor, or no storage
constexpr int ERR_NOT_SUPPORTED = 9;   // operation not supported by this cursor, or needs an empty cursor
constexpr int ERR_RANGE = 21;          // position outside start..limit
constexpr int ERR_FIELD_TYPE = 82;     // field type cannot be coded in this direction

/// Text of a result code ("success" for 0, "unknown error" for others).
const char* errorText(int code);

}  // namespace tovik
