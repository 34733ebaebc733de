/// The frame header shared by every service, and the service codes that the
/// connection itself reads and ignores.
///
/// | offset | size | field   | meaning                                        |
/// |--------|------|---------|------------------------------------------------|
/// | 0      | 2    | length  | body bytes after the header, big-endian        |
/// | 2      | 2    | service | service code, big-endian                       |
/// | 4      | n    | body    | the service's fields (field codec)             |
#pragma once

#include <array>
#include <cstdint>

#include "CStc.h"

namespace tovik {

constexpr std::uint16_t FRAME_HEADER_SIZE = 4;        // length + service
constexpr std::uint16_t FRAME_MAX_BODY = 0xFFFF - 4;  // largest body a sender can build in one buffer

// Frames of two item kinds this system never creates, objects known by name
// and directly addressed objects: the connection reads them and drops them
// without effect, and never offers them to an adapter. (The requests for
// those kinds, 0x4001, 0x4003 and 0x4004, are never sent.)
constexpr std::array<std::uint16_t, 8> NAMED_OBJECT_CODES = {  // server -> client
    0x3001, 0x3002, 0x3010, 0x3011, 0x3012, 0x3013, 0x3020, 0x3033};
constexpr std::array<std::uint16_t, 4> DIRECT_OBJECT_CODES = {  // server -> client
    0x3120, 0x3121, 0x3133, 0x3233};

/// True for the codes of named and directly addressed objects, which the
/// connection consumes itself.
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
