// Whole frames for the fake server, built with the library's writers.
#pragma once

#include <algorithm>
#include <chrono>

#include "CZentClient.h"
#include "DeviceManagementFrames.h"
#include "DiscoveryFrames.h"
#include "TestWait.h"
#include "ZentTestUtil.h"

namespace zenttest {

inline Bytes openRes(std::uint16_t service, std::uint32_t id, std::int32_t result, std::uint32_t channel,
                     std::uint8_t status = 1) {
  return bytesOf([&](tovik::CStc& o) { return tovik::writeOpenRes(o, service, {id, result, channel, status}); });
}
inline Bytes channelFrame(std::uint16_t service, std::uint32_t channel) {
  return bytesOf([&](tovik::CStc& o) { return tovik::writeChannelFrame(o, service, channel); });
}
inline Bytes configInd(std::uint32_t channel, const Bytes& data) {
  return bytesOf([&](tovik::CStc& o) { return tovik::writeDmConfigInd(o, {channel, data}); });
}
inline Bytes configAck(std::uint32_t id, std::int32_t result) {
  return bytesOf([&](tovik::CStc& o) { return tovik::writeDmConfigAck(o, {id, result}); });
}
inline Bytes deviceFound(std::uint32_t channel, std::uint32_t handle) {
  return bytesOf([&](tovik::CStc& o) { return tovik::writeDiscDeviceFound(o, {channel, handle}); });
}
inline Bytes infoRes(std::uint32_t id, std::int32_t result, const std::vector<tovik::CVTListEntry>& values) {
  return bytesOf([&](tovik::CStc& o) { return tovik::writeDiscInfoRes(o, {id, result, values}); });
}
inline Bytes rawFrame(std::uint16_t service, const Bytes& body) {
  Bytes out(4 + body.size());
  out[0] = static_cast<std::uint8_t>(body.size() >> 8);
  out[1] = static_cast<std::uint8_t>(body.size());
  out[2] = static_cast<std::uint8_t>(service >> 8);
  out[3] = static_cast<std::uint8_t>(service);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

// The first u32 of a body (item id or channel id).
inline std::uint32_t firstU32(const Bytes& body) {
  return body.size() < 4 ? 0 : (std::uint32_t{body[0]} << 24) | (body[1] << 16) | (body[2] << 8) | body[3];
}

// Short time-outs and pauses for tests.
inline tovik::ZentClientOptions fastOptions(std::uint16_t buffers = 10) {
  tovik::ZentClientOptions o;
  o.connectTimeout = std::chrono::milliseconds(500);
  o.retryPauseFirst = std::chrono::milliseconds(5);
  o.retryPauseMax = std::chrono::milliseconds(40);
  o.sendBuffers = buffers;
  return o;
}

using qvtest::eventually;

}  // namespace zenttest
