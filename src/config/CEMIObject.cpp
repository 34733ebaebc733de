#include "CEMIObject.h"

#include <cstring>
#include <string_view>

#include "CEMINotation.h"
#include "CEMIText.h"

namespace cemi {

CEMIObject::CEMIObject() = default;

CEMIObject::CEMIObject(std::int32_t number) : type_(1) { id = number; }

void CEMIObject::getData(std::uint8_t* out) const { std::memcpy(out, label_, LABEL_SIZE); }

void CEMIObject::setAttribute(const char* name, const char* value, const CEMIObjectList* /*objects*/) {
  if (name == nullptr) return;
  const char* text = value ? value : "";
  const std::string_view n(name);
  if (n == "id") {
    id = scanInt(text, id);
  } else if (n == "type") {
    if (auto t = scanDecimal(text); t && *t >= 0 && *t <= VT_FLOAT32) type_ = static_cast<std::uint8_t>(*t);
  } else if (n == "label") {
    // UTF-8 to ISO-8859-1 ('?' for a character it cannot hold), cut at 20 bytes.
    const std::string latin1 = toLatin1(text, LABEL_SIZE);
    std::memset(label_, 0, LABEL_SIZE);
    std::memcpy(label_, latin1.data(), latin1.size());
  } else if (n == "group") {
    parseGroupAddresses(text, groups_);
  }
}

void CEMIObject::writeXml(std::ostream& out) const {
  const std::size_t length = strnlen(reinterpret_cast<const char*>(label_), LABEL_SIZE);
  out << "<object";
  writeAttribute(out, "id", id);
  writeAttribute(out, "type", type_);
  writeAttribute(out, "label", std::string_view(reinterpret_cast<const char*>(label_), length));
  writeAttribute(out, "group", formatGroupAddresses(groups_));
  out << " />\n";
}

int CEMIObject::getType() const { return type_; }

void CEMIObject::setLabel(const char* text, int part) {
  std::size_t offset = 0;
  std::size_t size = LABEL_SIZE;
  if (part == 0 || part == 1) {
    offset = static_cast<std::size_t>(part) * LABEL_PART_SIZE;
    size = LABEL_PART_SIZE;
  }
  std::memset(label_ + offset, 0, size);
  if (text == nullptr) return;
  std::memcpy(label_ + offset, text, strnlen(text, size));
}

void CEMIObject::setType(int type) { type_ = static_cast<std::uint8_t>(type); }

}  // namespace cemi
