#include "CEMICalendar.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "CEMINotation.h"

namespace cemi {
namespace {

constexpr std::size_t VALUE_OFFSET = 8;
constexpr int YEAR_BASE = 2000;

}  // namespace

CEMICalendar::CEMICalendar() = default;

CEMICalendar::CEMICalendar(const std::uint8_t* firstHalf, std::int32_t number) {
  std::memcpy(record_, firstHalf, HALF_SIZE);
  record_[1] &= 0x1F;
  record_[2] &= 0x3F;
  record_[3] &= 0x3F;
  record_[4] &= 0x0F;
  id = number;
}

void CEMICalendar::getData(std::uint8_t* /*out*/) const {}

void CEMICalendar::setSecondPart(const std::uint8_t* half) {
  std::memcpy(record_ + HALF_SIZE, half, HALF_SIZE);
  const int type = record_[0] & TYPE_MASK;
  if (type != VT_PERIOD) swapValue(type, record_ + VALUE_OFFSET);
}

void CEMICalendar::getPart(std::uint8_t* out, int part) const {
  if (part == 0) {
    std::memcpy(out, record_, HALF_SIZE);
    return;
  }
  std::uint8_t copy[HALF_SIZE];
  std::memcpy(copy, record_ + HALF_SIZE, HALF_SIZE);
  if (part == 1) swapValue(record_[0] & TYPE_MASK, copy + (VALUE_OFFSET - HALF_SIZE));
  std::memcpy(out, copy, HALF_SIZE);
}

void CEMICalendar::setAttribute(const char* name, const char* value, const CEMIObjectList* objects) {
  if (name == nullptr) return;
  const char* text = value ? value : "";
  const std::string_view n(name);
  if (n == "id") {
    id = scanInt(text, id);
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
    if (word == "object") {
      storeBig16(record_ + 6, *number);
      storeType(record_[0], static_cast<std::uint32_t>(findObjectType(objects, *number)));
    } else if (word == "var") {
      storeBig16(record_ + 6, *number);
      storeType(record_[0], VT_VARIABLE);
    } else if (word == "procedure") {
      storeType(record_[0], static_cast<std::uint32_t>(*number));
    } else if (word == "scene") {
      record_[8] = static_cast<std::uint8_t>(*number);
      storeType(record_[0], VT_SCENE);
    } else if (word == "period") {
      record_[8] = static_cast<std::uint8_t>(*number);
      record_[6] = 0;
      record_[7] = 0;
      storeType(record_[0], VT_PERIOD);
    }
  } else if (n == "date") {
    std::int32_t ymd[3] = {0, 0, 0};
    scanFields(text, '-', ymd, 3);
    std::int32_t year = ymd[0];
    if (year > YEAR_BASE) year -= YEAR_BASE;
    record_[5] = static_cast<std::uint8_t>(year);
    record_[4] = static_cast<std::uint8_t>(ymd[1]);
    record_[3] = static_cast<std::uint8_t>(ymd[2]);
  } else if (n == "time") {
    std::int32_t hm[2] = {0, 0};
    scanFields(text, ':', hm, 2);
    record_[1] = static_cast<std::uint8_t>(hm[0]);
    record_[2] = static_cast<std::uint8_t>(hm[1]);
  } else if (n == "value") {
    // A scene or period number lives in the value field: keep it.
    const int type = record_[0] & TYPE_MASK;
    if (type != VT_SCENE && type != VT_PERIOD) parseValue(text, type, record_ + VALUE_OFFSET);
  }
}

void CEMICalendar::writeXml(std::ostream& out) const {
  const int type = record_[0] & TYPE_MASK;
  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", record_[5] > 0 ? record_[5] + YEAR_BASE : 0, record_[4],
                record_[3]);
  if (type == VT_PERIOD) {
    // This line ends differently from the others: `enabled="1 " />`.
    out << "<calperiod";
    writeAttribute(out, "id", id);
    writeAttribute(out, "date", date);
    writeAttribute(out, "target", "period:" + std::to_string(record_[8]));
    out << " enabled=\"" << enabledValue(record_[0]) << " \" />\n";
    return;
  }
  out << "<calaction";
  writeAttribute(out, "id", id);
  writeAttribute(out, "enabled", enabledValue(record_[0]));
  writeAttribute(out, "postprocess", (record_[0] & FLAG_POSTPROCESS) ? 1 : 0);
  out << ">\n";
  const int number = (type <= VT_FLOAT32 || type == VT_VARIABLE) ? loadBig16(record_ + 6) : record_[8];
  writeTextElement(out, "target", formatReference(type, number));
  writeTextElement(out, "date", date);
  char time[32];
  std::snprintf(time, sizeof time, "%02d:%02d", record_[1], record_[2]);
  writeTextElement(out, "time", time);
  writeValue(out, type, record_ + VALUE_OFFSET);
  out << "</calaction>\n";
}

}  // namespace cemi
