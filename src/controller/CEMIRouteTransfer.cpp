// Route table transfer: download (dlr), upload (upr) and the route report.

#include <array>

#include "CEMIControl.h"
#include "CEMILog.h"
#include "CEMIRouteTable.h"

namespace cemi {

namespace {
constexpr std::size_t kRouteElements = fixedMaxCountOf(PROP_ROUTE_TABLE);  // the whole bitmap
static_assert(kRouteElements * elementSizeOf(PROP_ROUTE_TABLE) == CEMIRouteTable::kCapacity);
static_assert(CEMI_MAX_CHUNK * elementSizeOf(PROP_ROUTE_TABLE) == CEMIRouteTable::kChunkSize);
}  // namespace

bool CEMIControl::downloadRouteTable(std::ostream* reply) {
  static constexpr Operation kDlr{PropertyRequest::ModeDownload, "Initiating route table download....", nullptr,
                                  EndMarker::WhenStarted, "Unexpected error: route table write aborted!"};
  if (!hasRouteTable()) {
    // Refused before the device is touched.
    QV_LOG(LOG_ALERT) << kDlr.unexpectedLine;
    return false;
  }
  if (refusesDocument()) return false;
  return runOperation(kDlr, reply, [&] {
    // The multicast write's outcome does not change the result.
    const auto& multicast = routeTable().multicast();
    if (multicast != std::array<std::uint8_t, 4>{}) writeValue(PROP_ROUTING_MULTICAST, multicast);
    const WriteStep table{PROP_ROUTE_TABLE, {}, kRouteElements, nullptr, nullptr, nullptr, true};
    return writeSteps(std::span(&table, 1)) == 1;
  });
}

bool CEMIControl::uploadRouteTable(std::ostream* reply) {
  static constexpr Operation kUpr{PropertyRequest::ModeUpload, nullptr, nullptr, EndMarker::Never,
                                  "Unexpected Error: Reading route table aborted!"};
  return runOperation(kUpr, reply, [&] {
    if (!readValue(nullptr, PROP_FIRMWARE, nullptr)) return false;
    // The serial number names the device in the report header; a device
    // that does not give it still has its route table read.
    (void)readValue(nullptr, PROP_SERIAL_NUMBER, logNameOf(PROP_SERIAL_NUMBER));
    if (!readValue(nullptr, PROP_ROUTING_MULTICAST, logNameOf(PROP_ROUTING_MULTICAST))) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      routeTable().setMulticast(info.routingMulticast);
    }
    QV_LOG(LOG_DEBUG) << "Reading route table....";
    return readProperty(nullptr, PROP_ROUTE_TABLE, nullptr);
  });
}

void CEMIControl::writeRouteReport(std::ostream& out) {
  writeReportHeader(out);
  routeTable().writeXml(out);
  out << "</gateway>\n";
}

}  // namespace cemi
