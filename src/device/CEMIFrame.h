/// The cEMI local device management frame, for both ends of a link: message
/// codes, building and reading the header, the checks a received frame must
/// pass, and the error codes of negative responses with their texts. Free
/// functions over byte spans; no socket, lock or listener, and nothing of a
/// particular device family (that is CEMIDeviceFamily.h).
///
///   offset size field
///   0      1    message code (table below)
///   1      2    interface object type, most significant byte first
///   3      1    object instance (always 1)
///   4      1    property identifier
///   5      1    bits 7-4: number of elements (0..15); bits 3-0: start index bits 11-8
///   6      1    start index bits 7-0
///   7      n    elements; with start index 0 the 2-byte element count, most
///               significant byte first; in a negative response (number of
///               elements 0) one error code
///
/// A frame of exactly 7 bytes from the device confirms a write. Start index 0
/// addresses the element count of a property array; elements count from 1.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cemi {

// Message codes.
constexpr std::uint8_t CEMI_PROP_READ_REQ = 0xFC;   // client -> device: property read (M_PropRead.req)
constexpr std::uint8_t CEMI_PROP_READ_CON = 0xFB;   // device -> client: read response or refusal (M_PropRead.con)
constexpr std::uint8_t CEMI_PROP_WRITE_REQ = 0xF6;  // client -> device: property write (M_PropWrite.req)
constexpr std::uint8_t CEMI_PROP_WRITE_CON = 0xF5;  // device -> client: write confirmation or refusal (M_PropWrite.con)

constexpr std::size_t CEMI_HEADER_SIZE = 7;   // bytes of the management frame header
constexpr std::size_t CEMI_MAX_FRAME = 157;   // header and 15 elements of 10 bytes
constexpr unsigned CEMI_MAX_CHUNK = 15;       // elements per frame (4-bit count)
constexpr unsigned CEMI_MAX_INDEX = 4095;     // highest start index (12 bits)
constexpr std::uint8_t CEMI_INSTANCE = 1;     // every request addresses instance 1

// Result codes of the frame functions.
constexpr int CEMI_OK = 0;
constexpr int CEMI_ERR_SHORT = 1;  // fewer bytes than the header or the elements need
constexpr int CEMI_ERR_LONG = 2;   // more than CEMI_MAX_FRAME bytes
constexpr int CEMI_ERR_RANGE = 3;  // a field value that the header cannot carry

// Error codes of negative responses (the byte after the header), and the
// text logged for each.
constexpr std::uint8_t DEVICE_ERR_UNSPECIFIED = 0x00;       // unknown error
constexpr std::uint8_t DEVICE_ERR_VALUE_NOT_ALLOWED = 0x01; // value out of range
constexpr std::uint8_t DEVICE_ERR_EXCEEDS_MAX = 0x02;       // value above the maximum (also: count above the array's maximum)
constexpr std::uint8_t DEVICE_ERR_BELOW_MIN = 0x03;         // value below the minimum
constexpr std::uint8_t DEVICE_ERR_MEMORY = 0x04;            // memory cannot be written
constexpr std::uint8_t DEVICE_ERR_READ_ONLY = 0x05;         // write to a read-only or write-protected property
constexpr std::uint8_t DEVICE_ERR_INVALID_COMMAND = 0x06;   // request not valid or not supported
constexpr std::uint8_t DEVICE_ERR_VOID_PROPERTY = 0x07;     // no such object or property
constexpr std::uint8_t DEVICE_ERR_TYPE_CONFLICT = 0x08;     // wrong data type
constexpr std::uint8_t DEVICE_ERR_VOID_INDEX = 0x09;        // no such array index
constexpr std::uint8_t DEVICE_ERR_NOT_WRITABLE_NOW = 0x0A;  // value temporarily not writable

