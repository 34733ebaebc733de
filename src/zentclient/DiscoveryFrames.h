/// Discovery frames: the server reports the devices it finds; for each the
/// client asks for the endpoint and device information (sixteen property
/// records) and reads the sixteen typed values of the answer. Writers write
/// the whole frame into a cursor whose buffer they size; readers read the
/// body after the header. DISC_OPEN_RES and the status reports have the
/// layouts of readOpenRes / readChannelFrame (DeviceManagementFrames.h).
///
/// DISC_OPEN_REQ (client -> server, 12 bytes, length 8)
/// | off | size | field                        | type       |
/// | 4   | 4    | item id                      | FT_INT32   |
/// | 8   | 4    | search parameter (0)         | FT_UINT32  |
/// DISC_DEVICE_FOUND (server -> client)
/// | 4   | 4    | channel id                   | FT_UINT32  |
/// | 8   | 4    | device handle                | FT_UINT32  |
/// DISC_INFO_REQ (client -> server, 170 bytes, length 166)
/// | 4   | 4    | item id                      | FT_UINT32  |
/// | 8   | 162  | 16 records (kind, object, instance, property) | FT_RECORDS |
/// DISC_INFO_RES (server -> client)
/// | 4   | 4    | item id                      | FT_UINT32  |
/// | 8   | 4    | result, 0 = success          | FT_INT32   |
/// | 12  | -    | sixteen answer values (result 0 only) | FT_VALUES |
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CDiscoveryItem.h"
#include "CStc.h"
#include "CVTListEntry.h"
#include "ZentFieldCodec.h"

namespace tovik {

constexpr std::uint16_t DISC_BLOCK_FIRST = 0xA020;        // first code of the block
constexpr std::uint16_t DISC_OPEN_REQ = 0xA020;           // client -> server: start a search session
constexpr std::uint16_t DISC_OPEN_RES = 0xA021;           // server -> client: session accepted or refused
constexpr std::uint16_t DISC_STATUS_CONNECTING = 0xA024;  // server -> client: search starting
constexpr std::uint16_t DISC_STATUS_RESERVED = 0xA026;    // server -> client: reported to listeners only
constexpr std::uint16_t DISC_STATUS_STOPPED = 0xA028;     // server -> client: the search has ended
constexpr std::uint16_t DISC_DEVICE_FOUND = 0xA02A;       // server -> client: one device found (handle)
constexpr std::uint16_t DISC_PASSED_ON = 0xA02C;          // server -> client: recognised, passed on unhandled
constexpr std::uint16_t DISC_BLOCK_LAST = 0xA02C;         // last code of the block
constexpr std::uint16_t DISC_INFO_REQ = 0xF000;           // client -> server: ask for a device's information
constexpr std::uint16_t DISC_INFO_RES = 0xF001;           // server -> client: the device's information

constexpr std::uint16_t DISC_INFO_RECORDS = 16;       // records per information request
constexpr std::uint16_t DISC_INFO_REQ_LENGTH = 166;   // body length of DISC_INFO_REQ

struct DiscOpenReq {
  std::uint32_t itemId = 0;
  std::uint32_t searchParameter = 0;
};

struct DiscDeviceFound {
  std::uint32_t channel = 0;
  std::uint32_t handle = 0;
};

struct DiscInfoReq {
  std::uint32_t itemId = 0;
  std::vector<PropertyRecord> records;
};

struct DiscInfoRes {
  std::uint32_t itemId = 0;
  std::int32_t result = 0;
  std::vector<CVTListEntry> values;  // only when result == 0
};

/// The sixteen records asked for a device with server handle `handle`.
std::vector<PropertyRecord> discoveryInfoRecords(std::uint32_t handle);

[[nodiscard]] int writeDiscOpenReq(CStc& out, const DiscOpenReq& frame);
[[nodiscard]] int readDiscOpenReq(CStc& body, DiscOpenReq& frame);

[[nodiscard]] int writeDiscDeviceFound(CStc& out, const DiscDeviceFound& frame);
[[nodiscard]] int readDiscDeviceFound(CStc& body, DiscDeviceFound& frame);

[[nodiscard]] int writeDiscInfoReq(CStc& out, const DiscInfoReq& frame);
[[nodiscard]] int readDiscInfoReq(CStc& body, DiscInfoReq& frame);

[[nodiscard]] int writeDiscInfoRes(CStc& out, const DiscInfoRes& frame);
/// Reads item id and result and, when the result is 0, the values.
[[nodiscard]] int readDiscInfoRes(CStc& body, DiscInfoRes& frame);

/// The sixteen answer values that describe a device, in record order
/// (values 0 and 5 are FT_UINT8 0): what a server answers to DISC_INFO_REQ.
std::vector<CVTListEntry> discoveryInfoValues(const CHPAIUDP& endpoint, const DeviceDib& device);

/// Builds the found device from the sixteen answer values: the endpoint when
/// values 1 to 4 have the expected types and value 2 is 1, the device
/// information when values 6 to 15 have the expected types and value 7 is 1.
CDiscoveryItem discoveryItemFromValues(const std::vector<CVTListEntry>& values);

}  // namespace tovik
