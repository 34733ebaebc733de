#include "CEMIModule.h"

#include <cstring>

namespace cemi {

CEMIModule::CEMIModule() { std::memset(record_, 0xFF, sizeof record_); }
CEMIModule::CEMIModule(const std::uint8_t* record, std::int32_t number) {
  std::memcpy(record_, record, sizeof record_);
  id = number;
}
void CEMIModule::getData(std::uint8_t*) const {}
void CEMIModule::setAttribute(const char*, const char*, const CEMIObjectList*) {}
void CEMIModule::writeXml(std::ostream&) const {}

}  // namespace cemi
