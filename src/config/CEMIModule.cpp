#include "CEMIModule.h"

#include <cstring>
#include <string>
#include <string_view>

#include "CEMINotation.h"

namespace cemi {
namespace {

constexpr std::uint8_t NONE = 255;
constexpr std::uint8_t Y_ASSIGNED = 0x40;   // byte 0
constexpr std::uint8_t UNIT_NOT_SEC = 0x20; // byte 0
constexpr std::uint8_t FUNCTION_AND = 0x10; // byte 0
constexpr std::uint8_t OUTMODE = 0x04;      // byte 0
constexpr std::uint8_t QN_ASSIGNED = 0x02;  // byte 0
constexpr std::uint8_t Q_ASSIGNED = 0x01;   // byte 0

// The words of the time unit: "sec" clears UNIT_NOT_SEC, any other word sets
// it; the report writes kOtherUnit for a set bit.
constexpr const char* kSeconds = "sec";
constexpr const char* kOtherUnit = "min";

void setBit(std::uint8_t& byte, std::uint8_t bit, bool on) {
  byte = static_cast<std::uint8_t>(on ? (byte | bit) : (byte & ~bit));
}

}  // namespace

CEMIModule::CEMIModule() { std::memset(record_, NONE, sizeof record_); }

CEMIModule::CEMIModule(const std::uint8_t* record, std::int32_t number) {
  std::memcpy(record_, record, sizeof record_);
  id = number;
}

void CEMIModule::getData(std::uint8_t* out) const { std::memcpy(out, record_, RECORD_SIZE); }

void CEMIModule::setAttribute(const char* name, const char* value, const CEMIObjectList* /*objects*/) {
  if (name == nullptr || name[0] == '\0') return;
  const char* text = value ? value : "";
  const std::string_view n(name);
  if (n == "id") {
    id = scanInt(text, id);
    return;
  }
  if (n == "enabled") {
    applyEnabled(record_[0], text);
    return;
  }
  if (n == "outmode") {
    setBit(record_[0], OUTMODE, scanInt(text) != 0);
    return;
  }
  if (n == "function") {
    setBit(record_[0], FUNCTION_AND, std::string_view(text) != "OR");
    return;
  }
  if (n == "unit") {
    setBit(record_[0], UNIT_NOT_SEC, std::string_view(text) != kSeconds);
    return;
  }
  // Inputs and outputs go by the first letter; a second letter 'N' negates.
  const bool second = n.size() > 1 && n[1] == 'N';
  const auto number = numberAfterColon(text);
  switch (n[0]) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
      const int i = n[0] - 'A';
      setBit(record_[1], static_cast<std::uint8_t>(0x10 << i), second);
      if (number) {
        record_[2 + i] = static_cast<std::uint8_t>(*number);
        setBit(record_[1], static_cast<std::uint8_t>(0x01 << i), std::strncmp(text, "var:", 4) != 0);
      } else {
        record_[2 + i] = NONE;
      }
      break;
    }
    case 'Y':
      record_[6] = number ? static_cast<std::uint8_t>(*number) : NONE;
      setBit(record_[0], Y_ASSIGNED, number.has_value());
      break;
    case 'Z':
      record_[9] = number ? static_cast<std::uint8_t>(*number) : NONE;
      break;
    case 'Q': {
      const std::int32_t q = number ? *number : NONE;
      // The assigned bit looks at the number before it is cut to a byte.
      if (second) {
        record_[8] = static_cast<std::uint8_t>(q);
        setBit(record_[0], QN_ASSIGNED, q != NONE);
      } else {
        record_[7] = static_cast<std::uint8_t>(q);
        setBit(record_[0], Q_ASSIGNED, q != NONE);
      }
      break;
    }
    default:
      break;
  }
}

void CEMIModule::writeXml(std::ostream& out) const {
  auto reference = [](const char* word, std::uint8_t number) {
    return number == NONE ? std::string() : word + std::to_string(number);
  };
  out << "<module";
  writeAttribute(out, "id", id);
  writeAttribute(out, "enabled", enabledValue(record_[0]));
  out << ">\n";
  writeTextElement(out, "outmode", (record_[0] & OUTMODE) ? "1" : "0");
  writeTextElement(out, "function", (record_[0] & FUNCTION_AND) ? "AND" : "OR");
  out << "<inputs";
  static const char* const kNames[4][2] = {{"A", "AN"}, {"B", "BN"}, {"C", "CN"}, {"D", "DN"}};
  for (int i = 0; i < 4; ++i) {
    const bool negated = (record_[1] & (0x10 << i)) != 0;
    const bool object = (record_[1] & (0x01 << i)) != 0;
    writeAttribute(out, kNames[i][negated ? 1 : 0], reference(object ? "object:" : "var:", record_[2 + i]));
  }
  out << " />\n";
  out << "<outputs";
  writeAttribute(out, "Y", reference("var:", record_[6]));
  writeAttribute(out, "Z", reference("object:", record_[9]));
  writeAttribute(out, "Q", reference("scene:", record_[7]));
  writeAttribute(out, "QN", reference("scene:", record_[8]));
  out << " />\n";
  // The record holds the delay's unit but not its number.
  out << "<delay><unit>" << ((record_[0] & UNIT_NOT_SEC) ? kOtherUnit : kSeconds) << "</unit></delay>\n";
  out << "</module>\n";
}

}  // namespace cemi
