/// The configuration holder: item lists, tables and the device settings that
/// documents carry.
#include "CEMIConfiguration.h"

#include <libxml/encoding.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "CEMIAdrTable.h"
#include "CEMIAssocTable.h"
#include "CEMICalendar.h"
#include "CEMIEvent.h"
#include "CEMIKeywords.h"
#include "CEMIModule.h"
#include "CEMINotation.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"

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

// "%d.%d" into an integer and a fraction field; each number must fit 16 bits.
// One number alone is a whole coordinate (fraction 0); no number changes nothing.
void scanCoordinate(const char* text, std::int16_t& whole, std::int16_t& fraction) {
  std::int32_t n[2] = {0, 0};
  const int count = scanFields(text, '.', n, 2);
  if (count < 1) return;
  auto fits = [](std::int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
  if (!fits(n[0]) || (count == 2 && !fits(n[1]))) return;
  whole = static_cast<std::int16_t>(n[0]);
  fraction = static_cast<std::int16_t>(count == 2 ? n[1] : 0);
}

}  // namespace

CEMIConfiguration::CEMIConfiguration() = default;

CEMIConfiguration::~CEMIConfiguration() = default;

void CEMIConfiguration::setConnection(const char* name, const char* address, const char* port) {
  if (name != nullptr) info.name = name;
  if (address != nullptr) info.address = address;
  if (port != nullptr) {
    if (const auto n = scanInRange(port, 0, 65535)) info.port = static_cast<std::uint32_t>(*n);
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
      unsigned char scratch[12] = {};
      int outLength = static_cast<int>(sizeof scratch);
      int inLength = static_cast<int>(std::min<std::size_t>(std::strlen(value), INT_MAX));
      // Stops at the first character that ISO-8859-1 cannot hold, or when the scratch is full.
      UTF8Toisolat1(scratch, &outLength, reinterpret_cast<const unsigned char*>(value), &inLength);
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::clamp(outLength, 0, 12)),
                                                  DeviceInfo::kPeriodLabelSize);
      auto& slot = info.periodLabels[static_cast<std::size_t>(periodSlot_)];
      slot.fill(0);
      std::memcpy(slot.data(), scratch, n);
    }
  } else if (section == KW_LOCATION) {
    if (std::strcmp(name, "timezone") == 0) {
      if (const auto tz = scanHex8(value)) info.timeZone = *tz;
    } else if (std::strcmp(name, "daylight") == 0) {
      if (const auto d = scanInRange(value, 0, 255)) info.daylight = static_cast<std::uint8_t>(*d);
    } else if (std::strcmp(name, "latitude") == 0) {
      scanCoordinate(value, info.latitudeInt, info.latitudeFrac);
    } else if (std::strcmp(name, "longitude") == 0) {
      scanCoordinate(value, info.longitudeInt, info.longitudeFrac);
    }
  }
}

}  // namespace cemi
