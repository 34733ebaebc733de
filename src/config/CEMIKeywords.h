/// The fixed keyword table of QVXML documents: 85 element and attribute words.
/// A word's position is its code; the codes are exchanged between the parser,
/// the request session (category words of put and peek) and the controller
/// (section codes), so they never change.
#pragma once

namespace cemi {

/// Number of words in the table; also the code of "no keyword".
constexpr int KW_COUNT = 85;
constexpr int KW_NONE = 85;

constexpr int KW_ACTION = 0;            // "action"
constexpr int KW_ADR = 1;               // "adr"
constexpr int KW_ASTRO = 2;             // "astro"
constexpr int KW_BEGIN = 3;             // "begin"
constexpr int KW_CALACTION = 4;         // "calaction"
constexpr int KW_CALENDAR = 5;          // "calendar"
constexpr int KW_CALPERIOD = 6;         // "calperiod"
constexpr int KW_CONDITION = 7;         // "condition"
constexpr int KW_CONSTRAINTS = 8;       // "constraints"
constexpr int KW_COPYRIGHT = 9;         // "copyright"
constexpr int KW_DATE = 10;             // "date"
constexpr int KW_DAY = 11;              // "day"
constexpr int KW_DAYLIGHT = 12;         // "daylight"
constexpr int KW_DELAY = 13;            // "delay"
constexpr int KW_DOW = 14;              // "dow"
constexpr int KW_ENABLED = 15;          // "enabled"
constexpr int KW_END = 16;              // "end"
constexpr int KW_EVENT = 17;            // "event"
constexpr int KW_EVENTS = 18;           // "events"
constexpr int KW_EVENTS_MAX = 19;       // "events-max"
constexpr int KW_FIRMWARE = 20;         // "firmware"
constexpr int KW_FUNCTION = 21;         // "function"
constexpr int KW_GATEWAY = 22;          // "gateway"
constexpr int KW_GATEWAYS = 23;         // "gateways"
constexpr int KW_GROUP = 24;            // "group"
constexpr int KW_ID = 25;               // "id"
constexpr int KW_INPUTS = 26;           // "inputs"
constexpr int KW_IP = 27;               // "ip"
constexpr int KW_LABEL = 28;            // "label"
constexpr int KW_LOGIC = 29;            // "logic"
constexpr int KW_LOGIC_MAX = 30;        // "logic-max"
constexpr int KW_LATITUDE = 31;         // "latitude"
constexpr int KW_LONGITUDE = 32;        // "longitude"
constexpr int KW_LOCATION = 33;         // "location"
constexpr int KW_MODULE = 34;           // "module"
constexpr int KW_NAME = 35;             // "name"
constexpr int KW_OBJECT = 36;           // "object"
constexpr int KW_OBJECTS = 37;          // "objects"
constexpr int KW_OBJECTS_MAX = 38;      // "objects-max"
constexpr int KW_ORDER = 39;            // "order"
constexpr int KW_OUTMODE = 40;          // "outmode"
constexpr int KW_OUTPUTS = 41;          // "outputs"
constexpr int KW_PART = 42;             // "part"
constexpr int KW_PERIOD = 43;           // "period"
constexpr int KW_PERIODS = 44;          // "periods"
constexpr int KW_PORT = 45;             // "port"
constexpr int KW_POSTPROCESS = 46;      // "postprocess"
constexpr int KW_PROCEDURE = 47;        // "procedure"
constexpr int KW_PROCEDURES = 48;       // "procedures"
constexpr int KW_RANGE = 49;            // "range"
constexpr int KW_ROUTE_TABLE = 50;      // "route_table"
constexpr int KW_SCENE = 51;            // "scene"
constexpr int KW_SCENES = 52;           // "scenes"
constexpr int KW_SCENES_MAX = 53;       // "scenes-max"
constexpr int KW_SCHEDULE = 54;         // "schedule"
constexpr int KW_SCHEDULES = 55;        // "schedules"
constexpr int KW_SCHEDULES_MAX = 56;    // "schedules-max"
constexpr int KW_SINGLE = 57;           // "single"
constexpr int KW_SOURCE = 58;           // "source"
constexpr int KW_STAMP = 59;            // "stamp"
constexpr int KW_STORE = 60;            // "store"
constexpr int KW_TARGET = 61;           // "target"
constexpr int KW_TIME = 62;             // "time"
constexpr int KW_TIMEZONE = 63;         // "timezone"
constexpr int KW_TYPE = 64;             // "type"
constexpr int KW_UNIT = 65;             // "unit"
constexpr int KW_VALUE = 66;            // "value"
constexpr int KW_VAR = 67;              // "var"
constexpr int KW_VARIABLES = 68;        // "variables"
constexpr int KW_VARIABLES_MAX = 69;    // "variables-max"
constexpr int KW_VENDOR = 70;           // "vendor"
constexpr int KW_VERSION = 71;          // "version"
constexpr int KW_DHCP = 72;             // "dhcp"
constexpr int KW_IPADR = 73;            // "ipadr"
constexpr int KW_KNXADR = 74;           // "knxadr"
constexpr int KW_MAC = 75;              // "mac"
constexpr int KW_MULTICAST = 76;        // "multicast"
constexpr int KW_NETMASK = 77;          // "netmask"
constexpr int KW_NTP = 78;              // "ntp"
constexpr int KW_ROUTER = 79;           // "router"
constexpr int KW_TIMEPOLL = 80;         // "timepoll"
constexpr int KW_TIMESEND = 81;         // "timesend"
constexpr int KW_CALENDAR_MAX = 82;     // "calendar-max"
constexpr int KW_SUNRISE = 83;          // "sunrise"
constexpr int KW_SUNSET = 84;           // "sunset"

/// The code of `word` (compared exactly, case-sensitively); KW_NONE when the
/// word is not in the table or is null.
int lookupKeyword(const char* word);

/// The word of a code 0..84; null for any other code.
const char* keywordName(int code);

}  // namespace cemi
