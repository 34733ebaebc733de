#include "KnxipFrames.h"

#include <algorithm>

namespace knxip {

namespace {

// Readers stop at the first failing step and pass its code on.
#define KNXIP_TRY(expr)           \
  do {                            \
    if (int rc_ = (expr); rc_ != 0) \
      return rc_;                 \
  } while (false)

int expectEnd(const CReader& body) { return body.remaining() == 0 ? 0 : ERR_TRAILING; }

// Reads one structure's length byte and bounds the structure: `part` covers
// the length - 1 bytes after it. ERR_STRUCT_LENGTH below `minimum`.
int openStruct(CReader& in, std::uint8_t minimum, std::uint8_t& length, CReader& part) {
  KNXIP_TRY(in.u8(length));
  if (length < minimum) return ERR_STRUCT_LENGTH;
  return in.sub(length - 1u, part);
}

int readDeviceInfo(CReader& in, DeviceInfo& info) {
  KNXIP_TRY(in.u8(info.medium));
  KNXIP_TRY(in.u8(info.status));
  KNXIP_TRY(in.u16(info.knxAddress));
  KNXIP_TRY(in.u16(info.projectId));
  KNXIP_TRY(in.bytes(info.serial));
  KNXIP_TRY(in.u32(info.multicast));
  KNXIP_TRY(in.bytes(info.mac));
  std::array<std::uint8_t, DEVICE_NAME_LENGTH> name{};
  KNXIP_TRY(in.bytes(name));
  const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
  info.name.assign(name.begin(), end);
  return 0;
}

int writeDeviceInfo(CWriter& out, const DeviceInfo& info) {
  if (info.name.size() > DEVICE_NAME_LENGTH) return ERR_VALUE;
  KNXIP_TRY(out.u8(DIB_DEVICE_INFO_LENGTH));
  KNXIP_TRY(out.u8(DIB_DEVICE_INFO));
  KNXIP_TRY(out.u8(info.medium));
  KNXIP_TRY(out.u8(info.status));
  KNXIP_TRY(out.u16(info.knxAddress));
  KNXIP_TRY(out.u16(info.projectId));
  KNXIP_TRY(out.bytes(info.serial));
  KNXIP_TRY(out.u32(info.multicast));
  KNXIP_TRY(out.bytes(info.mac));
  std::array<std::uint8_t, DEVICE_NAME_LENGTH> name{};
  std::copy(info.name.begin(), info.name.end(), name.begin());
  return out.bytes(name);
}

int readIpConfig(CReader& in, IpConfig& c) {
  KNXIP_TRY(in.u32(c.address));
  KNXIP_TRY(in.u32(c.mask));
  KNXIP_TRY(in.u32(c.gateway));
  KNXIP_TRY(in.u8(c.capabilities));
  return in.u8(c.method);
}

int readIpCurConfig(CReader& in, IpCurConfig& c) {
  KNXIP_TRY(in.u32(c.address));
  KNXIP_TRY(in.u32(c.mask));
  KNXIP_TRY(in.u32(c.gateway));
  KNXIP_TRY(in.u32(c.dhcpServer));
  KNXIP_TRY(in.u8(c.method));
  return in.skip(1);  // reserved
}

// Maximum pairs or addresses in one DIB: (255 - 2) / 2.
constexpr std::size_t kMaxDibItems = 126;

// The DIB types a device described by `dibs` can give.
bool canGiveDib(const Dibs& dibs, std::uint8_t type) {
  switch (type) {
    case DIB_DEVICE_INFO: return dibs.device.has_value();
    case DIB_SUPP_SVC: return dibs.families.has_value();
    case DIB_IP_CONFIG: return dibs.ipConfig.has_value();
    case DIB_IP_CUR_CONFIG: return dibs.ipCurrent.has_value();
    case DIB_KNX_ADDRESSES: return dibs.knxAddresses.has_value();
    default: return false;
  }
}

}  // namespace

// ---- header -------------------------------------------------------------

int openFrame(std::span<const std::uint8_t> datagram, Header& header, CReader& body) {
  CReader in(datagram);
  std::uint8_t length = 0, version = 0;
  KNXIP_TRY(in.u8(length));
  KNXIP_TRY(in.u8(version));
  KNXIP_TRY(in.u16(header.service));
  KNXIP_TRY(in.u16(header.totalLength));
  if (length != HDR_LENGTH) return ERR_HEADER_LENGTH;
  if (version != HDR_VERSION) return ERR_VERSION;
  if (header.totalLength != datagram.size()) return ERR_TOTAL_LENGTH;
  return in.sub(in.remaining(), body);
}

int beginFrame(CWriter& out, std::uint16_t service) {
  KNXIP_TRY(out.u8(HDR_LENGTH));
  KNXIP_TRY(out.u8(HDR_VERSION));
  KNXIP_TRY(out.u16(service));
  return out.u16(HDR_LENGTH);
}

int finishFrame(CWriter& out, std::size_t headerAt) {
  const std::size_t total = out.size() - headerAt;
  if (total > 0xFFFF) return ERR_SPACE;
  return out.patchU16(headerAt + 4, static_cast<std::uint16_t>(total));
}

// ---- common structures --------------------------------------------------

int readHpai(CReader& in, Hpai& hpai) {
  std::uint8_t length = 0;
  CReader part(std::span<const std::uint8_t>{});
  KNXIP_TRY(openStruct(in, 1, length, part));
  if (length != HPAI_LENGTH) return ERR_STRUCT_LENGTH;
  KNXIP_TRY(part.u8(hpai.protocol));
  KNXIP_TRY(part.u32(hpai.endpoint.address));
  KNXIP_TRY(part.u16(hpai.endpoint.port));
  if (hpai.protocol != HP_IPV4_UDP && hpai.protocol != HP_IPV4_TCP) return ERR_HOST_PROTOCOL;
  if (hpai.protocol == HP_IPV4_TCP && !hpai.endpoint.isNat()) return ERR_HOST_PROTOCOL;
  return 0;
}

int writeHpai(CWriter& out, const Hpai& hpai) {
  KNXIP_TRY(out.u8(HPAI_LENGTH));
  KNXIP_TRY(out.u8(hpai.protocol));
  KNXIP_TRY(out.u32(hpai.endpoint.address));
  return out.u16(hpai.endpoint.port);
}

int readConnectionInfo(CReader& in, ConnectionInfo& info) {
  std::uint8_t length = 0;
  CReader part(std::span<const std::uint8_t>{});
  KNXIP_TRY(openStruct(in, 2, length, part));
  KNXIP_TRY(part.u8(info.type));
  info.data.resize(part.remaining());
  return part.bytes(info.data);
}

int writeConnectionInfo(CWriter& out, const ConnectionInfo& info) {
  if (info.data.size() > 0xFF - 2) return ERR_VALUE;
  KNXIP_TRY(out.u8(static_cast<std::uint8_t>(2 + info.data.size())));
  KNXIP_TRY(out.u8(info.type));
  return out.bytes(info.data);
}

int readConnHeader(CReader& in, ConnHeader& header) {
  std::uint8_t length = 0;
  CReader part(std::span<const std::uint8_t>{});
  KNXIP_TRY(openStruct(in, 1, length, part));
  if (length != CONNHDR_LENGTH) return ERR_STRUCT_LENGTH;
  KNXIP_TRY(part.u8(header.channel));
  KNXIP_TRY(part.u8(header.sequence));
  return part.u8(header.status);
}

int writeConnHeader(CWriter& out, const ConnHeader& header) {
  KNXIP_TRY(out.u8(CONNHDR_LENGTH));
  KNXIP_TRY(out.u8(header.channel));
  KNXIP_TRY(out.u8(header.sequence));
  return out.u8(header.status);
}

// ---- DIBs ---------------------------------------------------------------

int readDibs(CReader& in, Dibs& dibs, bool requireCore) {
  dibs = Dibs{};
  while (in.remaining() > 0) {
    std::uint8_t length = 0, type = 0;
    CReader part(std::span<const std::uint8_t>{});
    KNXIP_TRY(openStruct(in, 2, length, part));
    KNXIP_TRY(part.u8(type));
    switch (type) {
      case DIB_DEVICE_INFO: {
        if (length != DIB_DEVICE_INFO_LENGTH) return ERR_STRUCT_LENGTH;
        DeviceInfo info;
        KNXIP_TRY(readDeviceInfo(part, info));
        if (!dibs.device) dibs.device = info;
        break;
      }
      case DIB_SUPP_SVC: {
        if (length % 2 != 0) return ERR_STRUCT_LENGTH;
        std::vector<ServiceFamily> families;
        while (part.remaining() > 0) {
          ServiceFamily f;
          KNXIP_TRY(part.u8(f.id));
          KNXIP_TRY(part.u8(f.version));
          families.push_back(f);
        }
        if (!dibs.families) dibs.families = std::move(families);
        break;
      }
      case DIB_IP_CONFIG: {
        if (length != DIB_IP_CONFIG_LENGTH) return ERR_STRUCT_LENGTH;
        IpConfig c;
        KNXIP_TRY(readIpConfig(part, c));
        if (!dibs.ipConfig) dibs.ipConfig = c;
        break;
      }
      case DIB_IP_CUR_CONFIG: {
        if (length != DIB_IP_CUR_CONFIG_LENGTH) return ERR_STRUCT_LENGTH;
        IpCurConfig c;
        KNXIP_TRY(readIpCurConfig(part, c));
        if (!dibs.ipCurrent) dibs.ipCurrent = c;
        break;
      }
      case DIB_KNX_ADDRESSES: {
        if (length % 2 != 0) return ERR_STRUCT_LENGTH;
        std::vector<std::uint16_t> addresses;
        while (part.remaining() > 0) {
          std::uint16_t a = 0;
          KNXIP_TRY(part.u16(a));
          addresses.push_back(a);
        }
        if (!dibs.knxAddresses) dibs.knxAddresses = std::move(addresses);
        break;
      }
      default:
        break;  // skipped: `part` bounded it
    }
  }
  if (requireCore && (!dibs.device || !dibs.families)) return ERR_DIB_MISSING;
  return 0;
}

int writeDibs(CWriter& out, const Dibs& dibs) {
  if (dibs.device) KNXIP_TRY(writeDeviceInfo(out, *dibs.device));
  if (dibs.families) {
    if (dibs.families->size() > kMaxDibItems) return ERR_VALUE;
    KNXIP_TRY(out.u8(static_cast<std::uint8_t>(2 + 2 * dibs.families->size())));
    KNXIP_TRY(out.u8(DIB_SUPP_SVC));
    for (const ServiceFamily& f : *dibs.families) {
      KNXIP_TRY(out.u8(f.id));
      KNXIP_TRY(out.u8(f.version));
    }
  }
  if (dibs.ipConfig) {
    const IpConfig& c = *dibs.ipConfig;
    KNXIP_TRY(out.u8(DIB_IP_CONFIG_LENGTH));
    KNXIP_TRY(out.u8(DIB_IP_CONFIG));
    KNXIP_TRY(out.u32(c.address));
    KNXIP_TRY(out.u32(c.mask));
    KNXIP_TRY(out.u32(c.gateway));
    KNXIP_TRY(out.u8(c.capabilities));
    KNXIP_TRY(out.u8(c.method));
  }
  if (dibs.ipCurrent) {
    const IpCurConfig& c = *dibs.ipCurrent;
    KNXIP_TRY(out.u8(DIB_IP_CUR_CONFIG_LENGTH));
    KNXIP_TRY(out.u8(DIB_IP_CUR_CONFIG));
    KNXIP_TRY(out.u32(c.address));
    KNXIP_TRY(out.u32(c.mask));
    KNXIP_TRY(out.u32(c.gateway));
    KNXIP_TRY(out.u32(c.dhcpServer));
    KNXIP_TRY(out.u8(c.method));
    KNXIP_TRY(out.u8(0));
  }
  if (dibs.knxAddresses) {
    if (dibs.knxAddresses->size() > kMaxDibItems) return ERR_VALUE;
    KNXIP_TRY(out.u8(static_cast<std::uint8_t>(2 + 2 * dibs.knxAddresses->size())));
    KNXIP_TRY(out.u8(DIB_KNX_ADDRESSES));
    for (std::uint16_t a : *dibs.knxAddresses) KNXIP_TRY(out.u16(a));
  }
  return 0;
}

// ---- search ------------------------------------------------------------

int writeSearchRequest(CWriter& out, const SearchRequest& frame) {
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, SVC_SEARCH_REQ));
  KNXIP_TRY(writeHpai(out, frame.discovery));
  return finishFrame(out, at);
}

