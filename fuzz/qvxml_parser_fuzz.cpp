// Fuzz entry for the QVXML document parser: the first input byte picks the
// chunk size (the seeds use '0' to '7', which pick the sizes in order), the
// rest is the document. Every item the document creates is
// then encoded and reported, so the item code runs on parser output too.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "CEMICalendar.h"
#include "CEMIConfiguration.h"
#include "CEMIEvent.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CEMIXmlParser.h"

namespace {

template <typename List>
void exercise(const List& items, std::ostream& out) {
  for (const auto& item : items) {
    std::uint8_t record[64] = {};
    item->getData(record);
    item->writeXml(out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::size_t kChunkSizes[] = {1024, 1, 2, 7, 64, 255, 256, 1023};
  if (size == 0) return 0;
  const std::size_t chunk = kChunkSizes[data[0] % (sizeof kChunkSizes / sizeof kChunkSizes[0])];
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::ostringstream reply;
  cemi::CEMIConfiguration configuration;
  cemi::CEMIXmlParser parser(chunk);
  parser.parse(in, size - 1, configuration, reply);

  std::ostringstream report;
  exercise(configuration.objects(), report);
  exercise(configuration.schedules(), report);
  exercise(configuration.scenes(), report);
  exercise(configuration.events(), report);
  exercise(configuration.modules(), report);
  for (const auto& entry : configuration.calendar()) {
    std::uint8_t half[cemi::CEMICalendar::HALF_SIZE];
    entry->getPart(half, 0);
    entry->getPart(half, 1);
    entry->writeXml(report);
  }
  if (configuration.hasRouteTable()) {
    cemi::CEMIRouteTable& table = configuration.routeTable();
    table.writeXml(report);
    std::uint8_t chunkBytes[cemi::CEMIRouteTable::kChunkSize];
    while (table.takeChunk(chunkBytes) > 0) {
    }
  }
  return 0;
}
