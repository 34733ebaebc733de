#include "KnxipText.h"

#include <initializer_list>
#include <string_view>

namespace knxip {

namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Joins the parts by appending them to one string.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::string hex8(std::uint8_t v) { return hex(std::span<const std::uint8_t>(&v, 1)); }

std::string hex16(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  return hex(b);
}

std::string ipText(std::uint32_t a) {
  return cat({std::to_string(a >> 24), ".", std::to_string((a >> 16) & 0xFF), ".", std::to_string((a >> 8) & 0xFF), ".",
              std::to_string(a & 0xFF)});
}

std::string hpaiText(const Hpai& h) {
  return cat({h.protocol == HP_IPV4_UDP ? "udp " : "tcp ", endpointText(h.endpoint)});
}

std::string infoText(const ConnectionInfo& c) {
  if (c.data.empty()) return cat({"type=", hex8(c.type)});
  return cat({"type=", hex8(c.type), " data=", hex(c.data)});
}

std::string dibsText(const Dibs& d) {
  std::string out;
  if (d.device) {
    const DeviceInfo& i = *d.device;
    out += cat({" | device medium=", hex8(i.medium), " status=", hex8(i.status), " ia=", knxAddressText(i.knxAddress),
                " project=", hex16(i.projectId), " serial=", hex(i.serial), " mcast=", ipText(i.multicast),
                " mac=", hex(i.mac), " name=\"", i.name, "\""});
  }
  if (d.families) {
    out += " | families";
    for (const ServiceFamily& f : *d.families) out += cat({" ", hex8(f.id), "v", std::to_string(f.version)});
  }
  if (d.ipConfig) {
    const IpConfig& c = *d.ipConfig;
    out += cat({" | ip ", ipText(c.address), "/", ipText(c.mask), " gw=", ipText(c.gateway), " caps=",
                hex8(c.capabilities), " method=", hex8(c.method)});
  }
  if (d.ipCurrent) {
    const IpCurConfig& c = *d.ipCurrent;
    out += cat({" | current ip ", ipText(c.address), "/", ipText(c.mask), " gw=", ipText(c.gateway), " dhcp=",
                ipText(c.dhcpServer), " method=", hex8(c.method)});
  }
  if (d.knxAddresses) {
    out += " | addresses";
    for (std::uint16_t a : *d.knxAddresses) out += cat({" ", knxAddressText(a)});
  }
  return out;
}

// Reads the body with `read` into a record of type T and renders it with
// `render`, or renders the reader's error.
template <typename T, typename Read, typename Render>
std::string bodyText(const std::string& name, CReader& body, Read&& read, Render&& render) {
  T frame{};
  if (int rc = read(body, frame); rc != 0) return cat({name, " error: ", errorText(rc)});
  return name + render(frame);
}

}  // namespace

std::string endpointText(const Endpoint& e) { return cat({ipText(e.address), ":", std::to_string(e.port)}); }

std::string knxAddressText(std::uint16_t a) {
  return cat({std::to_string(a >> 12), ".", std::to_string((a >> 8) & 0x0F), ".", std::to_string(a & 0xFF)});
}

std::string serviceText(std::uint16_t service) {
  switch (service) {
    case SVC_SEARCH_REQ: return "SearchReq";
    case SVC_SEARCH_RES: return "SearchRes";
    case SVC_DESCRIPTION_REQ: return "DescriptionReq";
    case SVC_DESCRIPTION_RES: return "DescriptionRes";
    case SVC_CONNECT_REQ: return "ConnectReq";
    case SVC_CONNECT_RES: return "ConnectRes";
    case SVC_CONNSTATE_REQ: return "ConnStateReq";
    case SVC_CONNSTATE_RES: return "ConnStateRes";
    case SVC_DISCONNECT_REQ: return "DisconnectReq";
    case SVC_DISCONNECT_RES: return "DisconnectRes";
    case SVC_SEARCH_REQ_EXT: return "SearchReqExt";
    case SVC_SEARCH_RES_EXT: return "SearchResExt";
    case SVC_DEVCFG_REQ: return "DevCfgReq";
    case SVC_DEVCFG_ACK: return "DevCfgAck";
    default: return cat({"Service 0x", hex16(service)});
  }
}

