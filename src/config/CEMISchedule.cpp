#include "CEMISchedule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "CEMINotation.h"

namespace cemi {
namespace {

constexpr std::size_t VALUE_OFFSET = 6;
constexpr std::uint8_t ASTRO_FLAG = 0x80;   // byte 3
constexpr std::uint8_t PERIOD_MASK = 0xE0;  // byte 1
constexpr std::uint8_t SUNSET_BIT = 0x08;   // byte 1, astro time
constexpr std::uint8_t NEGATIVE_BIT = 0x10; // byte 1, astro time
constexpr int MAX_ASTRO_OFFSET = 119;       // minutes

}  // namespace

CEMISchedule::CEMISchedule() = default;

CEMISchedule::CEMISchedule(const std::uint8_t* record, std::int32_t number) {
  std::memcpy(record_, record, RECORD_SIZE);
  record_[2] &= 0x7F;
  swapValue(record_[0] & TYPE_MASK, record_ + VALUE_OFFSET);
  id = number;
}

void CEMISchedule::getData(std::uint8_t* out) const {
  std::uint8_t copy[RECORD_SIZE];
  std::memcpy(copy, record_, RECORD_SIZE);
  swapValue(copy[0] & TYPE_MASK, copy + VALUE_OFFSET);
  std::memcpy(out, copy, RECORD_SIZE);
}

void CEMISchedule::setAttribute(const char* name, const char* value, const CEMIObjectList* objects) {
  if (name == nullptr) return;
  const char* text = value ? value : "";
  const std::string_view n(name);
  if (n == "id") {
    id = scanInt(text, id);
  } else if (n == "astro") {
    if (scanInt(text) == 1) {
      record_[3] |= ASTRO_FLAG;
    } else {
      record_[3] &= static_cast<std::uint8_t>(~ASTRO_FLAG);
    }
  } else if (n == "period") {
    const std::int32_t p = scanInt(text);
    const std::uint32_t period = (p >= 0 && p <= 7) ? static_cast<std::uint32_t>(p) : 0;
    record_[1] = static_cast<std::uint8_t>((record_[1] & ~PERIOD_MASK) | period << 5);
  } else if (n == "enabled") {
    applyEnabled(record_[0], text);
  } else if (n == "postprocess") {
    applyPostprocess(record_[0], text);
  } else if (n == "target") {
    // A target without the pieces it needs leaves the target as it was.
    const std::vector<std::string_view> pieces = splitPieces(text, ':');
    if (pieces.empty()) return;
    const std::string_view word = pieces[0];
    const auto number = pieceNumber(pieces, 1);
    if (!number) return;
    if (word == "combo") {
      const auto type = pieceNumber(pieces, 2);
      if (!type) return;
      storeBig16(record_ + 4, *number);
      storeType(record_[0], static_cast<std::uint32_t>(*type));
    } else if (word == "object") {
      storeBig16(record_ + 4, *number);
      storeType(record_[0], static_cast<std::uint32_t>(findObjectType(objects, *number)));
    } else if (word == "var") {
      storeBig16(record_ + 4, *number);
      storeType(record_[0], VT_VARIABLE);
    } else if (word == "procedure") {
      storeType(record_[0], static_cast<std::uint32_t>(*number));
    } else if (word == "scene") {
      record_[6] = static_cast<std::uint8_t>(*number);
      storeType(record_[0], VT_SCENE);
    }
  } else if (n == "time") {
    std::int32_t hm[2] = {0, 0};
    if (record_[3] & ASTRO_FLAG) {
      // Two letters (S/R, -/+), then hours:minutes of the offset.
      const std::string_view t(text);
      const bool sunset = !t.empty() && t[0] == 'S';
      const bool negative = t.size() > 1 && t[1] == '-';
      if (t.size() > 2) scanFields(t.substr(2), ':', hm, 2);
      const long long offset =
          std::clamp<long long>(static_cast<long long>(static_cast<std::uint32_t>(hm[0]) & 7) * 60 + hm[1], 0,
                                MAX_ASTRO_OFFSET);
      record_[1] = static_cast<std::uint8_t>((record_[1] & PERIOD_MASK) | (negative ? NEGATIVE_BIT : 0) |
                                             (sunset ? SUNSET_BIT : 0));
      record_[2] = static_cast<std::uint8_t>(offset);
    } else {
      scanFields(text, ':', hm, 2);
      record_[1] = static_cast<std::uint8_t>((record_[1] & PERIOD_MASK) | (static_cast<std::uint32_t>(hm[0]) & 0x1F));
      record_[2] = static_cast<std::uint8_t>(hm[1]);
    }
  } else if (n == "dow") {
    record_[3] = static_cast<std::uint8_t>((record_[3] & ASTRO_FLAG) | (parseDays(text) & 0x7F));
  } else if (n == "value") {
    const int type = record_[0] & TYPE_MASK;
    if (type != VT_SCENE) parseValue(text, type, record_ + VALUE_OFFSET);
  }
}

void CEMISchedule::writeXml(std::ostream& out) const { writeReport(out, false, nullptr); }

void CEMISchedule::writeXml(std::ostream& out, const CEMIObjectList* objects) const {
  writeReport(out, true, objects);
}

void CEMISchedule::writeReport(std::ostream& out, bool knowsObjects, const CEMIObjectList* objects) const {
  const int type = record_[0] & TYPE_MASK;
  const bool astro = (record_[3] & ASTRO_FLAG) != 0;
  out << "<schedule";
  writeAttribute(out, "id", id);
  writeAttribute(out, "period", record_[1] >> 5);
  writeAttribute(out, "astro", astro ? 1 : 0);
  writeAttribute(out, "enabled", enabledValue(record_[0]));
  writeAttribute(out, "postprocess", (record_[0] & FLAG_POSTPROCESS) ? 1 : 0);
  out << ">\n";

  const int number = (type <= VT_FLOAT32 || type == VT_VARIABLE) ? loadBig16(record_ + 4) : record_[6];
  std::string target;
  if (type == VT_PERIOD) {
    target = "procedure:49";  // type 49 here is the Cancel procedure, not a calendar period
  } else if (knowsObjects && type <= VT_FLOAT32 && findObjectType(objects, number) != type) {
    target = "combo:";
    target += std::to_string(number);
    target += ':';
    target += std::to_string(type);
  } else {
    target = formatReference(type, number);
  }
  writeTextElement(out, "target", target);

  char time[32];
  if (astro) {
    std::snprintf(time, sizeof time, "%c%c%02d:%02d", (record_[1] & SUNSET_BIT) ? 'S' : 'R',
                  (record_[1] & NEGATIVE_BIT) ? '-' : '+', record_[2] / 60, record_[2] % 60);
  } else {
    std::snprintf(time, sizeof time, "%02d:%02d", record_[1] & 0x1F, record_[2]);
  }
  writeTextElement(out, "time", time);
  writeTextElement(out, "dow", formatDays(record_[3] & 0x7F));
  writeValue(out, type, record_ + VALUE_OFFSET);
  out << "</schedule>\n";
}

void CEMISchedule::clearAstroAndPeriod() {
  record_[3] &= static_cast<std::uint8_t>(~ASTRO_FLAG);
  record_[1] &= static_cast<std::uint8_t>(~PERIOD_MASK);
}

}  // namespace cemi