int readSearchRequest(CReader& body, SearchRequest& frame) {
  KNXIP_TRY(readHpai(body, frame.discovery));
  return expectEnd(body);
}

int writeSearchRequestExt(CWriter& out, const SearchRequestExt& frame) {
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, SVC_SEARCH_REQ_EXT));
  KNXIP_TRY(writeHpai(out, frame.discovery));
  for (const Srp& p : frame.parameters) {
    if (p.data.size() > 0xFF - 2 || (p.type & SRP_MANDATORY) != 0) return ERR_VALUE;
    KNXIP_TRY(out.u8(static_cast<std::uint8_t>(2 + p.data.size())));
    KNXIP_TRY(out.u8(static_cast<std::uint8_t>(p.type | (p.mandatory ? SRP_MANDATORY : 0))));
    KNXIP_TRY(out.bytes(p.data));
  }
  return finishFrame(out, at);
}

int readSearchRequestExt(CReader& body, SearchRequestExt& frame) {
  KNXIP_TRY(readHpai(body, frame.discovery));
  frame.parameters.clear();
  while (body.remaining() > 0) {
    std::uint8_t length = 0, type = 0;
    CReader part(std::span<const std::uint8_t>{});
    KNXIP_TRY(openStruct(body, 2, length, part));
    KNXIP_TRY(part.u8(type));
    Srp p;
    p.mandatory = (type & SRP_MANDATORY) != 0;
    p.type = type & SRP_TYPE_MASK;
    p.data.resize(part.remaining());
    KNXIP_TRY(part.bytes(p.data));
    frame.parameters.push_back(std::move(p));
  }
  return 0;
}

