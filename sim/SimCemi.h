/// How a virtual gateway answers cEMI property reads and writes: the
/// device's side of the management frame (CEMIFrame.h) over a
/// CSimPropertyStore. A free function over byte spans; no socket, no lock,
/// nothing of a server or of a device family.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "CEMIFrame.h"
#include "CSimPropertyStore.h"

namespace sim {

/// What one request did.
struct CSimCemiResult {
  std::vector<std::uint8_t> response;  // the frame the device returns
  bool wrote = false;                  // a write was accepted and stored
  cemi::CEMIFrameHeader header;        // the request's header (zeros when too short)
};

/// Answers one request against `store`:
///  - read, start 0, one element: 9-byte response carrying the element count;
///  - read, start s >= 1, n elements: the header with the elements held from s
///    (fewer than n when the array ends first) and those elements;
///  - write, start 0, one element of 2 bytes: sets the element count (new
///    elements are zero) and confirms with the 7-byte header;
///  - write, start s >= 1, n elements: stores them (the array grows when they
///    reach just past its end) and confirms with the 7-byte header.
/// Answers carry the confirmation message codes (read 0xFB, write 0xF5).
/// Refusals are negative responses: unknown object, instance or property
/// DEVICE_ERR_VOID_PROPERTY; start index past the array DEVICE_ERR_VOID_INDEX;
/// count above the maximum DEVICE_ERR_EXCEEDS_MAX; read-only
/// DEVICE_ERR_READ_ONLY; malformed request (bad message code, element count
/// 0, length that does not match the element count)
/// DEVICE_ERR_INVALID_COMMAND. The request is never read past its end.
CSimCemiResult handleCemiRequest(CSimPropertyStore& store, std::span<const std::uint8_t> request);

}  // namespace sim
