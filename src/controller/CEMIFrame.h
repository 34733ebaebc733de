/// cEMI local device management frames: building request headers and checking
/// the frames a device sends back. Free functions over byte spans; no socket,
/// lock or listener is involved.
///
///   offset size field
///   0      1    message code (0xFC property read, 0xF6 property write)
///   1      2    interface object type, most significant byte first
///   3      1    object instance (always 1)
///   4      1    property identifier
///   5      1    bits 7-4: number of elements (0..15); bits 3-0: start index bits 11-8
///   6      1    start index bits 7-0
///   7      n    elements, the 2-byte element count (start index 0) or an error code
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cemi {

constexpr std::uint8_t CEMI_PROP_READ_REQ = 0xFC;   // property read request (M_PropRead.req)
constexpr std::uint8_t CEMI_PROP_WRITE_REQ = 0xF6;  // property write request (M_PropWrite.req)

constexpr std::size_t CEMI_HEADER_SIZE = 7;      // bytes of the management frame header
constexpr std::size_t CEMI_MAX_FRAME = 157;      // header and 15 elements of 10 bytes
constexpr unsigned CEMI_MAX_CHUNK = 15;          // elements per frame (4-bit count)
constexpr unsigned CEMI_MAX_INDEX = 4095;        // highest start index (12 bits)
constexpr std::uint8_t CEMI_INSTANCE = 1;        // every request addresses instance 1

// Result codes of the frame functions.
constexpr int CEMI_OK = 0;
constexpr int CEMI_ERR_SHORT = 1;    // fewer bytes than the header or the elements need
constexpr int CEMI_ERR_LONG = 2;     // more than CEMI_MAX_FRAME bytes
constexpr int CEMI_ERR_RANGE = 3;    // a field value that the header cannot carry

using CEMIHeader = std::array<std::uint8_t, CEMI_HEADER_SIZE>;

/// The header fields of one management frame.
struct CEMIFrameHeader {
  std::uint8_t messageCode = 0;
  std::uint16_t objectType = 0;
  std::uint8_t instance = 0;
  std::uint8_t propertyId = 0;
  std::uint8_t count = 0;        // number of elements, 0..15
  std::uint16_t startIndex = 0;  // 0..4095
};

/// Fills `header` with `code`, `objectType`, instance 1, `propertyId`, one
/// element and start index 1.
void setHeader(CEMIHeader& header, std::uint8_t code, std::uint16_t objectType, std::uint8_t propertyId);

/// Sets the start index (0..4095) and the element count (0..15) of a header.
/// Return CEMI_ERR_RANGE (header unchanged) for values the header cannot carry.
[[nodiscard]] int setStartIndex(CEMIHeader& header, unsigned startIndex);
[[nodiscard]] int setElementCount(CEMIHeader& header, unsigned count);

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

/// Bytes per element of a property this system reads or writes; 0 for any
/// other property.
std::size_t elementSizeOf(std::uint16_t objectType, std::uint8_t propertyId);

/// True for the interface object types this system addresses: 0, 1, 2, 11
/// and 50001 to 50005.
bool isKnownObjectType(std::uint16_t objectType);

/// Text of a device error code of a negative response; codes above 10 give
/// the text of code 0.
const char* deviceErrorText(int code);

}  // namespace cemi
