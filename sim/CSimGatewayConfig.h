/// What a virtual gateway is made of before it runs: its endpoint, its
/// property store (identity, network settings, limits and configuration all
/// live in properties) and its fault switches. Plus the builders of a store
/// of the device family (CEMIDeviceFamily.h) and of the built-in default
/// gateway.
#pragma once

#include <cstdint>
#include <string>

#include "CEMIDeviceFamily.h"
#include "CGatewayEndpoint.h"
#include "CSimPropertyStore.h"

namespace sim {

/// Fault switches of the simulated Zent server for one gateway: how the
/// server side answers for the device. The defaults mean "behave".
struct CSimServerFaults {
  enum class Open { Answer, Never, Refuse };
  Open open = Open::Answer;          // Never: no answer to DM_OPEN_REQ; Refuse: DM_OPEN_RES with refuseResult
  std::int32_t refuseResult = 1;     // result carried by a refused open
  std::int32_t ackResult = 0;        // non-zero: every DM_CONFIG_ACK carries it and the device sees nothing
  std::uint32_t dropAfter = 0;       // k > 0: after answering the k-th request of a device session, drop it
  std::uint32_t delayMs = 0;         // the device comes up and every answer goes out this much later
  bool operator==(const CSimServerFaults&) const = default;
};

/// Fault switches of the device itself: they hold whatever carries its
/// frames (the simulated Zent server or KNXnet/IP).
struct CSimDeviceFaults {
  bool negative = false;             // answer one property with a negative response
  cemi::PropertyKey negativeProperty{};                         //   the property
  std::uint8_t negativeCode = cemi::DEVICE_ERR_VOID_PROPERTY;  //   the error code sent
  bool silent = false;               // requests are received (and recorded), never answered
  bool operator==(const CSimDeviceFaults&) const = default;
};

/// Every fault switch of one gateway: the Zent side (CSimServerFaults, used
/// by CSimBackend), the device (CSimDeviceFaults, used by
/// CSimGateway::handleRequest) and the gateway's KNXnet/IP endpoint
/// (zentsim --knxip, used by CSimKnxip).
struct CSimFaults : CSimServerFaults, CSimDeviceFaults {
  knxip::GatewayFaults knxip;
  bool operator==(const CSimFaults&) const = default;
};

/// Limits of a gateway: they are the values of its limit properties and the
/// maximum element counts of the arrays they bound (cemi::DeviceLimit).
struct CSimLimits {
  std::uint16_t objects = 100;
  std::uint16_t variables = 30;
  std::uint16_t schedules = 100;
  std::uint16_t events = 30;
  std::uint16_t scenes = 200;
  std::uint16_t modules = 30;
  std::uint16_t calendar = 50;
  std::uint16_t groupAddresses = 255;  // address and association table entries

  /// The value of `limit`; 0 for DeviceLimit::None.
  std::uint16_t of(cemi::DeviceLimit limit) const;
};

/// Everything a gateway starts from.
struct CSimGatewayConfig {
  std::string name = "gateway";
  std::string ip = "192.168.1.10";   // the address that DM_OPEN_REQ names, dotted
  std::uint16_t port = 3671;         // the port that DM_OPEN_REQ names
  std::uint16_t projectId = 0;       // reported by discovery
  std::uint8_t medium = 0x02;        // KNX medium reported by discovery (TP1)
  std::string knxipEndpoint;         // zentsim --knxip: where the gateway listens when `ip` is not local ("" = default)
  CSimPropertyStore properties;
  CSimFaults faults;
};

/// Declares every property of the family table with its element size,
/// maximum count (fixed, or from `limits`) and read-only flag; the limit
/// properties hold `limits`, the other single-element settings zeros, the
/// route table a zero bitmap, the other arrays nothing.
CSimPropertyStore makeFamilyProperties(const CSimLimits& limits);

/// Sets the limit properties and the maximum counts of the arrays they bound.
void applyLimits(CSimPropertyStore& store, const CSimLimits& limits);

/// The built-in gateway: "sim-gateway-1" at 192.168.1.10:3671, firmware
/// 1.3.0, six labelled objects with group addresses, schedules, scenes,
/// events, a logic module, calendar entries, period labels, a whole-year astro
/// table, location and time settings, and a route table.
CSimGatewayConfig makeDefaultGateway();

/// Fills the example configuration content of makeDefaultGateway into a
/// store made by makeFamilyProperties (used by the configuration file's
/// "content = sample").
void fillSampleContent(CSimPropertyStore& store);

/// Small helpers for 16-bit big-endian values and dotted addresses.
void putU16(std::vector<std::uint8_t>& out, unsigned value);
/// Parses a dotted IPv4 address into 4 bytes; false for anything else.
bool parseDotted(const std::string& text, std::uint8_t out[4]);

}  // namespace sim