int writeSearchResponse(CWriter& out, const SearchResponse& frame, std::uint16_t service) {
  if (service != SVC_SEARCH_RES && service != SVC_SEARCH_RES_EXT) return ERR_SERVICE;
  if (!frame.dibs.device || !frame.dibs.families) return ERR_DIB_MISSING;
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, service));
  KNXIP_TRY(writeHpai(out, frame.control));
  KNXIP_TRY(writeDibs(out, frame.dibs));
  return finishFrame(out, at);
}

int readSearchResponse(CReader& body, SearchResponse& frame) {
  KNXIP_TRY(readHpai(body, frame.control));
  return readDibs(body, frame.dibs, true);
}

bool satisfiesMandatory(const std::vector<Srp>& parameters, const Dibs& device) {
  for (const Srp& p : parameters) {
    if (!p.mandatory) continue;
    switch (p.type) {
      case SRP_PROG_MODE:
        if (!device.device || (device.device->status & DEVSTATUS_PROG_MODE) == 0) return false;
        break;
      case SRP_MAC:
        if (!device.device || p.data.size() != device.device->mac.size() ||
            !std::equal(p.data.begin(), p.data.end(), device.device->mac.begin()))
          return false;
        break;
      case SRP_SERVICE: {
        if (p.data.size() != 2 || !device.families) return false;
        const auto& f = *device.families;
        if (std::none_of(f.begin(), f.end(),
                         [&](const ServiceFamily& s) { return s.id == p.data[0] && s.version >= p.data[1]; }))
          return false;
        break;
      }
      case SRP_DIBS:
        for (std::uint8_t type : p.data) {
          if (type != 0 && !canGiveDib(device, type)) return false;  // 0 pads to even length
        }
        break;
      default:
        return false;
    }
  }
  return true;
}

