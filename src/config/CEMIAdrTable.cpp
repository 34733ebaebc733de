/// The group address table read from a device.
#include "CEMIAdrTable.h"

namespace cemi {

CEMIAdrTable::CEMIAdrTable(std::size_t capacity) : entries_(capacity, 0) {}

CEMIAdrTable::~CEMIAdrTable() = default;

void CEMIAdrTable::getData(std::uint8_t*) const {}

void CEMIAdrTable::setAttribute(const char*, const char*, const CEMIObjectList*) {}

void CEMIAdrTable::writeXml(std::ostream&) const {}

void CEMIAdrTable::appendData(const std::uint8_t* data, std::size_t count) {
  if (data == nullptr) return;
  for (std::size_t i = 0; i < count && cursor_ < entries_.size(); ++i) {
    entries_[cursor_++] = static_cast<std::uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
  }
}

std::uint16_t CEMIAdrTable::entry(std::size_t index) const {
  return index < cursor_ ? entries_[index] : 0xFFFF;
}

}  // namespace cemi
