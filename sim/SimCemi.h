/// How a virtual gateway answers cEMI local device management frames:
/// property reads and writes over a CSimPropertyStore, as free functions over
/// byte spans. No socket, no lock.
///
/// Frame layout (both directions):
///   offset 0     message code (0xFC read request, 0xF6 write request;
///                0xFB read confirmation, 0xF5 write confirmation)
///   offset 1-2   interface object type, most significant byte first
///   offset 3     object instance (1)
///   offset 4     property identifier
///   offset 5     bits 7-4 element count (0-15), bits 3-0 start index bits 11-8
///   offset 6     start index bits 7-0
///   offset 7...  elements; with start index 0 the 2-byte element count;
///                in a negative response (element count 0) one error code
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "CSimPropertyStore.h"

namespace sim {

constexpr std::uint8_t CEMI_PROPREAD_REQ = 0xFC;   // property read request
constexpr std::uint8_t CEMI_PROPREAD_CON = 0xFB;   // property read response
constexpr std::uint8_t CEMI_PROPWRITE_REQ = 0xF6;  // property write request
constexpr std::uint8_t CEMI_PROPWRITE_CON = 0xF5;  // property write confirmation

constexpr std::size_t CEMI_HEADER_SIZE = 7;         // bytes before the elements
constexpr unsigned CEMI_MAX_ELEMENTS = 15;          // elements per frame (4-bit count)

// Error codes of negative responses (the byte after the header).
constexpr std::uint8_t CEMI_ERR_UNSPECIFIED = 0x00;    // unknown error
constexpr std::uint8_t CEMI_ERR_VALUE_NOT_ALLOWED = 0x01;  // write value not allowed
constexpr std::uint8_t CEMI_ERR_EXCEEDS_MAX = 0x02;    // write value exceeds max value
constexpr std::uint8_t CEMI_ERR_BELOW_MIN = 0x03;      // write value too low
constexpr std::uint8_t CEMI_ERR_MEMORY = 0x04;         // memory cannot be written
constexpr std::uint8_t CEMI_ERR_READ_ONLY = 0x05;      // write to a read-only property
constexpr std::uint8_t CEMI_ERR_INVALID_COMMAND = 0x06;  // command not valid or not supported
constexpr std::uint8_t CEMI_ERR_VOID_PROPERTY = 0x07;  // non-existing object or property
constexpr std::uint8_t CEMI_ERR_TYPE_CONFLICT = 0x08;  // wrong data type
constexpr std::uint8_t CEMI_ERR_VOID_INDEX = 0x09;     // non-existing array index

/// The decoded 7-byte header.
struct CSimCemiHeader {
  std::uint8_t messageCode = 0;
  std::uint16_t objectType = 0;
  std::uint8_t instance = 0;
  std::uint8_t pid = 0;
  std::uint8_t count = 0;     // 0..15
  std::uint16_t start = 0;    // 0..4095
};

/// Reads the header; false when the frame is shorter than 7 bytes.
[[nodiscard]] bool parseCemiHeader(std::span<const std::uint8_t> frame, CSimCemiHeader& header);

/// Writes the 7 header bytes to the end of `out`.
void appendCemiHeader(std::vector<std::uint8_t>& out, const CSimCemiHeader& header);

/// A negative response to `request`: its header (zero-filled where the request
/// is shorter) with the response message code and element count 0, then `code`.
std::vector<std::uint8_t> makeNegativeResponse(std::span<const std::uint8_t> request, std::uint8_t code);

/// What one request did.
struct CSimCemiResult {
  std::vector<std::uint8_t> response;  // the frame the device returns
  bool wrote = false;                  // a write was accepted and stored
  CSimCemiHeader header;               // the request's header (zeros when too short)
};

/// Answers one request against `store`:
///  - read, start 0, one element: 9-byte response carrying the element count;
///  - read, start s >= 1, n elements: the header with the elements held from s
///    (fewer than n when the array ends first) and those elements;
///  - write, start 0, one element of 2 bytes: sets the element count (new
///    elements are zero) and confirms with the 7-byte header;
///  - write, start s >= 1, n elements: stores them (the array grows when they
///    reach just past its end) and confirms with the 7-byte header.
/// Refusals are negative responses: unknown object, instance or property 7;
/// start index past the array 9; count above the maximum 2; read-only 5;
/// malformed request (bad message code, element count 0, length that does not
/// match the element count) 6. The request is never read past its end.
CSimCemiResult handleCemiRequest(CSimPropertyStore& store, std::span<const std::uint8_t> request);

}  // namespace sim
