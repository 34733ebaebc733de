/// The frame header shared by every service, and the service codes that the
/// connection itself reads and ignores.
///
/// | offset | size | field   | meaning                                        |
/// |--------|------|---------|------------------------------------------------|
/// | 0      | 2    | length  | body bytes after the header, big-endian        |
/// | 2      | 2    | service | service code, big-endian                       |
/// | 4      | n    | body    | the service's fields (field codec)             |
#pragma once

#include <cstdint>

#include "CStc.h"

namespace tovik {

constexpr std::uint16_t FRAME_HEADER_SIZE = 4;        // length + service
constexpr std::uint16_t FRAME_MAX_BODY = 0xFFFF - 4;  // largest body a sender can build in one buffer

// Frames for named and directly addressed objects, which this system never
// creates: the connection reads them and drops them without effect.
constexpr std::uint16_t OBJ_NAMED_3001 = 0x3001;   // server -> client, named objects
constexpr std::uint16_t OBJ_NAMED_3002 = 0x3002;   // server -> client, named objects
constexpr std::uint16_t OBJ_NAMED_3010 = 0x3010;   // server -> client, named objects
constexpr std::uint16_t OBJ_NAMED_3011 = 0x3011;   // server -> client, named objects
constexpr std::uint16_t OBJ_NAMED_3012 = 0x3012;   // server -> client, named objects
constexpr std::uint16_t OBJ_NAMED_3013 = 0x3013;   // server -> client, named objects
constexpr std::uint16_t OBJ_NAMED_3020 = 0x3020;   // server -> client, named objects
constexpr std::uint16_t OBJ_NAMED_3033 = 0x3033;   // server -> client, named objects
constexpr std::uint16_t OBJ_DIRECT_3120 = 0x3120;  // server -> client, directly addressed objects
constexpr std::uint16_t OBJ_DIRECT_3121 = 0x3121;  // server -> client, directly addressed objects
constexpr std::uint16_t OBJ_DIRECT_3133 = 0x3133;  // server -> client, directly addressed objects
constexpr std::uint16_t OBJ_DIRECT_3233 = 0x3233;  // server -> client, directly addressed objects
// Requests for those objects; this system never sends them.
constexpr std::uint16_t OBJ_REQUEST_4001 = 0x4001;  // client -> server (unused)
constexpr std::uint16_t OBJ_REQUEST_4003 = 0x4003;  // client -> server (unused)
constexpr std::uint16_t OBJ_REQUEST_4004 = 0x4004;  // client -> server (unused)

/// True for the codes above that the connection consumes itself.
bool isConnectionCode(std::uint16_t service);

struct FrameHeader {
  std::uint16_t length = 0;   // body bytes
  std::uint16_t service = 0;
};

/// Writes the 4 header bytes at the cursor.
[[nodiscard]] int writeFrameHeader(CStc& out, const FrameHeader& header);
/// Reads the 4 header bytes at the cursor.
[[nodiscard]] int readFrameHeader(CStc& in, FrameHeader& header);
/// Decodes a header from 4 raw bytes (as read from the socket).
FrameHeader parseFrameHeader(const std::uint8_t bytes[4]);

/// Makes the cursor's buffer exactly header + `bodyLength` bytes and writes
/// the header; the body fields follow at the cursor. ERR_SPACE when the
/// frame would exceed the buffer's 16-bit length.
[[nodiscard]] int beginFrame(CStc& out, std::uint16_t service, std::size_t bodyLength);

}  // namespace tovik
