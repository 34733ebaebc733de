/// The configuration holder: item lists, tables and the device settings that
/// documents carry.
#include "CEMIConfiguration.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "CEMIAdrTable.h"
#include "CEMIAssocTable.h"
#include "CEMICalendar.h"
#include "CEMIEvent.h"
#include "CEMIKeywords.h"
#include "CEMILog.h"
#include "CEMIModule.h"
#include "CEMINotation.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CEMIText.h"

namespace cemi {

namespace {

template <typename List, typename Item>
bool append(List& list, std::unique_ptr<Item> item, std::size_t limit) {
  if (!item || list.size() >= limit) return false;
  list.push_back(std::move(item));
  return true;
}

// A decimal number ("%d") when the text holds one and it lies in [low, high].
std::optional<std::int64_t> scanInRange(const char* text, std::int64_t low, std::int64_t high) {
  const auto n = scanDecimal(text);
  if (!n || *n < low || *n > high) return std::nullopt;
  return n;
}

// "%8X": optional white space, then at most 8 characters of an optional sign,
// an optional "0x" and hex digits. Empty when no digit is read.
std::optional<std::uint32_t> scanHex8(const char* text) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  int width = 8;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
    --width;
  }
  if (width >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    // A lone "0x" reads as the number 0, as the C scan does.
    const char c = p[2];
    const bool hexAfter = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hexAfter) return 0u;
    p += 2;
    width -= 2;
  }
  std::uint32_t value = 0;
  int digits = 0;
  for (; digits < width; ++digits, ++p) {
    unsigned d;
    if (*p >= '0' && *p <= '9') {
      d = static_cast<unsigned>(*p - '0');
    } else if (*p >= 'a' && *p <= 'f') {
      d = static_cast<unsigned>(*p - 'a' + 10);
    } else if (*p >= 'A' && *p <= 'F') {
      d = static_cast<unsigned>(*p - 'A' + 10);
    } else {
      break;
    }
    value = (value << 4) | d;
  }
  if (digits == 0) return std::nullopt;
  return negative ? 0u - value : value;
}

/// What became of a coordinate text.
enum class Coordinate {
  Stored,   // both numbers fit their fields
  Unread,   // no number: nothing changed
  Refused,  // a number the record cannot hold as written: nothing changed
};

// "%d.%d" into an integer and a fraction field (16 bits each, signed). One
// number alone is a whole coordinate (fraction 0). Refused: a number outside
// 16 bits, or a value between -1 and 0, whose sign the whole part 0 cannot
// carry ("-0.5" would come back as 0.5).
Coordinate scanCoordinate(const char* text, std::int16_t& whole, std::int16_t& fraction) {
  std::int32_t n[2] = {0, 0};
  const int count = scanFields(text, '.', n, 2);
  if (count < 1) return Coordinate::Unread;
  auto fits = [](std::int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
  if (!fits(n[0]) || (count == 2 && !fits(n[1]))) return Coordinate::Refused;
  const std::string_view t = trim(text);
  const bool negativeZero = n[0] == 0 && !t.empty() && t.front() == '-';
  if (negativeZero && count == 2 && n[1] != 0) return Coordinate::Refused;
  whole = static_cast<std::int16_t>(n[0]);
  fraction = static_cast<std::int16_t>(count == 2 ? n[1] : 0);
  return Coordinate::Stored;
}

}  // namespace

CEMIConfiguration::CEMIConfiguration() = default;

CEMIConfiguration::~CEMIConfiguration() = default;

void CEMIConfiguration::setConnection(const char* name, const char* address, const char* port) {
  if (name != nullptr) info.name = name;
  if (address != nullptr) info.address = address;
  if (port != nullptr) {
    // A number outside 1..65535 is kept as a port that no operation takes
    // (0 when it does not even fit the field), so that the request fails
    // instead of reaching another port.
    if (const auto n = scanDecimal(port)) {
      info.port = *n >= 0 && *n <= std::int64_t{UINT32_MAX} ? static_cast<std::uint32_t>(*n) : 0;
    }
  }
}

std::string CEMIConfiguration::timeStamp() const { return info.stamp; }

