#include "CEMICalendar.h"

namespace cemi {

CEMICalendar::CEMICalendar() = default;
CEMICalendar::CEMICalendar(const std::uint8_t*, std::int32_t) {}
void CEMICalendar::getData(std::uint8_t*) const {}
void CEMICalendar::setAttribute(const char*, const char*, const CEMIObjectList*) {}
void CEMICalendar::writeXml(std::ostream&) const {}
void CEMICalendar::setSecondPart(const std::uint8_t*) {}
void CEMICalendar::getPart(std::uint8_t*, int) const {}

}  // namespace cemi