// ---- description -------------------------------------------------------

int writeDescriptionRequest(CWriter& out, const DescriptionRequest& frame) {
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, SVC_DESCRIPTION_REQ));
  KNXIP_TRY(writeHpai(out, frame.control));
  return finishFrame(out, at);
}

int readDescriptionRequest(CReader& body, DescriptionRequest& frame) {
  KNXIP_TRY(readHpai(body, frame.control));
  return expectEnd(body);
}

int writeDescriptionResponse(CWriter& out, const DescriptionResponse& frame) {
  if (!frame.dibs.device || !frame.dibs.families) return ERR_DIB_MISSING;
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, SVC_DESCRIPTION_RES));
  KNXIP_TRY(writeDibs(out, frame.dibs));
  return finishFrame(out, at);
}

int readDescriptionResponse(CReader& body, DescriptionResponse& frame) {
  return readDibs(body, frame.dibs, true);
}

// ---- connections --------------------------------------------------------

int writeConnectRequest(CWriter& out, const ConnectRequest& frame) {
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, SVC_CONNECT_REQ));
  KNXIP_TRY(writeHpai(out, frame.control));
  KNXIP_TRY(writeHpai(out, frame.data));
  KNXIP_TRY(writeConnectionInfo(out, frame.cri));
  return finishFrame(out, at);
}

int readConnectRequest(CReader& body, ConnectRequest& frame) {
  KNXIP_TRY(readHpai(body, frame.control));
  KNXIP_TRY(readHpai(body, frame.data));
  KNXIP_TRY(readConnectionInfo(body, frame.cri));
  return expectEnd(body);
}

