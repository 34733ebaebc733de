#include "CEMISchedule.h"

namespace cemi {

CEMISchedule::CEMISchedule() = default;
CEMISchedule::CEMISchedule(const std::uint8_t*, std::int32_t) {}
void CEMISchedule::getData(std::uint8_t*) const {}
void CEMISchedule::setAttribute(const char*, const char*, const CEMIObjectList*) {}
void CEMISchedule::writeXml(std::ostream&) const {}

}  // namespace cemi
namespace cemi {
void CEMISchedule::clearAstroAndPeriod() {}
}  // namespace cemi
