/// KNXnet/IP frames as plain records, each with a write/read pair over the
/// bounded cursors. A frame writer writes the whole frame, header included,
/// and returns 0 or ERR_ (on failure the bytes written so far stay in the
/// vector: discard it). A frame reader reads the body that openFrame gives
/// (the caller has dispatched on the header's service), never past its
/// limit, and fails with ERR_TRAILING when bytes are left over.
/// The cEMI frame of a DEVICE_CONFIGURATION_REQUEST travels as bytes.
///
/// | structure        | bytes                                                                   |
/// |------------------|-------------------------------------------------------------------------|
/// | header           | 06 10, service u16, total length u16 (= the whole datagram)             |
/// | HPAI             | 08, protocol (01 UDP, 02 TCP: address and port 0), IPv4 u32, port u16   |
/// | CRI / CRD        | length (>= 2), connection type, length - 2 more bytes (02 03 = devmgmt)  |
/// | connection hdr   | 04, channel, sequence counter, 00 in a request / status in an ACK       |
/// | DIB              | length (>= 2), type, length - 2 bytes; DEVICE_INFO exactly 54 bytes     |
/// | SRP              | length (>= 2), mandatory bit + type, length - 2 bytes                   |
///
/// | service                | body                                                        |
/// |------------------------|-------------------------------------------------------------|
/// | SEARCH_REQUEST 0201    | discovery HPAI                                              |
/// | SEARCH_RESPONSE 0202   | control HPAI, DEVICE_INFO, SUPP_SVC_FAMILIES, other DIBs    |
/// | DESCRIPTION_REQ 0203   | control HPAI                                                |
/// | DESCRIPTION_RES 0204   | DEVICE_INFO, SUPP_SVC_FAMILIES, other DIBs                  |
/// | CONNECT_REQUEST 0205   | control HPAI, data HPAI, CRI                                |
/// | CONNECT_RESPONSE 0206  | channel, status; when status is 0: data HPAI, CRD           |
/// | CONNSTATE_REQ 0207     | channel, 00, control HPAI                                   |
/// | CONNSTATE_RES 0208     | channel, status                                             |
/// | DISCONNECT_REQ 0209    | channel, 00, control HPAI                                   |
/// | DISCONNECT_RES 020A    | channel, status                                             |
/// | SEARCH_REQUEST_EXT 020B| discovery HPAI, SRPs                                        |
/// | SEARCH_RESPONSE_EXT 020C| as SEARCH_RESPONSE                                         |
/// | DEVCFG_REQUEST 0310    | connection header, cEMI frame (at least its message code)   |
/// | DEVCFG_ACK 0311        | connection header with status                               |
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CReader.h"
#include "CWriter.h"
#include "KnxipCodes.h"

namespace knxip {

using Bytes = std::vector<std::uint8_t>;

// ---- header -------------------------------------------------------------

/// The 6-byte frame header.
struct Header {
  std::uint16_t service = 0;
  std::uint16_t totalLength = 0;
  bool operator==(const Header&) const = default;
};

/// Checks the header of one datagram strictly (header length 06, version
/// 10, total length equal to the datagram's size) and gives a reader over
/// its body. ERR_SPACE for fewer than 6 bytes, ERR_HEADER_LENGTH,
/// ERR_VERSION, ERR_TOTAL_LENGTH.
[[nodiscard]] int openFrame(std::span<const std::uint8_t> datagram, Header& header, CReader& body);

/// Starts a frame: writes the header with a total length of 6, to be fixed
/// by finishFrame once the body is written.
[[nodiscard]] int beginFrame(CWriter& out, std::uint16_t service);
/// Writes the total length (everything from the header written at
/// `headerAt`); ERR_SPACE when the frame is longer than 0xFFFF.
[[nodiscard]] int finishFrame(CWriter& out, std::size_t headerAt = 0);

// ---- common structures --------------------------------------------------

/// An IPv4 address and port, host order (0x7F000001 is 127.0.0.1).
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
  /// 0.0.0.0:0: "answer to the datagram's source".
  bool isNat() const { return address == 0 && port == 0; }
};

/// One datagram to send and where to.
struct Datagram {
  Endpoint to;
  Bytes bytes;
  bool operator==(const Datagram&) const = default;
};

/// Host protocol address information.
struct Hpai {
  std::uint8_t protocol = HP_IPV4_UDP;
  Endpoint endpoint;
  bool operator==(const Hpai&) const = default;
};
/// ERR_STRUCT_LENGTH unless the length byte is 8; ERR_HOST_PROTOCOL for a
/// protocol other than UDP or TCP, or TCP with an address or port.
[[nodiscard]] int readHpai(CReader& in, Hpai& hpai);
[[nodiscard]] int writeHpai(CWriter& out, const Hpai& hpai);

/// Connection request or response information (CRI / CRD): the connection
/// type and the bytes after it (empty for device management).
struct ConnectionInfo {
  std::uint8_t type = CT_DEVICE_MGMT;
  Bytes data;
  bool operator==(const ConnectionInfo&) const = default;
};
/// ERR_STRUCT_LENGTH for a length byte below 2.
[[nodiscard]] int readConnectionInfo(CReader& in, ConnectionInfo& info);
[[nodiscard]] int writeConnectionInfo(CWriter& out, const ConnectionInfo& info);

