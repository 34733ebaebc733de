// Configuration upload (get), category upload (peek) and the reports.

#include <cstdio>
#include <exception>

#include "CEMIAdrTable.h"
#include "CEMIAssocTable.h"
#include "CEMICalendar.h"
#include "CEMIControl.h"
#include "CEMIEvent.h"
#include "CEMIKeywords.h"
#include "CEMILog.h"
#include "CEMIModule.h"
#include "CEMINotation.h"
#include "CEMIObject.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CEMIText.h"

namespace cemi {

namespace {

std::string dotted(const std::array<std::uint8_t, 4>& bytes) {
  char text[20];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

}  // namespace

bool CEMIControl::readNetworkSettings() {
  struct Step {
    std::uint8_t pid;
    const char* logName;
  };
  static const Step steps[] = {{57, "ip address"},  {58, "netmask"},          {64, "MAC address"},
                               {59, "ip gateway"},  {63, "dhcp server"},      {65, "Multicast router"},
                               {52, "KNX individual address"}};
  QV_LOG(LOG_DEBUG) << "Reading EIBNetIP properties....";
  for (const Step& step : steps)
    if (!readValue(nullptr, 11, step.pid, step.logName)) return false;
  return true;
}

bool CEMIControl::readTimeSettings() {
  if (!isFirmwareAtLeast(1, 1, 6)) return true;
  struct Step {
    std::uint16_t objectType;
    std::uint8_t pid;
    const char* logName;
  };
  static const Step steps[] = {{50002, 52, "time server"},   {50002, 53, "timezone"},
                               {50002, 54, "time interval"}, {50002, 55, "time update"},
                               {50002, 51, "daylight savings"}, {50004, 207, "location"},
                               {50004, 206, "astro time table"}};
  QV_LOG(LOG_DEBUG) << "Reading timezone & location properties....";
  for (const Step& step : steps)
    if (!readValue(nullptr, step.objectType, step.pid, step.logName)) return false;
  return true;
}

void CEMIControl::linkGroupAddresses() {
  const CEMIAdrTable* addresses = addressTable();
  const CEMIAssocTable* associations = associationTable();
  if (addresses == nullptr || associations == nullptr) return;
  // The group addresses of each object in their final order: an entry whose
  // position equals its object number goes in front, any other at the end.
  std::vector<std::vector<std::uint16_t>> lists(objects().size());
  for (std::size_t p = 0; p < associations->size(); ++p) {
    const auto entry = associations->entry(p);
    const std::size_t a = entry[0];
    const std::size_t o = entry[1];
    if (a == CEMIAssocTable::kEmpty || o == CEMIAssocTable::kEmpty) continue;
    if (a >= addresses->size() || o >= objects().size()) continue;
    const std::uint16_t group = addresses->entry(a);
    if (o == p) {
      lists[o].insert(lists[o].begin(), group);
    } else {
      lists[o].push_back(group);
    }
  }
  // The group attribute appends a comma-separated list in the form the
  // report writes, which reads back to the same addresses.
  for (std::size_t o = 0; o < lists.size(); ++o)
    if (!lists[o].empty()) objects()[o]->setAttribute("group", formatGroupAddresses(lists[o]).c_str(), nullptr);
}

bool CEMIControl::upload(std::ostream* reply) {
  DeviceSession session(*this);
  try {
    if (!openSession(session, PropertyRequest::ModeUpload, nullptr)) {
      failLine(reply, "ERROR: cannot connect device.");
      return false;
    }
    if (!readIdentity(reply)) return false;
    if (!readNetworkSettings()) return false;
    const auto read = [&](const char* progress, std::uint16_t objectType, std::uint8_t pid) {
      QV_LOG(LOG_DEBUG) << progress;
      return readProperty(nullptr, objectType, pid, nullptr);
    };
    if (!read("Reading object labels....", 50001, 52)) return false;
    if (!read("Reading object types....", 50001, 53)) return false;
    if (!read("Reading association table....", 2, 201)) return false;
    if (!read("Reading address table....", 1, 201)) return false;
    linkGroupAddresses();
    const bool gated = isFirmwareAtLeast(1, 1, 6);
    if (gated && !read("Reading period labels....", 50004, 205)) return false;
    if (!read("Reading schedules....", 50004, 60)) return false;
    if (!read("Reading scenes....", 50004, 70)) return false;
    if (!read("Reading events....", 50004, 69)) return false;
    if (!read("Reading logic....", 50003, 51)) return false;
    if (gated) {
      if (!read("Reading calendar items (1. Part)....", 50004, 62)) return false;
      if (!read("Reading calendar items (2. Part)....", 50004, 63)) return false;
    }
    return readTimeSettings();
  } catch (...) {
    QV_LOG(LOG_ALERT) << "Unexpected Error: Upload aborted!";
    return false;
  }
}

bool CEMIControl::uploadCategory(int code, std::ostream* reply) {
  DeviceSession session(*this);
  try {
    if (!openSession(session, PropertyRequest::ModeUpload, nullptr)) {
      failLine(reply, "ERROR: cannot connect device.");
      return false;
    }
    if (!readValue(nullptr, 0, 201, nullptr)) return false;
    switch (code) {
      case KW_SCHEDULES:
        return readProperty(nullptr, 50004, 60, nullptr);
      case KW_ASTRO:
      case KW_CALENDAR:
      case KW_EVENTS:
      case KW_LOGIC:
      case KW_OBJECTS:
      case KW_SCENES:
        return false;
      default:
        return true;
    }
  } catch (...) {
    QV_LOG(LOG_ALERT) << "Unexpected Error: Upload aborted!";
    return false;
  }
}

// ---------------------------------------------------------------------------
// Reports.

void CEMIControl::writeReportHeader(std::ostream& out) {
  out << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  out << "<gateway name=\"" << xmlEscape(info.name) << "\" ip=\"" << xmlEscape(info.address) << "\" port=\""
      << info.port << "\" serial=\"" << xmlEscape(info.serial) << "\" stamp=\"" << xmlEscape(info.stamp)
      << "\" >\n";
  out << "<firmware>" << firmwareText() << "</firmware>\n";
  char text[64];
  const auto element = [&out](const char* name, const std::string& value) {
    out << "<" << name << ">" << value << "</" << name << ">\n";
  };
  out << "<location>\n";
  std::snprintf(text, sizeof text, "%08X", info.timeZone);
  element("timezone", text);
  element("daylight", std::to_string(info.daylight));
  std::snprintf(text, sizeof text, "%d.%d", info.latitudeInt, info.latitudeFrac);
  element("latitude", text);
  std::snprintf(text, sizeof text, "%d.%d", info.longitudeInt, info.longitudeFrac);
  element("longitude", text);
  element("ipadr", dotted(info.ipAddress));
  const auto& mac = info.macAddress;
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  element("mac", text);
  element("netmask", dotted(info.subnetMask));
  element("router", dotted(info.defaultGateway));
  element("multicast", dotted(info.setupMulticast));
  std::snprintf(text, sizeof text, "%d.%d.%d", info.knxAddress[0] >> 4, info.knxAddress[0] & 0x0F,
                info.knxAddress[1]);
  element("knxadr", text);
  element("dhcp", dotted(info.dhcpServer));
  element("ntp", dotted(info.timeServer));
  element("timepoll", std::to_string(info.timeUpdate));
  element("timesend", std::to_string(info.timeInterval));
  out << "</location>\n";
}

void CEMIControl::writeConfigurationReport(std::ostream& out) {
  writeReportHeader(out);
  const auto element = [&out](const char* name, std::uint32_t value) {
    out << "<" << name << ">" << value << "</" << name << ">\n";
  };
  out << "<constraints>\n";
  element("variables-max", info.maxVariables);
  element("schedules-max", info.maxSchedules);
  element("scenes-max", info.maxScenes);
  element("events-max", info.maxEvents);
  element("calendar-max", info.maxCalendar);
  out << "</constraints>\n";

  out << "<objects>\n";
  for (const auto& object : objects()) object->writeXml(out);
  out << "</objects>\n";

  out << "<variables>\n";
  for (std::uint32_t i = 0; i < info.maxVariables; ++i) out << "<var id=\"" << i << "\" />\n";
  out << "</variables>\n";

  out << "<procedures>\n";
  out << "<procedure id=\"61\" label=\"Delay\" />\n";
  if (isFirmwareAtLeast(1, 2, 4)) out << "<procedure id=\"49\" label=\"Cancel\" />\n";
  out << "</procedures>\n";

  if (info.astroCount > 0) {
    out << "<astro>\n";
    const int count = std::min<int>(info.astroCount, DeviceInfo::kAstroDays);
    char text[64];
    for (int k = 1; k <= count; ++k) {
      const AstroEntry& entry = info.astro[k - 1];
      std::snprintf(text, sizeof text, " sunrise=\"%02d:%02d\" sunset=\"%02d:%02d\"", entry.sunrise / 60,
                    entry.sunrise % 60, entry.sunset / 60, entry.sunset % 60);
      out << "<day id=\"" << k << "\"" << text << " />\n";
    }
    out << "</astro>\n";
  }

  if (info.periodCount > 0) {
    out << "<periods>\n";
    const int count = std::min<int>(info.periodCount, DeviceInfo::kPeriodSlots);
    for (int i = 0; i < count; ++i) {
      const auto& slot = info.periodLabels[i];
      std::size_t length = 0;
      while (length < slot.size() && slot[length] != 0) ++length;
      while (length > 0 && slot[length - 1] <= 0x20) --length;
      const std::string label(reinterpret_cast<const char*>(slot.data()), length);
      out << "<period id=\"" << i << "\" label=\"" << xmlEscape(label) << "\" />\n";
    }
    out << "</periods>\n";
  }

  out << "<schedules>\n";
  for (const auto& schedule : schedules()) schedule->writeXml(out);
  out << "</schedules>\n";

  out << "<calendar>\n";
  for (const auto& entry : calendar()) entry->writeXml(out);
  out << "</calendar>\n";

  out << "<scenes>\n";
  bool open = false;
  int current = -1;
  for (const auto& part : scenes()) {
    if (!open || part->getSceneNumber() != current) {
      if (open) out << "</scene>\n";
      current = part->getSceneNumber();
      out << "<scene id=\"" << current << "\">\n";
      open = true;
    }
    part->writeXml(out);
  }
  if (open) out << "</scene>\n";
  out << "</scenes>\n";

  out << "<events>\n";
  for (const auto& event : events()) event->writeXml(out);
  out << "</events>\n";

  out << "<logic>\n";
  for (const auto& module : modules()) module->writeXml(out);
  out << "</logic>\n";

  out << "</gateway>\n";
}

void CEMIControl::writeCategoryReport(std::ostream& out, int code) {
  out << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  out << "<gateway name=\"" << xmlEscape(info.name) << "\" ip=\"" << xmlEscape(info.address) << "\" port=\""
      << info.port << "\" firmware=\"" << firmwareText() << "\" >\n";
  if (code == KW_SCHEDULES) {
    out << "<schedules>\n";
    for (const auto& schedule : schedules()) schedule->writeXml(out);
    out << "</schedules>\n";
  }
  out << "</gateway>\n";
}

}  // namespace cemi
