/// Text forms of KNXnet/IP values and frames for logs and tests: one line
/// per frame, every field named, nothing formatted beyond what is asked for.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "KnxipFrames.h"

namespace knxip {

/// "127.0.0.1:3671".
std::string endpointText(const Endpoint& endpoint);
/// "1.1.1" (area.line.device).
std::string knxAddressText(std::uint16_t address);
/// The service's short name ("ConnectReq"), or "Service 0x1234".
std::string serviceText(std::uint16_t service);
/// One line describing a whole datagram, e.g.
/// "DevCfgReq ch=21 seq=0 cemi=fc000b01341001"; a frame that does not read
/// gives its service and the reader's error text ("ConnectRes error: frame
/// ends inside a field"), a bad header "bad frame: wrong protocol version".
std::string describeFrame(std::span<const std::uint8_t> datagram);

}  // namespace knxip