bool CEMIConfiguration::addObject(std::unique_ptr<CEMIObject> item) {
  return append(objects_, std::move(item), kMaxObjects);
}
bool CEMIConfiguration::addSchedule(std::unique_ptr<CEMISchedule> item) {
  return append(schedules_, std::move(item), kMaxEntries);
}
bool CEMIConfiguration::addScene(std::unique_ptr<CEMIScene> item) {
  return append(scenes_, std::move(item), kMaxEntries);
}
bool CEMIConfiguration::addEvent(std::unique_ptr<CEMIEvent> item) {
  return append(events_, std::move(item), kMaxEntries);
}
bool CEMIConfiguration::addModule(std::unique_ptr<CEMIModule> item) {
  return append(modules_, std::move(item), kMaxEntries);
}
bool CEMIConfiguration::addCalendarEntry(std::unique_ptr<CEMICalendar> item) {
  return append(calendar_, std::move(item), kMaxEntries);
}

CEMIRouteTable& CEMIConfiguration::routeTable() {
  if (!routeTable_) routeTable_ = std::make_unique<CEMIRouteTable>();
  return *routeTable_;
}

void CEMIConfiguration::setRouteTable(std::unique_ptr<CEMIRouteTable> table) { routeTable_ = std::move(table); }

void CEMIConfiguration::setAddressTable(std::unique_ptr<CEMIAdrTable> table) { addressTable_ = std::move(table); }

void CEMIConfiguration::setAssociationTable(std::unique_ptr<CEMIAssocTable> table) {
  associationTable_ = std::move(table);
}

void CEMIConfiguration::refuse(const char* element, const char* text, const char* why) {
  QV_LOG(LOG_ERROR) << "Document: " << element << " \"" << logSafe(text) << "\" cannot be stored as written (" << why
                    << "); nothing is sent to the device.";
  std::string setting = element;
  setting += " \"";
  setting += text;
  setting += '"';
  refused_.push_back(std::move(setting));
}

void CEMIConfiguration::applySetting(int section, const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  if (section == KW_DAY) {
    if (std::strcmp(name, "id") == 0) {
      // Only the days of a leap year select an entry; the astro entries are
      // counted by the id of the last valid day.
      if (const auto id = scanInRange(value, 1, DeviceInfo::kAstroDays)) {
        astroDay_ = static_cast<int>(*id);
        info.astroCount = static_cast<std::int16_t>(*id);
      } else {
        astroDay_ = 0;
      }
      return;
    }
    const bool sunrise = std::strcmp(name, "sunrise") == 0;
    if (!sunrise && std::strcmp(name, "sunset") != 0) return;
    if (astroDay_ < 1) return;  // no valid day selected: dropped
    std::int32_t hm[2] = {0, 0};
    if (scanFields(value, ':', hm, 2) != 2) return;
    const std::int64_t minutes = std::int64_t{hm[0]} * 60 + hm[1];
    if (minutes < 0 || minutes > 0xFFFF) return;
    AstroEntry& entry = info.astro[static_cast<std::size_t>(astroDay_ - 1)];
    (sunrise ? entry.sunrise : entry.sunset) = static_cast<std::uint16_t>(minutes);
  } else if (section == KW_PERIOD) {
    if (std::strcmp(name, "id") == 0) {
      // An id outside 0..7 (or none) counts as 0.
      const auto id = scanInRange(value, 0, DeviceInfo::kPeriodSlots - 1);
      periodSlot_ = id ? static_cast<int>(*id) : 0;
      info.periodCount = static_cast<std::int16_t>(periodSlot_ + 1);
    } else if (std::strcmp(name, "label") == 0) {
      if (periodSlot_ < 0) return;  // a label before any period id has no slot
      // UTF-8 to ISO-8859-1 ('?' for a character it cannot hold), cut at the slot's size.
      const std::string latin1 = toLatin1(value, DeviceInfo::kPeriodLabelSize);
      auto& slot = info.periodLabels[static_cast<std::size_t>(periodSlot_)];
      slot.fill(0);
      std::memcpy(slot.data(), latin1.data(), latin1.size());
    }
  } else if (section == KW_LOCATION) {
    if (std::strcmp(name, "timezone") == 0) {
      if (const auto tz = scanHex8(value)) info.timeZone = *tz;
    } else if (std::strcmp(name, "daylight") == 0) {
      if (const auto d = scanInRange(value, 0, 255)) info.daylight = static_cast<std::uint8_t>(*d);
    } else if (std::strcmp(name, "latitude") == 0 || std::strcmp(name, "longitude") == 0) {
      const bool latitude = std::strcmp(name, "latitude") == 0;
      if (scanCoordinate(value, latitude ? info.latitudeInt : info.longitudeInt,
                         latitude ? info.latitudeFrac : info.longitudeFrac) == Coordinate::Refused) {
        refuse(name, value, "the location record holds a whole part and a fraction of 16 bits each, and no sign "
                            "for a value between -1 and 0");
      }
    }
  }
}

}  // namespace cemi
