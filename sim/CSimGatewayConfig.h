/// What a virtual gateway is made of before it runs: its endpoint, its
/// property store (identity, network settings, limits and configuration all
/// live in properties) and its fault switches. Plus the builders of the
/// property table of this device family and of the built-in default gateway.
#pragma once

#include <cstdint>
#include <string>

#include "CSimPropertyStore.h"
#include "SimCemi.h"

namespace sim {

// Interface object types of the device family.
constexpr std::uint16_t OBJ_DEVICE = 0;          // KNX device object
constexpr std::uint16_t OBJ_ADDRESS_TABLE = 1;   // group address table
constexpr std::uint16_t OBJ_ASSOC_TABLE = 2;     // association table
constexpr std::uint16_t OBJ_KNXNETIP = 11;       // KNXnet/IP parameters
constexpr std::uint16_t OBJ_OBJECTS = 50001;     // communication objects
constexpr std::uint16_t OBJ_TIME = 50002;        // time settings
constexpr std::uint16_t OBJ_LOGIC = 50003;       // logic modules
constexpr std::uint16_t OBJ_SCHEDULER = 50004;   // scheduler, calendar, scenes, events
constexpr std::uint16_t OBJ_ROUTE = 50005;       // route (group filter) table

// Property identifiers used by the simulator itself (the rest are in the
// table built by makeFamilyProperties).
constexpr std::uint8_t PID_SERIAL = 11;          // OBJ_DEVICE: 6-byte serial number
constexpr std::uint8_t PID_FIRMWARE = 201;       // OBJ_DEVICE: major, minor, build (16 bits)
constexpr std::uint8_t PID_TABLE = 201;          // OBJ_ADDRESS_TABLE / OBJ_ASSOC_TABLE / OBJ_ROUTE
constexpr std::uint8_t PID_KNX_ADDRESS = 52;     // OBJ_KNXNETIP: individual address
constexpr std::uint8_t PID_IP_ADDRESS = 57;      // OBJ_KNXNETIP: current IP address
constexpr std::uint8_t PID_SUBNET_MASK = 58;     // OBJ_KNXNETIP
constexpr std::uint8_t PID_DEFAULT_GATEWAY = 59; // OBJ_KNXNETIP
constexpr std::uint8_t PID_DHCP_SERVER = 63;     // OBJ_KNXNETIP
constexpr std::uint8_t PID_MAC_ADDRESS = 64;     // OBJ_KNXNETIP
constexpr std::uint8_t PID_SETUP_MULTICAST = 65; // OBJ_KNXNETIP
constexpr std::uint8_t PID_ROUTING_MULTICAST = 66;  // OBJ_KNXNETIP
constexpr std::uint8_t PID_LABELS = 52;          // OBJ_OBJECTS: 10-byte label halves
constexpr std::uint8_t PID_TYPES = 53;           // OBJ_OBJECTS: one type byte per object
constexpr std::uint8_t PID_MODULES = 51;         // OBJ_LOGIC: 10-byte module records
constexpr std::uint8_t PID_MAX_MODULES = 53;     // OBJ_LOGIC: limit
constexpr std::uint8_t PID_MAX_VARIABLES = 54;   // OBJ_LOGIC: limit
constexpr std::uint8_t PID_DOWNLOAD_MARKER = 52; // OBJ_SCHEDULER: 1 while a download runs
constexpr std::uint8_t PID_STAMP = 53;           // OBJ_SCHEDULER: time of the last download
constexpr std::uint8_t PID_SCHEDULES = 60;       // OBJ_SCHEDULER
constexpr std::uint8_t PID_CALENDAR_1 = 62;      // OBJ_SCHEDULER: first calendar halves
constexpr std::uint8_t PID_CALENDAR_2 = 63;      // OBJ_SCHEDULER: second calendar halves
constexpr std::uint8_t PID_EVENTS = 69;          // OBJ_SCHEDULER
constexpr std::uint8_t PID_SCENES = 70;          // OBJ_SCHEDULER
constexpr std::uint8_t PID_MAX_SCHEDULES = 201;  // OBJ_SCHEDULER: limit
constexpr std::uint8_t PID_MAX_EVENTS = 202;     // OBJ_SCHEDULER: limit
constexpr std::uint8_t PID_MAX_SCENES = 203;     // OBJ_SCHEDULER: limit
constexpr std::uint8_t PID_PERIOD_LABELS = 205;  // OBJ_SCHEDULER
constexpr std::uint8_t PID_ASTRO = 206;          // OBJ_SCHEDULER
constexpr std::uint8_t PID_LOCATION = 207;       // OBJ_SCHEDULER
constexpr std::uint8_t PID_MAX_CALENDAR = 208;   // OBJ_SCHEDULER: limit

/// Fault switches of one gateway. The defaults mean "behave".
struct CSimFaults {
  enum class Open { Answer, Never, Refuse };
  Open open = Open::Answer;          // Never: no answer to DM_OPEN_REQ; Refuse: DM_OPEN_RES with refuseResult
  std::int32_t refuseResult = 1;     // result carried by a refused open
  std::int32_t ackResult = 0;        // non-zero: every DM_CONFIG_ACK carries it and the device answers nothing
  bool negative = false;             // answer one property with a negative response
  std::uint16_t negativeObject = 0;  //   its object type
  std::uint8_t negativePid = 0;      //   its property identifier
  std::uint8_t negativeCode = CEMI_ERR_VOID_PROPERTY;  // the error code sent
  std::uint32_t dropAfter = 0;       // k > 0: after answering the k-th request of a device session, drop it
  bool silent = false;               // the server acknowledges, the device never answers
  std::uint32_t delayMs = 0;         // every answer of the gateway goes out this much later
  bool operator==(const CSimFaults&) const = default;
};

/// Limits of a gateway: they are the values of its limit properties and the
/// maximum element counts of the matching arrays.
struct CSimLimits {
  std::uint16_t objects = 100;
  std::uint16_t variables = 30;
  std::uint16_t schedules = 100;
  std::uint16_t events = 30;
  std::uint16_t scenes = 200;
  std::uint16_t modules = 30;
  std::uint16_t calendar = 50;
  std::uint16_t groupAddresses = 255;  // address and association table entries
};

/// Everything a gateway starts from.
struct CSimGatewayConfig {
  std::string name = "gateway";
  std::string ip = "192.168.1.10";   // the address that DM_OPEN_REQ names, dotted
  std::uint16_t port = 3671;         // the port that DM_OPEN_REQ names
  std::uint16_t projectId = 0;       // reported by discovery
  std::uint8_t medium = 0x02;        // KNX medium reported by discovery (TP1)
  CSimPropertyStore properties;
  CSimFaults faults;
};

/// Declares every property of the family with its element size, maximum
/// count and read-only flag; the identity and limit properties get zero or
/// limit values, the arrays are empty, single-element settings hold zeros.
CSimPropertyStore makeFamilyProperties(const CSimLimits& limits);

/// Sets the limit properties and the maximum counts of their arrays.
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
