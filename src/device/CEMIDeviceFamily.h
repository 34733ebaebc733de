/// The gateway family as one table: its interface object types, the
/// properties with their element sizes, maximum counts, read-only flags,
/// firmware gates and log names. The controller, the simulated gateways and
/// the tests all take the family from here; owns nothing.
///
/// Object types 0, 1, 2 and 11 are the KNX device, address table,
/// association table and KNXnet/IP parameter objects (property identifiers
/// below 200 are KNX standard ones, 201 is the family's own); 50001 to 50005
/// are the family's own objects. Every property lives in object instance 1.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "CEMIFrame.h"

namespace cemi {

// Interface object types (frame bytes 1-2 in hex after the colon).
constexpr std::uint16_t OBJ_DEVICE = 0;             // 00 00: KNX device object
constexpr std::uint16_t OBJ_ADDRESS_TABLE = 1;      // 00 01: group address table
constexpr std::uint16_t OBJ_ASSOCIATION_TABLE = 2;  // 00 02: association table
constexpr std::uint16_t OBJ_KNXNETIP = 11;          // 00 0B: KNXnet/IP parameters
constexpr std::uint16_t OBJ_OBJECTS = 50001;        // C3 51: communication objects
constexpr std::uint16_t OBJ_TIME = 50002;           // C3 52: time settings
constexpr std::uint16_t OBJ_LOGIC = 50003;          // C3 53: logic modules
constexpr std::uint16_t OBJ_SCHEDULER = 50004;      // C3 54: scheduler, calendar, scenes, events
constexpr std::uint16_t OBJ_ROUTE = 50005;          // C3 55: route (group filter) table

// Properties; the element layout of each is in kDeviceFamily's row.
constexpr PropertyKey PROP_SERIAL_NUMBER{OBJ_DEVICE, 11};          // serial number
constexpr PropertyKey PROP_FIRMWARE{OBJ_DEVICE, 201};              // major, minor, build (16 bits, MSB first)
constexpr PropertyKey PROP_ADDRESS_TABLE{OBJ_ADDRESS_TABLE, 201};  // group addresses, 16 bits each
constexpr PropertyKey PROP_ASSOCIATION_TABLE{OBJ_ASSOCIATION_TABLE, 201};  // (address index, object number)
constexpr PropertyKey PROP_KNX_ADDRESS{OBJ_KNXNETIP, 52};          // individual address: area/line, device
constexpr PropertyKey PROP_IP_ADDRESS{OBJ_KNXNETIP, 57};           // current IP address
constexpr PropertyKey PROP_SUBNET_MASK{OBJ_KNXNETIP, 58};          // current subnet mask
constexpr PropertyKey PROP_DEFAULT_GATEWAY{OBJ_KNXNETIP, 59};      // current default gateway
constexpr PropertyKey PROP_DHCP_SERVER{OBJ_KNXNETIP, 63};          // DHCP server
constexpr PropertyKey PROP_MAC_ADDRESS{OBJ_KNXNETIP, 64};          // MAC address
constexpr PropertyKey PROP_SETUP_MULTICAST{OBJ_KNXNETIP, 65};      // system set-up multicast address
constexpr PropertyKey PROP_ROUTING_MULTICAST{OBJ_KNXNETIP, 66};    // routing multicast address
constexpr PropertyKey PROP_OBJECT_LABELS{OBJ_OBJECTS, 52};         // label halves, two per object
constexpr PropertyKey PROP_OBJECT_TYPES{OBJ_OBJECTS, 53};          // one type byte per object
constexpr PropertyKey PROP_DAYLIGHT{OBJ_TIME, 51};                 // daylight saving setting
constexpr PropertyKey PROP_TIME_SERVER{OBJ_TIME, 52};              // time server address
constexpr PropertyKey PROP_TIME_ZONE{OBJ_TIME, 53};                // time zone code, MSB first
constexpr PropertyKey PROP_TIME_INTERVAL{OBJ_TIME, 54};            // time interval, MSB first
constexpr PropertyKey PROP_TIME_UPDATE{OBJ_TIME, 55};              // time update, MSB first
constexpr PropertyKey PROP_LOGIC_MODULES{OBJ_LOGIC, 51};           // logic module records
constexpr PropertyKey PROP_MAX_MODULES{OBJ_LOGIC, 53};             // logic module limit, MSB first
constexpr PropertyKey PROP_MAX_VARIABLES{OBJ_LOGIC, 54};           // variable limit, MSB first
constexpr PropertyKey PROP_DOWNLOAD_MARKER{OBJ_SCHEDULER, 52};     // 1 while a download runs, 0 after it
constexpr PropertyKey PROP_TIME_STAMP{OBJ_SCHEDULER, 53};          // last download: year-2000, month, day, h, m, s (UTC)
constexpr PropertyKey PROP_SCHEDULES{OBJ_SCHEDULER, 60};           // schedule entry records
constexpr PropertyKey PROP_CALENDAR_FIRST{OBJ_SCHEDULER, 62};      // first halves of the calendar entries
constexpr PropertyKey PROP_CALENDAR_SECOND{OBJ_SCHEDULER, 63};     // second halves of the calendar entries
constexpr PropertyKey PROP_EVENTS{OBJ_SCHEDULER, 69};              // event records
constexpr PropertyKey PROP_SCENES{OBJ_SCHEDULER, 70};              // scene part records
constexpr PropertyKey PROP_MAX_SCHEDULES{OBJ_SCHEDULER, 201};      // schedule limit, MSB first
constexpr PropertyKey PROP_MAX_EVENTS{OBJ_SCHEDULER, 202};         // event limit, MSB first
constexpr PropertyKey PROP_MAX_SCENES{OBJ_SCHEDULER, 203};         // scene part limit, MSB first
constexpr PropertyKey PROP_PERIOD_LABELS{OBJ_SCHEDULER, 205};      // period labels, ISO-8859-1
constexpr PropertyKey PROP_ASTRO{OBJ_SCHEDULER, 206};              // per day: sunrise, sunset (minutes, MSB first)
constexpr PropertyKey PROP_LOCATION{OBJ_SCHEDULER, 207};           // longitude, latitude: int, fraction (16 bits, LSB first)
constexpr PropertyKey PROP_MAX_CALENDAR{OBJ_SCHEDULER, 208};       // calendar limit, MSB first
constexpr PropertyKey PROP_ROUTE_TABLE{OBJ_ROUTE, 201};            // group filter bitmap, 8 bytes an element

/// A firmware version; versions compare number by number, first number first.
struct FirmwareVersion {
  std::uint8_t majorNumber = 0;
  std::uint8_t minorNumber = 0;
  std::uint16_t build = 0;
  auto operator<=>(const FirmwareVersion&) const = default;
};

// Firmware gates: what a device has from that version on.
constexpr FirmwareVersion FW_ANY{0, 0, 0};  // every device of the family
/// Period labels, the calendar and its limit, the time settings, the astro
/// time table and the location.
constexpr FirmwareVersion FW_CALENDAR_AND_TIME{1, 1, 6};
/// The Cancel procedure (reported beside Delay).
constexpr FirmwareVersion FW_CANCEL_PROCEDURE{1, 2, 4};

/// The device limits: each bounds the element count of some arrays, and most
/// are themselves the value of a limit property.
enum class DeviceLimit : std::uint8_t {
  None,            // the array has a fixed maximum (or is a single value)
  Objects,         // communication objects (no limit property; fixed by the device)
  Variables,       // PROP_MAX_VARIABLES (bounds no array)
  Schedules,       // PROP_MAX_SCHEDULES
  Events,          // PROP_MAX_EVENTS
  Scenes,          // PROP_MAX_SCENES
  Modules,         // PROP_MAX_MODULES
  Calendar,        // PROP_MAX_CALENDAR
  GroupAddresses,  // address and association table entries (no limit property)
};

/// One property of the family.
struct DevicePropertyInfo {
  PropertyKey key;
  std::uint8_t elementSize = 1;   // bytes per element
  std::uint16_t maxCount = 1;     // most elements, when `bound` is None (1 for a single value)
  DeviceLimit bound = DeviceLimit::None;  // the limit that sets the most elements
  std::uint8_t perUnit = 1;       // with `bound`: elements per unit of the limit
  DeviceLimit holds = DeviceLimit::None;  // the limit whose value this property is
  bool readOnly = false;          // the device refuses writes from a client
  bool single = false;            // one element from the start (a setting, not an array)
  FirmwareVersion since = FW_ANY; // the first firmware that has it
  const char* logName = nullptr;  // name in "ERROR: cannot retrieve %s." and the logs
};

inline constexpr DevicePropertyInfo kDeviceFamily[] = {
    // key                     size max  bound                       per holds                    ro     single since                  log name
    {PROP_SERIAL_NUMBER,        6,  1,   DeviceLimit::None,           1, DeviceLimit::None,       true,  true,  FW_ANY,               "serial number"},
    {PROP_FIRMWARE,             4,  1,   DeviceLimit::None,           1, DeviceLimit::None,       true,  true,  FW_ANY,               "firmware"},
    {PROP_ADDRESS_TABLE,        2,  0,   DeviceLimit::GroupAddresses, 1, DeviceLimit::None,       true,  false, FW_ANY,               nullptr},
    {PROP_ASSOCIATION_TABLE,    2,  0,   DeviceLimit::GroupAddresses, 1, DeviceLimit::None,       true,  false, FW_ANY,               nullptr},
    {PROP_KNX_ADDRESS,          2,  1,   DeviceLimit::None,           1, DeviceLimit::None,       false, true,  FW_ANY,               "KNX individual address"},
    {PROP_IP_ADDRESS,           4,  1,   DeviceLimit::None,           1, DeviceLimit::None,       true,  true,  FW_ANY,               "ip address"},
    {PROP_SUBNET_MASK,          4,  1,   DeviceLimit::None,           1, DeviceLimit::None,       true,  true,  FW_ANY,               "netmask"},
    {PROP_DEFAULT_GATEWAY,      4,  1,   DeviceLimit::None,           1, DeviceLimit::None,       true,  true,  FW_ANY,               "ip gateway"},
    {PROP_DHCP_SERVER,          4,  1,   DeviceLimit::None,           1, DeviceLimit::None,       true,  true,  FW_ANY,               "dhcp server"},
    {PROP_MAC_ADDRESS,          6,  1,   DeviceLimit::None,           1, DeviceLimit::None,       true,  true,  FW_ANY,               "MAC address"},
    {PROP_SETUP_MULTICAST,      4,  1,   DeviceLimit::None,           1, DeviceLimit::None,       true,  true,  FW_ANY,               "Multicast router"},
    {PROP_ROUTING_MULTICAST,    4,  1,   DeviceLimit::None,           1, DeviceLimit::None,       false, true,  FW_ANY,               "Multicast address"},
    {PROP_OBJECT_LABELS,        10, 0,   DeviceLimit::Objects,        2, DeviceLimit::None,       false, false, FW_ANY,               nullptr},
    {PROP_OBJECT_TYPES,         1,  0,   DeviceLimit::Objects,        1, DeviceLimit::None,       true,  false, FW_ANY,               nullptr},
    {PROP_DAYLIGHT,             1,  1,   DeviceLimit::None,           1, DeviceLimit::None,       false, true,  FW_CALENDAR_AND_TIME, "daylight savings"},
    {PROP_TIME_SERVER,          4,  1,   DeviceLimit::None,           1, DeviceLimit::None,       false, true,  FW_CALENDAR_AND_TIME, "time server"},
    {PROP_TIME_ZONE,            4,  1,   DeviceLimit::None,           1, DeviceLimit::None,       false, true,  FW_CALENDAR_AND_TIME, "timezone"},
    {PROP_TIME_INTERVAL,        2,  1,   DeviceLimit::None,           1, DeviceLimit::None,       false, true,  FW_CALENDAR_AND_TIME, "time interval"},
    {PROP_TIME_UPDATE,          2,  1,   DeviceLimit::None,           1, DeviceLimit::None,       false, true,  FW_CALENDAR_AND_TIME, "time update"},
    {PROP_LOGIC_MODULES,        10, 0,   DeviceLimit::Modules,        1, DeviceLimit::None,       false, false, FW_ANY,               nullptr},
    {PROP_MAX_MODULES,          2,  1,   DeviceLimit::None,           1, DeviceLimit::Modules,    true,  true,  FW_ANY,               "logic-modules constraint"},
    {PROP_MAX_VARIABLES,        2,  1,   DeviceLimit::None,           1, DeviceLimit::Variables,  true,  true,  FW_ANY,               "variables constraint"},
    {PROP_DOWNLOAD_MARKER,      1,  1,   DeviceLimit::None,           1, DeviceLimit::None,       false, true,  FW_ANY,               nullptr},
    {PROP_TIME_STAMP,           6,  1,   DeviceLimit::None,           1, DeviceLimit::None,       false, true,  FW_ANY,               nullptr},
    {PROP_SCHEDULES,            10, 0,   DeviceLimit::Schedules,      1, DeviceLimit::None,       false, false, FW_ANY,               nullptr},
    {PROP_CALENDAR_FIRST,       6,  0,   DeviceLimit::Calendar,       1, DeviceLimit::None,       false, false, FW_CALENDAR_AND_TIME, nullptr},
    {PROP_CALENDAR_SECOND,      6,  0,   DeviceLimit::Calendar,       1, DeviceLimit::None,       false, false, FW_CALENDAR_AND_TIME, nullptr},
    {PROP_EVENTS,               10, 0,   DeviceLimit::Events,         1, DeviceLimit::None,       false, false, FW_ANY,               nullptr},
    {PROP_SCENES,               10, 0,   DeviceLimit::Scenes,         1, DeviceLimit::None,       false, false, FW_ANY,               nullptr},
    {PROP_MAX_SCHEDULES,        2,  1,   DeviceLimit::None,           1, DeviceLimit::Schedules,  true,  true,  FW_ANY,               "schedules constraint"},
    {PROP_MAX_EVENTS,           2,  1,   DeviceLimit::None,           1, DeviceLimit::Events,     true,  true,  FW_ANY,               "events constraint"},
    {PROP_MAX_SCENES,           2,  1,   DeviceLimit::None,           1, DeviceLimit::Scenes,     true,  true,  FW_ANY,               "scenes constraint"},
    {PROP_PERIOD_LABELS,        10, 8,   DeviceLimit::None,           1, DeviceLimit::None,       false, false, FW_CALENDAR_AND_TIME, nullptr},
    {PROP_ASTRO,                4,  366, DeviceLimit::None,           1, DeviceLimit::None,       false, false, FW_CALENDAR_AND_TIME, "astro time table"},
    {PROP_LOCATION,             8,  1,   DeviceLimit::None,           1, DeviceLimit::None,       false, true,  FW_CALENDAR_AND_TIME, "location"},
    {PROP_MAX_CALENDAR,         2,  1,   DeviceLimit::None,           1, DeviceLimit::Calendar,   true,  true,  FW_CALENDAR_AND_TIME, "calendar constraint"},
    {PROP_ROUTE_TABLE,          8,  512, DeviceLimit::None,           1, DeviceLimit::None,       false, false, FW_ANY,               nullptr},
};

namespace family_checks {
constexpr bool rowsAreSound() {
  for (std::size_t i = 0; i < std::size(kDeviceFamily); ++i) {
    const DevicePropertyInfo& p = kDeviceFamily[i];
    if (p.elementSize == 0 || p.perUnit == 0) return false;
    if (p.bound == DeviceLimit::None && p.maxCount == 0) return false;
    if (p.single && (p.maxCount != 1 || p.bound != DeviceLimit::None)) return false;
    for (std::size_t j = i + 1; j < std::size(kDeviceFamily); ++j)
      if (kDeviceFamily[j].key == p.key || (p.holds != DeviceLimit::None && kDeviceFamily[j].holds == p.holds))
        return false;
  }
  return true;
}
}  // namespace family_checks
static_assert(family_checks::rowsAreSound(), "one row per key, one property per limit, single values hold one element");

/// The position of `key`'s row in kDeviceFamily; the table's size when the
/// family has no such property. (Lookups in constant expressions go through
/// the position: comparing pointers there trips up sanitizer builds.)
constexpr std::size_t rowOf(PropertyKey key) {
  for (std::size_t i = 0; i < std::size(kDeviceFamily); ++i)
    if (kDeviceFamily[i].key == key) return i;
  return std::size(kDeviceFamily);
}

/// The row of `key`, or null when the family has no such property.
inline const DevicePropertyInfo* findProperty(PropertyKey key) {
  const std::size_t i = rowOf(key);
  return i < std::size(kDeviceFamily) ? &kDeviceFamily[i] : nullptr;
}

/// Bytes per element of a property of the family; 0 for any other property.
constexpr std::size_t elementSizeOf(PropertyKey key) {
  const std::size_t i = rowOf(key);
  return i < std::size(kDeviceFamily) ? kDeviceFamily[i].elementSize : 0;
}

/// The fixed maximum element count of a property (0 for a limit-driven one
/// or a property outside the family).
constexpr std::size_t fixedMaxCountOf(PropertyKey key) {
  const std::size_t i = rowOf(key);
  if (i == std::size(kDeviceFamily) || kDeviceFamily[i].bound != DeviceLimit::None) return 0;
  return kDeviceFamily[i].maxCount;
}

/// The log name of a property, or null when it has none.
inline const char* logNameOf(PropertyKey key) {
  const DevicePropertyInfo* p = findProperty(key);
  return p == nullptr ? nullptr : p->logName;
}

/// The property whose value is `limit`, or null (Objects, GroupAddresses).
inline const DevicePropertyInfo* limitProperty(DeviceLimit limit) {
  if (limit == DeviceLimit::None) return nullptr;
  for (const DevicePropertyInfo& p : kDeviceFamily)
    if (p.holds == limit) return &p;
  return nullptr;
}

/// True for the interface object types of the family: 0, 1, 2, 11 and
/// 50001 to 50005.
constexpr bool isKnownObjectType(std::uint16_t objectType) {
  for (const DevicePropertyInfo& p : kDeviceFamily)
    if (p.key.objectType == objectType) return true;
  return false;
}

/// The table as a span, for loops that need no constexpr.
inline std::span<const DevicePropertyInfo> deviceFamily() { return kDeviceFamily; }

}  // namespace cemi
