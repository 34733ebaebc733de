/// The keyword table.
#include "CEMIKeywords.h"

#include <cstring>

namespace cemi {

namespace {

// Position = code. Not sorted: the codes are fixed.
constexpr const char* kKeywords[KW_COUNT] = {
    "action", "adr", "astro", "begin", "calaction",  // 0
    "calendar", "calperiod", "condition", "constraints", "copyright",  // 5
    "date", "day", "daylight", "delay", "dow",  // 10
    "enabled", "end", "event", "events", "events-max",  // 15
    "firmware", "function", "gateway", "gateways", "group",  // 20
    "id", "inputs", "ip", "label", "logic",  // 25
    "logic-max", "latitude", "longitude", "location", "module",  // 30
    "name", "object", "objects", "objects-max", "order",  // 35
    "outmode", "outputs", "part", "period", "periods",  // 40
    "port", "postprocess", "procedure", "procedures", "range",  // 45
    "route_table", "scene", "scenes", "scenes-max", "schedule",  // 50
    "schedules", "schedules-max", "single", "source", "stamp",  // 55
    "store", "target", "time", "timezone", "type",  // 60
    "unit", "value", "var", "variables", "variables-max",  // 65
    "vendor", "version", "dhcp", "ipadr", "knxadr",  // 70
    "mac", "multicast", "netmask", "ntp", "router",  // 75
    "timepoll", "timesend", "calendar-max", "sunrise", "sunset",  // 80
};

}  // namespace

int lookupKeyword(const char* word) {
  if (word == nullptr) return KW_NONE;
  for (int code = 0; code < KW_COUNT; ++code) {
    if (std::strcmp(kKeywords[code], word) == 0) return code;
  }
  return KW_NONE;
}

const char* keywordName(int code) {
  if (code < 0 || code >= KW_COUNT) return nullptr;
  return kKeywords[code];
}

}  // namespace cemi
