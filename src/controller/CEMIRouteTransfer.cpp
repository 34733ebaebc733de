// Route table transfer: download (dlr), upload (upr) and the route report.

#include <exception>

#include "CEMIControl.h"
#include "CEMILog.h"
#include "CEMIRouteTable.h"

namespace cemi {

namespace {
constexpr std::size_t kRouteElements = CEMIRouteTable::kCapacity / 8;  // 512 elements of 8 bytes
}

bool CEMIControl::downloadRouteTable(std::ostream*) {
  if (!hasRouteTable()) {
    // Refused before the device is touched.
    QV_LOG(LOG_ALERT) << "Unexpected error: route table write aborted!";
    return false;
  }
  bool result = false;
  DeviceSession session(*this);
  try {
    if (openSession(session, PropertyRequest::ModeDownload, "Initiating route table download....")) {
      const auto& multicast = routeTable().multicast();
      if (multicast != std::array<std::uint8_t, 4>{}) writeValue(11, 66, multicast);
      result = writeProperty(50005, 201, kRouteElements, nullptr, nullptr, nullptr);
    }
    if (session.started) writeMarker(0);
  } catch (...) {
    QV_LOG(LOG_ALERT) << "Unexpected error: route table write aborted!";
    result = false;
    clearMarkerAfterError(session);
  }
  return result;
}

bool CEMIControl::uploadRouteTable(std::ostream*) {
  DeviceSession session(*this);
  try {
    if (!openSession(session, PropertyRequest::ModeUpload, nullptr)) return false;
    if (!readValue(nullptr, 0, 201, nullptr)) return false;
    if (!readValue(nullptr, 11, 66, "Multicast address")) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      routeTable().setMulticast(info.routingMulticast);
    }
    QV_LOG(LOG_DEBUG) << "Reading route table....";
    return readProperty(nullptr, 50005, 201, nullptr);
  } catch (...) {
    QV_LOG(LOG_ALERT) << "Unexpected Error: Reading route table aborted!";
    return false;
  }
}

void CEMIControl::writeRouteReport(std::ostream& out) {
  writeReportHeader(out);
  routeTable().writeXml(out);
  out << "</gateway>\n";
}

}  // namespace cemi
