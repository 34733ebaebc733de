#include "CEMIObject.h"

namespace cemi {

CEMIObject::CEMIObject() = default;
CEMIObject::CEMIObject(std::int32_t number) : type_(1) { id = number; }
void CEMIObject::getData(std::uint8_t*) const {}
void CEMIObject::setAttribute(const char*, const char*, const CEMIObjectList*) {}
void CEMIObject::writeXml(std::ostream&) const {}
int CEMIObject::getType() const { return type_; }
void CEMIObject::setLabel(const char*, int) {}
void CEMIObject::setType(int type) { type_ = static_cast<std::uint8_t>(type); }

}  // namespace cemi