inline constexpr const char* kDeviceErrorTexts[] = {
    "unknown error",
    "write value not allowed",
    "write value exceeds max value",
    "write value to low (exceeds min range)",
    "memory cannot be written",
    "write access to a 'read only' or write protected property",
    "COMMAND not valid or not supported",
    "read or write to a non existing property",
    "write access with a wrong data type",
    "read or write to a non existing property array index",
    "",
};

/// Where a property lives: interface object type and property identifier
/// (the object instance is always 1).
struct PropertyKey {
  std::uint16_t objectType = 0;
  std::uint8_t pid = 0;

  /// One number per key, for switch statements.
  constexpr std::uint32_t code() const { return std::uint32_t{objectType} << 8 | pid; }
  auto operator<=>(const PropertyKey&) const = default;
};

/// The 7 header bytes of a frame.
using CEMIHeader = std::array<std::uint8_t, CEMI_HEADER_SIZE>;

/// The header fields of one management frame.
struct CEMIFrameHeader {
  std::uint8_t messageCode = 0;
  std::uint16_t objectType = 0;
  std::uint8_t instance = 0;
  std::uint8_t propertyId = 0;
  std::uint8_t count = 0;        // number of elements, 0..15
  std::uint16_t startIndex = 0;  // 0..4095

  PropertyKey key() const { return PropertyKey{objectType, propertyId}; }
};

// ---------------------------------------------------------------------------
// Building.

/// Fills `header` with `code`, the key's object type, instance 1, its
/// property identifier, one element and start index 1.
void setHeader(CEMIHeader& header, std::uint8_t code, PropertyKey key);

/// Set the start index (0..4095) or the element count (0..15) of a header.
/// Return CEMI_ERR_RANGE (header unchanged) for values it cannot carry.
[[nodiscard]] int setStartIndex(CEMIHeader& header, unsigned startIndex);
[[nodiscard]] int setElementCount(CEMIHeader& header, unsigned count);

/// Appends a whole frame to `out`: the header of `fields`, then `elements`.
/// CEMI_ERR_RANGE (nothing appended) when the count or the start index does
/// not fit its bits.
[[nodiscard]] int appendFrame(std::vector<std::uint8_t>& out, const CEMIFrameHeader& fields,
                              std::span<const std::uint8_t> elements = {});

/// The message code of the device's answer to a request with `requestCode`:
/// the write confirmation for a write, the read confirmation for anything else.
std::uint8_t confirmationCode(std::uint8_t requestCode);

/// A negative response to `request`: its header (zero-filled where the
/// request is shorter) with the answer's message code and element count 0,
/// then `code`. The start index is kept.
std::vector<std::uint8_t> makeNegativeResponse(std::span<const std::uint8_t> request, std::uint8_t code);

// ---------------------------------------------------------------------------
// Reading.

/// Fields of a header; 0 when `header` is shorter than 7 bytes.
std::uint16_t startIndexOf(std::span<const std::uint8_t> header);
std::uint8_t elementCountOf(std::span<const std::uint8_t> header);
std::uint16_t objectTypeOf(std::span<const std::uint8_t> header);

/// Reads the header fields of `frame`. CEMI_ERR_SHORT below 7 bytes.
[[nodiscard]] int readHeader(std::span<const std::uint8_t> frame, CEMIFrameHeader& out);

/// Checks a response from the device before anything of it is used:
/// CEMI_ERR_SHORT when it is shorter than the header, CEMI_ERR_LONG above
/// CEMI_MAX_FRAME bytes; a frame of exactly 7 bytes (a write confirmation) is
/// CEMI_OK; CEMI_ERR_SHORT when a longer one holds n > 0 elements but
/// fewer than 7 + n * elementSize bytes (elementSize 0: element size unknown,
/// only the header is checked). A negative response (n = 0) needs 8 bytes.
[[nodiscard]] int checkResponse(std::span<const std::uint8_t> frame, std::size_t elementSize);

/// kDeviceErrorTexts' text of an error code; codes outside the table give
/// the text of code 0.
const char* deviceErrorText(int code);

}  // namespace cemi
