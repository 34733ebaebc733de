#include "CEMIScene.h"

#include <cstring>
#include <string>
#include <string_view>

#include "CEMINotation.h"

namespace cemi {
namespace {

constexpr std::size_t VALUE_OFFSET = 5;

}  // namespace

CEMIScene::CEMIScene() = default;

CEMIScene::CEMIScene(std::int32_t sceneNumber, std::int32_t partIndex) {
  record_[1] = static_cast<std::uint8_t>(sceneNumber);
  record_[2] = static_cast<std::uint8_t>(partIndex);
  id = sceneNumber;
}

CEMIScene::CEMIScene(const std::uint8_t* record, std::int32_t number) {
  std::memcpy(record_, record, RECORD_SIZE);
  swapValue(record_[0] & TYPE_MASK, record_ + VALUE_OFFSET);
  id = number;
}

void CEMIScene::getData(std::uint8_t* out) const {
  std::uint8_t copy[RECORD_SIZE];
  std::memcpy(copy, record_, RECORD_SIZE);
  swapValue(copy[0] & TYPE_MASK, copy + VALUE_OFFSET);
  std::memcpy(out, copy, RECORD_SIZE);
}

void CEMIScene::setAttribute(const char* name, const char* value, const CEMIObjectList* objects) {
  if (name == nullptr) return;
  const char* text = value ? value : "";
  const std::string_view n(name);
  if (n == "enabled") {
    applyEnabled(record_[0], text);
  } else if (n == "target") {
    // Only objects and procedures; a target without its number changes nothing.
    const std::vector<std::string_view> pieces = splitPieces(text, ':');
    if (pieces.empty()) return;
    const auto number = pieceNumber(pieces, 1);
    if (!number) return;
    if (pieces[0] == "object") {
      storeBig16(record_ + 3, *number);
      storeType(record_[0], static_cast<std::uint32_t>(findObjectType(objects, *number)));
    } else if (pieces[0] == "procedure") {
      storeType(record_[0], static_cast<std::uint32_t>(*number));
    }
  } else if (n == "value") {
    parseValue(text, record_[0] & TYPE_MASK, record_ + VALUE_OFFSET);
  }
}

void CEMIScene::writeXml(std::ostream& out) const {
  const int type = record_[0] & TYPE_MASK;
  out << "<part";
  writeAttribute(out, "enabled", enabledValue(record_[0]));
  out << ">\n";
  // Type 49 in a scene part is the Cancel procedure, not a calendar period.
  writeTextElement(out, "target", type == VT_PERIOD ? "procedure:49" : formatReference(type, loadBig16(record_ + 3)));
  writeValue(out, type, record_ + VALUE_OFFSET);
  out << "</part>\n";
}

}  // namespace cemi
