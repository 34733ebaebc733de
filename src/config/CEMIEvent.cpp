#include "CEMIEvent.h"

#include <cstring>
#include <string>
#include <string_view>

#include "CEMINotation.h"

namespace cemi {
namespace {

constexpr std::size_t VALUE_OFFSET = 5;
constexpr std::uint8_t NONE = 255;
constexpr std::uint8_t CONDITION_MASK = 0x3F;

}  // namespace

CEMIEvent::CEMIEvent() {
  record_[3] = NONE;
  record_[4] = NONE;
  record_[9] = NONE;
}

CEMIEvent::CEMIEvent(const std::uint8_t* record, std::int32_t number) {
  std::memcpy(record_, record, RECORD_SIZE);
  swapValue(record_[3], record_ + VALUE_OFFSET);
  id = number;
}

void CEMIEvent::getData(std::uint8_t* out) const {
  std::uint8_t copy[RECORD_SIZE];
  std::memcpy(copy, record_, RECORD_SIZE);
  swapValue(copy[3], copy + VALUE_OFFSET);
  std::memcpy(out, copy, RECORD_SIZE);
}

void CEMIEvent::setAttribute(const char* name, const char* value, const CEMIObjectList* objects) {
  if (name == nullptr) return;
  const char* text = value ? value : "";
  const std::string_view n(name);
  if (n == "id") {
    id = scanInt(text, id);
  } else if (n == "enabled") {
    applyEnabled(record_[0], text);
  } else if (n == "source") {
    // The word before ':' is not looked at: the source is always an object.
    if (auto number = numberAfterColon(text)) {
      storeBig16(record_ + 1, *number);
      record_[3] = static_cast<std::uint8_t>(findObjectType(objects, *number));
    }
  } else if (n == "condition") {
    record_[0] = static_cast<std::uint8_t>((record_[0] & ~CONDITION_MASK) | conditionCode(text));
  } else if (n == "value") {
    parseValue(text, record_[3], record_ + VALUE_OFFSET);
  } else if (n == "store") {
    if (auto number = numberAfterColon(text)) record_[9] = static_cast<std::uint8_t>(*number);
  } else if (n == "action") {
    if (auto number = numberAfterColon(text)) record_[4] = static_cast<std::uint8_t>(*number);
  }
}

void CEMIEvent::writeXml(std::ostream& out) const {
  out << "<event";
  writeAttribute(out, "id", id);
  writeAttribute(out, "enabled", enabledValue(record_[0]));
  out << ">\n";
  writeTextElement(out, "source", formatReference(record_[3], loadBig16(record_ + 1)));
  writeTextElement(out, "condition", conditionName(record_[0] & CONDITION_MASK));
  writeValue(out, record_[3], record_ + VALUE_OFFSET);
  writeTextElement(out, "store", record_[9] != NONE ? "var:" + std::to_string(record_[9]) : std::string());
  writeTextElement(out, "action", record_[4] != NONE ? "scene:" + std::to_string(record_[4]) : std::string());
  out << "</event>\n";
}

}  // namespace cemi