/// Connection header of DEVICE_CONFIGURATION_REQUEST / _ACK.
struct ConnHeader {
  std::uint8_t channel = 0;
  std::uint8_t sequence = 0;
  std::uint8_t status = 0;  // reserved (0) in a request, the status in an ACK
  bool operator==(const ConnHeader&) const = default;
};
/// ERR_STRUCT_LENGTH unless the length byte is 4.
[[nodiscard]] int readConnHeader(CReader& in, ConnHeader& header);
[[nodiscard]] int writeConnHeader(CWriter& out, const ConnHeader& header);

// ---- description information blocks ------------------------------------

using Serial = std::array<std::uint8_t, 6>;
using Mac = std::array<std::uint8_t, 6>;

/// DEVICE_INFO DIB (54 bytes).
struct DeviceInfo {
  std::uint8_t medium = MEDIUM_TP1;
  std::uint8_t status = 0;          // bit 0: programming mode
  std::uint16_t knxAddress = 0;     // area(4).line(4).device(8)
  std::uint16_t projectId = 0;      // project number(12).installation(4)
  Serial serial{};
  std::uint32_t multicast = 0;      // routing multicast address, host order
  Mac mac{};
  std::string name;                 // at most 30 bytes, ISO 8859-1
  bool operator==(const DeviceInfo&) const = default;
};

/// One supported service family.
struct ServiceFamily {
  std::uint8_t id = 0;
  std::uint8_t version = 0;
  bool operator==(const ServiceFamily&) const = default;
};

/// IP_CONFIG DIB (16 bytes).
struct IpConfig {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  std::uint32_t gateway = 0;
  std::uint8_t capabilities = 0;  // bit 0 BootP, bit 1 DHCP, bit 2 AutoIP
  std::uint8_t method = 0;        // bit 0 manual, bit 1 BootP, bit 2 DHCP, bit 3 AutoIP
  bool operator==(const IpConfig&) const = default;
};

/// IP_CUR_CONFIG DIB (20 bytes).
struct IpCurConfig {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  std::uint32_t gateway = 0;
  std::uint32_t dhcpServer = 0;
  std::uint8_t method = 0;
  bool operator==(const IpCurConfig&) const = default;
};

/// The DIBs of a SEARCH_RESPONSE or DESCRIPTION_RESPONSE. Absent blocks are
/// not written; blocks of other types are skipped when read.
struct Dibs {
  std::optional<DeviceInfo> device;
  std::optional<std::vector<ServiceFamily>> families;
  std::optional<IpConfig> ipConfig;
  std::optional<IpCurConfig> ipCurrent;
  std::optional<std::vector<std::uint16_t>> knxAddresses;
  bool operator==(const Dibs&) const = default;
};

/// Reads DIBs up to the end of `in`. Every DIB is bounded by its length
/// byte: ERR_STRUCT_LENGTH for a length below 2, a DEVICE_INFO other than
/// 54 bytes, IP_CONFIG other than 16, IP_CUR_CONFIG other than 20, an odd
/// SUPP_SVC_FAMILIES or KNX_ADDRESSES; ERR_SPACE for a length beyond the
/// body. Unknown types are skipped; a repeated type keeps the first.
/// ERR_DIB_MISSING when `requireCore` and DEVICE_INFO or
/// SUPP_SVC_FAMILIES is absent.
[[nodiscard]] int readDibs(CReader& in, Dibs& dibs, bool requireCore);
/// Writes the present blocks in type order. ERR_VALUE for a name longer
/// than 30 bytes or more families or addresses than one DIB holds.
[[nodiscard]] int writeDibs(CWriter& out, const Dibs& dibs);

// ---- search ------------------------------------------------------------

struct SearchRequest {
  Hpai discovery;  // where the answer goes (0.0.0.0:0: to the datagram's source)
  bool operator==(const SearchRequest&) const = default;
};
[[nodiscard]] int writeSearchRequest(CWriter& out, const SearchRequest& frame);
[[nodiscard]] int readSearchRequest(CReader& body, SearchRequest& frame);

/// One search request parameter.
struct Srp {
  bool mandatory = false;
  std::uint8_t type = 0;  // without the mandatory bit
  Bytes data;
  bool operator==(const Srp&) const = default;
};

struct SearchRequestExt {
  Hpai discovery;
  std::vector<Srp> parameters;
  bool operator==(const SearchRequestExt&) const = default;
};
/// ERR_STRUCT_LENGTH for an SRP length below 2.
[[nodiscard]] int writeSearchRequestExt(CWriter& out, const SearchRequestExt& frame);
[[nodiscard]] int readSearchRequestExt(CReader& body, SearchRequestExt& frame);