int writeConnectResponse(CWriter& out, const ConnectResponse& frame) {
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, SVC_CONNECT_RES));
  KNXIP_TRY(out.u8(frame.channel));
  KNXIP_TRY(out.u8(frame.status));
  if (frame.status == ST_NO_ERROR) {
    KNXIP_TRY(writeHpai(out, frame.data));
    KNXIP_TRY(writeConnectionInfo(out, frame.crd));
  }
  return finishFrame(out, at);
}

int readConnectResponse(CReader& body, ConnectResponse& frame) {
  KNXIP_TRY(body.u8(frame.channel));
  KNXIP_TRY(body.u8(frame.status));
  frame.data = Hpai{};
  frame.crd = ConnectionInfo{};
  if (frame.status != ST_NO_ERROR) return body.skip(body.remaining());
  KNXIP_TRY(readHpai(body, frame.data));
  KNXIP_TRY(readConnectionInfo(body, frame.crd));
  return expectEnd(body);
}

int writeChannelRequest(CWriter& out, std::uint16_t service, const ChannelRequest& frame) {
  if (service != SVC_CONNSTATE_REQ && service != SVC_DISCONNECT_REQ) return ERR_SERVICE;
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, service));
  KNXIP_TRY(out.u8(frame.channel));
  KNXIP_TRY(out.u8(0));
  KNXIP_TRY(writeHpai(out, frame.control));
  return finishFrame(out, at);
}

int readChannelRequest(CReader& body, ChannelRequest& frame) {
  KNXIP_TRY(body.u8(frame.channel));
  KNXIP_TRY(body.skip(1));  // reserved
  KNXIP_TRY(readHpai(body, frame.control));
  return expectEnd(body);
}

int writeChannelResponse(CWriter& out, std::uint16_t service, const ChannelResponse& frame) {
  if (service != SVC_CONNSTATE_RES && service != SVC_DISCONNECT_RES) return ERR_SERVICE;
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, service));
  KNXIP_TRY(out.u8(frame.channel));
  KNXIP_TRY(out.u8(frame.status));
  return finishFrame(out, at);
}

int readChannelResponse(CReader& body, ChannelResponse& frame) {
  KNXIP_TRY(body.u8(frame.channel));
  KNXIP_TRY(body.u8(frame.status));
  return expectEnd(body);
}

// ---- device management --------------------------------------------------

bool cemiLooksComplete(std::span<const std::uint8_t> cemi) {
  if (cemi.empty()) return false;
  const std::uint8_t code = cemi[0];
  if (code >= 0xF8 && code <= 0xFA) return cemi.size() >= 5;  // function property services
  if (code >= 0xF5 && code <= 0xFC) return cemi.size() >= 7;  // property services
  return true;
}

int writeConfigRequest(CWriter& out, const ConfigRequest& frame) {
  if (!cemiLooksComplete(frame.cemi)) return ERR_CEMI;
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, SVC_DEVCFG_REQ));
  KNXIP_TRY(writeConnHeader(out, ConnHeader{frame.channel, frame.sequence, 0}));
  KNXIP_TRY(out.bytes(frame.cemi));
  return finishFrame(out, at);
}

int readConfigRequest(CReader& body, ConfigRequest& frame) {
  ConnHeader header;
  KNXIP_TRY(readConnHeader(body, header));
  frame.channel = header.channel;
  frame.sequence = header.sequence;
  std::span<const std::uint8_t> cemi;
  KNXIP_TRY(body.view(body.remaining(), cemi));
  if (!cemiLooksComplete(cemi)) return ERR_CEMI;
  frame.cemi.assign(cemi.begin(), cemi.end());
  return 0;
}

int writeConfigAck(CWriter& out, const ConfigAck& frame) {
  const std::size_t at = out.size();
  KNXIP_TRY(beginFrame(out, SVC_DEVCFG_ACK));
  KNXIP_TRY(writeConnHeader(out, ConnHeader{frame.channel, frame.sequence, frame.status}));
  return finishFrame(out, at);
}

int readConfigAck(CReader& body, ConfigAck& frame) {
  ConnHeader header;
  KNXIP_TRY(readConnHeader(body, header));
  frame = ConfigAck{header.channel, header.sequence, header.status};
  return expectEnd(body);
}

#undef KNXIP_TRY

}  // namespace knxip
