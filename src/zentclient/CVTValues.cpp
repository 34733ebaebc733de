#include "CVTArray.h"
#include "CVTListEntry.h"
#include <cstring>

#include "ZentCodes.h"

namespace tovik {

bool CVTArray::setElementType(std::uint16_t type) {
  if (type == type_) return type == FT_UINT8 || type == FT_UINT16;
  type_ = type;
  bytes_.clear();
  words_.clear();
  return type == FT_UINT8 || type == FT_UINT16;
}

bool CVTArray::resize(std::uint16_t count) {
  if (type_ == FT_UINT8) {
    bytes_.resize(count);
    return true;
  }
  if (type_ == FT_UINT16) {
    words_.resize(count);
    return true;
  }
  return false;
}

std::uint16_t CVTArray::size() const {
  if (type_ == FT_UINT8) return static_cast<std::uint16_t>(bytes_.size());
  if (type_ == FT_UINT16) return static_cast<std::uint16_t>(words_.size());
  return 0;
}

void CVTListEntry::setTag(std::uint16_t tag) {
  tag_ = tag;
  number = 0;
  raw = {};
  text.clear();
  array = CVTArray();
}

CVTListEntry CVTListEntry::scalar(std::uint16_t tag, std::uint32_t value) {
  CVTListEntry e;
  e.setTag(tag);
  e.number = value;
  return e;
}

CVTListEntry CVTListEntry::ipAddress(std::uint32_t addressNetworkOrder) {
  CVTListEntry e;
  e.setTag(FT_IPADDR);
  std::memcpy(e.raw.data(), &addressNetworkOrder, 4);
  return e;
}

CVTListEntry CVTListEntry::port(std::uint16_t portNetworkOrder) {
  CVTListEntry e;
  e.setTag(FT_PORT);
  std::memcpy(e.raw.data(), &portNetworkOrder, 2);
  return e;
}

CVTListEntry CVTListEntry::string(const std::string& value) {
  CVTListEntry e;
  e.setTag(FT_STRING);
  e.text = value;
  return e;
}

CVTListEntry CVTListEntry::byteArray(const std::vector<std::uint8_t>& value) {
  CVTListEntry e;
  e.setTag(FT_ARRAY);
  (void)e.array.setElementType(FT_UINT8);
  e.array.bytes() = value;
  return e;
}

CVTListEntry CVTListEntry::empty(std::uint16_t tag) {
  CVTListEntry e;
  e.setTag(tag);
  return e;
}

}  // namespace tovik
