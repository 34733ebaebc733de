#include "CEMIEvent.h"

namespace cemi {

CEMIEvent::CEMIEvent() = default;
CEMIEvent::CEMIEvent(const std::uint8_t*, std::int32_t) {}
void CEMIEvent::getData(std::uint8_t*) const {}
void CEMIEvent::setAttribute(const char*, const char*, const CEMIObjectList*) {}
void CEMIEvent::writeXml(std::ostream&) const {}

}  // namespace cemi