std::string describeFrame(std::span<const std::uint8_t> datagram) {
  Header header;
  CReader body(std::span<const std::uint8_t>{});
  if (int rc = openFrame(datagram, header, body); rc != 0) return cat({"bad frame: ", errorText(rc)});
  const std::string name = serviceText(header.service);
  switch (header.service) {
    case SVC_SEARCH_REQ:
      return bodyText<SearchRequest>(name, body, readSearchRequest,
                                     [](const SearchRequest& f) {
                                       std::string out = " ";
                                       out += hpaiText(f.discovery);
                                       return out;
                                     });
    case SVC_SEARCH_REQ_EXT:
      return bodyText<SearchRequestExt>(name, body, readSearchRequestExt, [](const SearchRequestExt& f) {
        std::string out = " ";
        out += hpaiText(f.discovery);
        for (const Srp& p : f.parameters) {
          out += " srp";
          if (p.mandatory) out += "!";
          out += "=";
          out += hex8(p.type);
          if (!p.data.empty()) {
            out += ":";
            out += hex(p.data);
          }
        }
        return out;
      });
    case SVC_SEARCH_RES:
    case SVC_SEARCH_RES_EXT:
      return bodyText<SearchResponse>(name, body, readSearchResponse, [](const SearchResponse& f) {
        std::string out = " ";
        out += hpaiText(f.control);
        out += dibsText(f.dibs);
        return out;
      });
    case SVC_DESCRIPTION_REQ:
      return bodyText<DescriptionRequest>(name, body, readDescriptionRequest,
                                          [](const DescriptionRequest& f) {
                                            std::string out = " ";
                                            out += hpaiText(f.control);
                                            return out;
                                          });
    case SVC_DESCRIPTION_RES:
      return bodyText<DescriptionResponse>(name, body, readDescriptionResponse,
                                           [](const DescriptionResponse& f) { return dibsText(f.dibs); });
    case SVC_CONNECT_REQ:
      return bodyText<ConnectRequest>(name, body, readConnectRequest, [](const ConnectRequest& f) {
        return cat({" control=", hpaiText(f.control), " data=", hpaiText(f.data), " cri ", infoText(f.cri)});
      });
    case SVC_CONNECT_RES:
      return bodyText<ConnectResponse>(name, body, readConnectResponse, [](const ConnectResponse& f) {
        std::string out = cat({" ch=", hex8(f.channel), " ", statusText(f.status)});
        if (f.status == ST_NO_ERROR) out += cat({" data=", hpaiText(f.data), " crd ", infoText(f.crd)});
        return out;
      });
    case SVC_CONNSTATE_REQ:
    case SVC_DISCONNECT_REQ:
      return bodyText<ChannelRequest>(name, body, readChannelRequest, [](const ChannelRequest& f) {
        return cat({" ch=", hex8(f.channel), " control=", hpaiText(f.control)});
      });
    case SVC_CONNSTATE_RES:
    case SVC_DISCONNECT_RES:
      return bodyText<ChannelResponse>(name, body, readChannelResponse, [](const ChannelResponse& f) {
        return cat({" ch=", hex8(f.channel), " ", statusText(f.status)});
      });
    case SVC_DEVCFG_REQ:
      return bodyText<ConfigRequest>(name, body, readConfigRequest, [](const ConfigRequest& f) {
        return cat({" ch=", hex8(f.channel), " seq=", std::to_string(f.sequence), " cemi=", hex(f.cemi)});
      });
    case SVC_DEVCFG_ACK:
      return bodyText<ConfigAck>(name, body, readConfigAck, [](const ConfigAck& f) {
        return cat({" ch=", hex8(f.channel), " seq=", std::to_string(f.sequence), " ", statusText(f.status)});
      });
    default:
      return cat({name, " length=", std::to_string(header.totalLength)});
  }
}

}  // namespace knxip
