// A property store of the device family, viewed from its table, and the
// built-in example gateway.

#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "CSimGatewayConfig.h"

namespace sim {

using namespace cemi;  // the family table and its property keys

namespace {

std::uint16_t groupAddress(unsigned main, unsigned middle, unsigned sub) {
  return static_cast<std::uint16_t>(((main & 15) << 11) | ((middle & 7) << 8) | (sub & 255));
}

void putText(std::vector<std::uint8_t>& out, const char* text, std::size_t width) {
  std::size_t n = std::strlen(text);
  for (std::size_t i = 0; i < width; ++i) out.push_back(i < n ? static_cast<std::uint8_t>(text[i]) : 0);
}

void set(CSimPropertyStore& store, cemi::PropertyKey key, const std::vector<std::uint8_t>& bytes) {
  (void)store.setElements(key, bytes);
}

}  // namespace

void putU16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

bool parseDotted(const std::string& text, std::uint8_t out[4]) {
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  std::memcpy(out, &addr.s_addr, 4);  // network order: a.b.c.d as bytes a, b, c, d
  return true;
}

std::uint16_t CSimLimits::of(cemi::DeviceLimit limit) const {
  switch (limit) {
    case cemi::DeviceLimit::None: return 0;
    case cemi::DeviceLimit::Objects: return objects;
    case cemi::DeviceLimit::Variables: return variables;
    case cemi::DeviceLimit::Schedules: return schedules;
    case cemi::DeviceLimit::Events: return events;
    case cemi::DeviceLimit::Scenes: return scenes;
    case cemi::DeviceLimit::Modules: return modules;
    case cemi::DeviceLimit::Calendar: return calendar;
    case cemi::DeviceLimit::GroupAddresses: return groupAddresses;
  }
  return 0;
}

CSimPropertyStore makeFamilyProperties(const CSimLimits& limits) {
  CSimPropertyStore store;
  for (const cemi::DevicePropertyInfo& p : cemi::deviceFamily()) {
    store.define(p.key, p.elementSize, p.maxCount, p.readOnly);
    if (p.single) set(store, p.key, std::vector<std::uint8_t>(p.elementSize, 0));
  }
  const std::size_t routeElements = cemi::fixedMaxCountOf(PROP_ROUTE_TABLE);
  set(store, PROP_ROUTE_TABLE, std::vector<std::uint8_t>(routeElements * cemi::elementSizeOf(PROP_ROUTE_TABLE), 0));
  applyLimits(store, limits);
  return store;
}

void applyLimits(CSimPropertyStore& store, const CSimLimits& limits) {
  for (const cemi::DevicePropertyInfo& p : cemi::deviceFamily()) {
    if (p.holds != cemi::DeviceLimit::None) {
      std::vector<std::uint8_t> bytes;
      putU16(bytes, limits.of(p.holds));
      set(store, p.key, bytes);
    }
    if (p.bound != cemi::DeviceLimit::None) {
      const unsigned most = std::min<unsigned>(unsigned{p.perUnit} * limits.of(p.bound), 0xFFFFu);
      (void)store.setMaxCount(p.key, static_cast<std::uint16_t>(most));
    }
  }
}

void fillSampleContent(CSimPropertyStore& store) {
  // Communication objects: label (two 10-byte halves) and type.
  struct Object {
    const char* label;
    std::uint8_t type;
  };
  const Object objects[] = {
      {"Hall light", 1},         {"Kitchen light", 1},       {"Blinds living room", 4},
      {"Outside temperature", 8}, {"Heating setpoint", 8},   {"Alarm", 1},
  };
  std::vector<std::uint8_t> labels, types;
  for (const Object& o : objects) {
    putText(labels, o.label, 20);
    types.push_back(o.type);
  }
  set(store, PROP_OBJECT_LABELS, labels);
  set(store, PROP_OBJECT_TYPES, types);

  // Group address table (16-bit addresses) and association table (address
  // index, object number): 1/0/10 is a central switch for both lights.
  std::vector<std::uint8_t> addresses;
  for (std::uint16_t ga : {groupAddress(1, 0, 1), groupAddress(1, 0, 2), groupAddress(2, 1, 0),
                           groupAddress(3, 0, 1), groupAddress(3, 0, 2), groupAddress(4, 0, 0),
                           groupAddress(1, 0, 10)})
    putU16(addresses, ga);
  set(store, PROP_ADDRESS_TABLE, addresses);
  set(store, PROP_ASSOCIATION_TABLE, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 0, 6, 1});

