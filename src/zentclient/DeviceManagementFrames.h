/// Device management frames: cEMI management frames exchanged with one KNX
/// device through a channel of the Zent server. Each frame is a plain record
/// with a writer (the whole frame: header and body, into a cursor whose
/// buffer it sizes) and a reader (the body only, after the header).
///
/// DM_OPEN_REQ (client -> server, 16 bytes, length 12)
/// | off | size | field                               | type      |
/// | 4   | 4    | item id                             | FT_INT32  |
/// | 8   | 8    | device HPAI (8, code, addr, port)   | FT_HPAI   |
/// DM_OPEN_RES (server -> client)
/// | 4   | 4    | item id                             | FT_UINT32 |
/// | 8   | 4    | result, 0 = accepted                | FT_INT32  |
/// | 12  | 4    | channel id (result 0 only)          | FT_UINT32 |
/// | 16  | 1    | device connection status (result 0) | FT_UINT8  |
/// DM_STATUS_CONNECTING / _DISCONNECTED / _CONNECTED (server -> client)
/// | 4   | 4    | channel id                          | FT_UINT32 |
/// DM_CONFIG_IND (server -> client)
/// | 4   | 4    | channel id                          | FT_LONG   |
/// | 8   | 2+n  | cEMI frame from the device          | FT_BYTES  |
/// DM_CONFIG_REQ (client -> server, n + 14 bytes, length n + 10)
/// | 4   | 4    | item id                             | FT_UINT32 |
/// | 8   | 4    | channel id (0 if not open)          | FT_UINT32 |
/// | 12  | 2+n  | cEMI frame for the device           | FT_BYTES  |
/// DM_CONFIG_ACK (server -> client)
/// | 4   | 4    | item id                             | FT_UINT32 |
/// | 8   | 4    | result, 0 = success                 | FT_INT32  |
#pragma once

#include <cstdint>
#include <vector>

#include "CHPAI.h"
#include "CStc.h"

namespace tovik {

constexpr std::uint16_t DM_BLOCK_FIRST = 0xA000;          // first code of the block
constexpr std::uint16_t DM_OPEN_REQ = 0xA000;             // client -> server: open a device channel
constexpr std::uint16_t DM_OPEN_RES = 0xA001;             // server -> client: channel accepted or refused
constexpr std::uint16_t DM_STATUS_CONNECTING = 0xA004;    // server -> client: device connection being set up
constexpr std::uint16_t DM_STATUS_RESERVED = 0xA006;      // server -> client: recognised, passed on unhandled
constexpr std::uint16_t DM_STATUS_DISCONNECTED = 0xA008;  // server -> client: device connection dropped
constexpr std::uint16_t DM_STATUS_CONNECTED = 0xA00A;     // server -> client: device connection up
constexpr std::uint16_t DM_CONFIG_IND = 0xA00E;           // server -> client: a frame from the device
constexpr std::uint16_t DM_CONFIG_REQ = 0xA012;           // client -> server: a frame for the device
constexpr std::uint16_t DM_CONFIG_ACK = 0xA013;           // server -> client: the frame was passed on (result)
constexpr std::uint16_t DM_BLOCK_LAST = 0xA013;           // last code of the block

// Device connection status bytes kept in the item.
constexpr std::uint8_t DM_DEVICE_REFUSED = 0;       // the open was refused
constexpr std::uint8_t DM_DEVICE_CONNECTING = 1;    // after DM_STATUS_CONNECTING
constexpr std::uint8_t DM_DEVICE_CONNECTED = 5;     // after DM_STATUS_CONNECTED
constexpr std::uint8_t DM_DEVICE_DISCONNECTED = 6;  // after DM_STATUS_DISCONNECTED

struct DmOpenReq {
  std::uint32_t itemId = 0;
  std::uint8_t hpaiLength = 8;
  std::uint8_t hostProtocol = 0;
  std::uint32_t address = 0;  // as on the wire: network byte order
  std::uint16_t port = 0;     // as on the wire: network byte order
};

/// Also the layout of the discovery open response.
struct DmOpenRes {
  std::uint32_t itemId = 0;
  std::int32_t result = 0;
  std::uint32_t channel = 0;  // only when result == 0
  std::uint8_t status = 0;    // only when result == 0
};

struct DmStatus {
  std::uint16_t service = DM_STATUS_CONNECTED;
  std::uint32_t channel = 0;
};

struct DmConfigInd {
  std::uint32_t channel = 0;
  std::vector<std::uint8_t> data;
};

struct DmConfigReq {
  std::uint32_t itemId = 0;
  std::uint32_t channel = 0;
  std::vector<std::uint8_t> data;
};

struct DmConfigAck {
  std::uint32_t itemId = 0;
  std::int32_t result = 0;
};

[[nodiscard]] int writeDmOpenReq(CStc& out, std::uint32_t itemId, const CHPAI& device);
/// Reads the HPAI as raw bytes; any host protocol code is accepted.
[[nodiscard]] int readDmOpenReq(CStc& body, DmOpenReq& frame);

/// `service` is DM_OPEN_RES (or DISC_OPEN_RES for the discovery block).
[[nodiscard]] int writeOpenRes(CStc& out, std::uint16_t service, const DmOpenRes& frame);
/// Reads item id and result and, when the result is 0, channel and status.
[[nodiscard]] int readOpenRes(CStc& body, DmOpenRes& frame);

/// A one-field frame carrying a channel id (the status reports of both blocks).
[[nodiscard]] int writeChannelFrame(CStc& out, std::uint16_t service, std::uint32_t channel);
[[nodiscard]] int readChannelFrame(CStc& body, std::uint32_t& channel);

[[nodiscard]] int writeDmConfigInd(CStc& out, const DmConfigInd& frame);
[[nodiscard]] int readDmConfigInd(CStc& body, DmConfigInd& frame);

[[nodiscard]] int writeDmConfigReq(CStc& out, const DmConfigReq& frame);
[[nodiscard]] int readDmConfigReq(CStc& body, DmConfigReq& frame);

/// Writes the acknowledgement; `withResult` false leaves the result field out.
[[nodiscard]] int writeDmConfigAck(CStc& out, const DmConfigAck& frame, bool withResult = true);
[[nodiscard]] int readDmConfigAck(CStc& body, DmConfigAck& frame);

}  // namespace tovik
