/// The association table read from a device.
#include "CEMIAssocTable.h"

namespace cemi {

CEMIAssocTable::CEMIAssocTable(std::size_t capacity) : entries_(capacity, std::array<std::uint8_t, 2>{kEmpty, kEmpty}) {}

CEMIAssocTable::~CEMIAssocTable() = default;

void CEMIAssocTable::getData(std::uint8_t*) const {}

void CEMIAssocTable::setAttribute(const char*, const char*, const CEMIObjectList*) {}

void CEMIAssocTable::writeXml(std::ostream&) const {}

void CEMIAssocTable::appendData(const std::uint8_t* data, std::size_t count) {
  if (data == nullptr) return;
  for (std::size_t i = 0; i < count && cursor_ < entries_.size(); ++i) {
    entries_[cursor_++] = {data[2 * i], data[2 * i + 1]};
  }
}

std::array<std::uint8_t, 2> CEMIAssocTable::entry(std::size_t index) const {
  return index < cursor_ ? entries_[index] : std::array<std::uint8_t, 2>{kEmpty, kEmpty};
}

bool CEMIAssocTable::isUsed(std::size_t index) const {
  const auto e = entry(index);
  return e[0] != kEmpty && e[1] != kEmpty;
}

}  // namespace cemi