  // Schedules: type | period/hour | minute | astro/days | target | value (device order).
  set(store, PROP_SCHEDULES,
      {
          0x01, 0x07, 0x00, 0x1F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // hall light on 07:00 Mon-Fri
          0x01, 0x16, 0x1E, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // hall light off 22:30 daily
          0x36, 0x08, 0x0F, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // scene 2 at sunset +15 min
          0x08, 0x26, 0x1E, 0x1F, 0x00, 0x04, 0x0C, 0x1A, 0x00, 0x00,  // setpoint 21.0 06:30 Mon-Fri, period 1
          0x08, 0x36, 0x00, 0x7F, 0x00, 0x04, 0x06, 0xA4, 0x00, 0x00,  // setpoint 17.0 22:00 daily, period 1
      });
  // Scene parts: type | scene | index | target | value (device order) | unused.
  set(store, PROP_SCENES,
      {
          0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // scene 1: hall light on
          0x01, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,  // scene 1: kitchen light on
          0x04, 0x02, 0x00, 0x00, 0x02, 0x50, 0x00, 0x00, 0x00, 0x00,  // scene 2: blinds to 80
          0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // scene 2: hall light off
      });
  // Events: condition | source | source type | scene | value | variable.
  set(store, PROP_EVENTS,
      {
          0x02, 0x00, 0x05, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xFF,  // alarm == 1: scene 1
          0x07, 0x00, 0x03, 0x08, 0xFF, 0x0D, 0xDC, 0x00, 0x00, 0x03,  // outside > 30.0: var 3
      });
  // Logic module: A = object 0 AND B = var 1 -> Y = var 2, Q = scene 2.
  set(store, PROP_LOGIC_MODULES, {0x59, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0x02, 0x02, 0xFF, 0xFF});
  // Calendar: a period switch on 2026-12-24 to period 2, and an action on
  // 2026-12-31 23:59 switching the hall light on.
  set(store, PROP_CALENDAR_FIRST, {49, 0, 0, 24, 12, 26, 0x01, 23, 59, 31, 12, 26});
  set(store, PROP_CALENDAR_SECOND, {0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  // Period labels.
  std::vector<std::uint8_t> periods;
  for (const char* label : {"Normal", "Holiday", "Winter"}) putText(periods, label, 10);
  set(store, PROP_PERIOD_LABELS, periods);
  // Astro table: sunrise and sunset in minutes after midnight for every day
  // of a leap year, roughly those of a place at 47 degrees north.
  std::vector<std::uint8_t> astro;
  for (int day = 1; day <= static_cast<int>(fixedMaxCountOf(PROP_ASTRO)); ++day) {
    const double c = std::cos(2.0 * std::numbers::pi * (day - 172) / 366.0);
    putU16(astro, static_cast<unsigned>(std::lround(390.0 - 90.0 * c)));
    putU16(astro, static_cast<unsigned>(std::lround(1110.0 + 120.0 * c)));
  }
  set(store, PROP_ASTRO, astro);
  // Location: longitude 8.5, latitude 47.3, 16-bit fields least significant byte first.
  set(store, PROP_LOCATION, {8, 0, 5, 0, 47, 0, 3, 0});
  // Time settings: daylight saving on, time server 192.168.1.1, zone code
  // 0x3C, interval 60, update 3600.
  set(store, PROP_DAYLIGHT, {1});
  set(store, PROP_TIME_SERVER, {192, 168, 1, 1});
  set(store, PROP_TIME_ZONE, {0x00, 0x00, 0x00, 0x3C});
  set(store, PROP_TIME_INTERVAL, {0x00, 0x3C});
  set(store, PROP_TIME_UPDATE, {0x0E, 0x10});
  // Last download 2026-01-15 10:30:00 UTC; no download running.
  set(store, PROP_TIME_STAMP, {26, 1, 15, 10, 30, 0});
  set(store, PROP_DOWNLOAD_MARKER, {0});
  // Route table, order allow: the group addresses in use pass.
  std::vector<std::uint8_t> route(fixedMaxCountOf(PROP_ROUTE_TABLE) * elementSizeOf(PROP_ROUTE_TABLE), 0);
  for (std::uint16_t ga : {groupAddress(1, 0, 1), groupAddress(1, 0, 2), groupAddress(1, 0, 10),
                           groupAddress(2, 1, 0), groupAddress(3, 0, 1), groupAddress(3, 0, 2),
                           groupAddress(4, 0, 0)})
    route[ga / 8] = static_cast<std::uint8_t>(route[ga / 8] | (0x80 >> (ga % 8)));
  set(store, PROP_ROUTE_TABLE, route);
}

CSimGatewayConfig makeDefaultGateway() {
  CSimGatewayConfig config;
  config.name = "sim-gateway-1";
  config.ip = "192.168.1.10";
  config.port = 3671;
  config.projectId = 0x0001;
  config.properties = makeFamilyProperties(CSimLimits{});
  CSimPropertyStore& s = config.properties;
  set(s, PROP_SERIAL_NUMBER, {0x00, 0xC5, 0x10, 0x00, 0x00, 0x01});
  set(s, PROP_FIRMWARE, {1, 3, 0x00, 0x00});
  set(s, PROP_KNX_ADDRESS, {0x11, 0x0A});  // 1.1.10
  set(s, PROP_IP_ADDRESS, {192, 168, 1, 10});
  set(s, PROP_SUBNET_MASK, {255, 255, 255, 0});
  set(s, PROP_DEFAULT_GATEWAY, {192, 168, 1, 1});
  set(s, PROP_DHCP_SERVER, {192, 168, 1, 1});
  set(s, PROP_MAC_ADDRESS, {0x02, 0x51, 0x56, 0x00, 0x00, 0x0A});
  set(s, PROP_SETUP_MULTICAST, {224, 0, 23, 12});
  set(s, PROP_ROUTING_MULTICAST, {224, 0, 23, 12});
  fillSampleContent(s);
  return config;
}

}  // namespace sim