/// SEARCH_RESPONSE and SEARCH_RESPONSE_EXT (same body).
struct SearchResponse {
  Hpai control;  // the server's control endpoint
  Dibs dibs;     // DEVICE_INFO and SUPP_SVC_FAMILIES required
  bool operator==(const SearchResponse&) const = default;
};
/// `service` is SVC_SEARCH_RES or SVC_SEARCH_RES_EXT.
[[nodiscard]] int writeSearchResponse(CWriter& out, const SearchResponse& frame, std::uint16_t service = SVC_SEARCH_RES);
[[nodiscard]] int readSearchResponse(CReader& body, SearchResponse& frame);

/// What a device offers to a search: the DIBs it would answer with.
/// True when every mandatory parameter is satisfied: programming mode (the
/// device is in it), MAC (equal), service (the family at least in that
/// version), DIBs (each requested type is one the device can give); a
/// mandatory parameter of an unknown type cannot be satisfied. Parameters
/// that are not mandatory never prevent an answer.
bool satisfiesMandatory(const std::vector<Srp>& parameters, const Dibs& device);

// ---- description -------------------------------------------------------

struct DescriptionRequest {
  Hpai control;
  bool operator==(const DescriptionRequest&) const = default;
};
[[nodiscard]] int writeDescriptionRequest(CWriter& out, const DescriptionRequest& frame);
[[nodiscard]] int readDescriptionRequest(CReader& body, DescriptionRequest& frame);

struct DescriptionResponse {
  Dibs dibs;  // DEVICE_INFO and SUPP_SVC_FAMILIES required
  bool operator==(const DescriptionResponse&) const = default;
};
[[nodiscard]] int writeDescriptionResponse(CWriter& out, const DescriptionResponse& frame);
[[nodiscard]] int readDescriptionResponse(CReader& body, DescriptionResponse& frame);

// ---- connections --------------------------------------------------------

struct ConnectRequest {
  Hpai control;
  Hpai data;
  ConnectionInfo cri;
  bool operator==(const ConnectRequest&) const = default;
};
[[nodiscard]] int writeConnectRequest(CWriter& out, const ConnectRequest& frame);
[[nodiscard]] int readConnectRequest(CReader& body, ConnectRequest& frame);

/// The ok form (status 0) carries the data HPAI and CRD; an error form is
/// channel and status only (anything after them is ignored when read).
struct ConnectResponse {
  std::uint8_t channel = 0;
  std::uint8_t status = ST_NO_ERROR;
  Hpai data;
  ConnectionInfo crd;
  bool operator==(const ConnectResponse&) const = default;
};
[[nodiscard]] int writeConnectResponse(CWriter& out, const ConnectResponse& frame);
[[nodiscard]] int readConnectResponse(CReader& body, ConnectResponse& frame);

/// CONNECTIONSTATE_REQUEST and DISCONNECT_REQUEST (same body).
struct ChannelRequest {
  std::uint8_t channel = 0;
  Hpai control;
  bool operator==(const ChannelRequest&) const = default;
};
/// `service` is SVC_CONNSTATE_REQ or SVC_DISCONNECT_REQ.
[[nodiscard]] int writeChannelRequest(CWriter& out, std::uint16_t service, const ChannelRequest& frame);
[[nodiscard]] int readChannelRequest(CReader& body, ChannelRequest& frame);

/// CONNECTIONSTATE_RESPONSE and DISCONNECT_RESPONSE (same body).
struct ChannelResponse {
  std::uint8_t channel = 0;
  std::uint8_t status = ST_NO_ERROR;
  bool operator==(const ChannelResponse&) const = default;
};
/// `service` is SVC_CONNSTATE_RES or SVC_DISCONNECT_RES.
[[nodiscard]] int writeChannelResponse(CWriter& out, std::uint16_t service, const ChannelResponse& frame);
[[nodiscard]] int readChannelResponse(CReader& body, ChannelResponse& frame);

// ---- device management --------------------------------------------------

struct ConfigRequest {
  std::uint8_t channel = 0;
  std::uint8_t sequence = 0;
  Bytes cemi;
  bool operator==(const ConfigRequest&) const = default;
};
/// ERR_CEMI for a cEMI frame that cemiLooksComplete refuses.
[[nodiscard]] int writeConfigRequest(CWriter& out, const ConfigRequest& frame);
[[nodiscard]] int readConfigRequest(CReader& body, ConfigRequest& frame);

struct ConfigAck {
  std::uint8_t channel = 0;
  std::uint8_t sequence = 0;
  std::uint8_t status = ST_NO_ERROR;
  bool operator==(const ConfigAck&) const = default;
};
[[nodiscard]] int writeConfigAck(CWriter& out, const ConfigAck& frame);
[[nodiscard]] int readConfigAck(CReader& body, ConfigAck& frame);

/// The one look into a cEMI frame this library takes (the cEMI codec lives
/// elsewhere): false for an empty frame, and for a property service
/// (message codes F5 to FC) shorter than its 7-byte header, or a function
/// property service (F8 to FA) shorter than its 5 bytes.
bool cemiLooksComplete(std::span<const std::uint8_t> cemi);

}  // namespace knxip
