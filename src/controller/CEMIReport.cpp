// The reports written after a successful operation: the report header, the
// configuration report (get) and the category report (put, peek).

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "CEMICalendar.h"
#include "CEMIControl.h"
#include "CEMIEvent.h"
#include "CEMIKeywords.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CEMIText.h"

namespace cemi {

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

std::string dotted(const std::array<std::uint8_t, 4>& bytes) {
  char text[20];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

/// One line: the opening tag, the value and the closing tag.
template <typename Value>
void element(std::ostream& out, const char* name, const Value& value) {
  out << "<" << name << ">" << value << "</" << name << ">\n";
}

/// A section of items: the opening tag, each item's writeXml, the closing tag.
template <typename List>
void itemSection(std::ostream& out, const char* name, const List& items) {
  out << "<" << name << ">\n";
  for (const auto& item : items) item->writeXml(out);
  out << "</" << name << ">\n";
}

/// The schedules section of a document whose objects are `objects` (null:
/// none): object targets that the document could not read back with their
/// types are written as "combo:N:T".
void scheduleSection(std::ostream& out, const CEMIScheduleList& schedules, const CEMIObjectList* objects) {
  out << "<schedules>\n";
  for (const auto& schedule : schedules) schedule->writeXml(out, objects);
  out << "</schedules>\n";
}

}  // namespace

void CEMIControl::writeReportHeader(std::ostream& out) {
  out << kDeclaration;
  out << "<gateway name=\"" << xmlEscape(info.name) << "\" ip=\"" << xmlEscape(info.address) << "\" port=\""
      << info.port << "\" serial=\"" << xmlEscape(info.serial) << "\" stamp=\"" << xmlEscape(info.stamp)
      << "\" >\n";
  element(out, "firmware", firmwareText());
  char text[64];
  out << "<location>\n";
  std::snprintf(text, sizeof text, "%08X", info.timeZone);
  element(out, "timezone", text);
  element(out, "daylight", std::to_string(info.daylight));
  std::snprintf(text, sizeof text, "%d.%d", info.latitudeInt, info.latitudeFrac);
  element(out, "latitude", text);
  std::snprintf(text, sizeof text, "%d.%d", info.longitudeInt, info.longitudeFrac);
  element(out, "longitude", text);
  element(out, "ipadr", dotted(info.ipAddress));
  const auto& mac = info.macAddress;
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  element(out, "mac", text);
  element(out, "netmask", dotted(info.subnetMask));
  element(out, "router", dotted(info.defaultGateway));
  element(out, "multicast", dotted(info.setupMulticast));
  std::snprintf(text, sizeof text, "%d.%d.%d", info.knxAddress[0] >> 4, info.knxAddress[0] & 0x0F,
                info.knxAddress[1]);
  element(out, "knxadr", text);
  element(out, "dhcp", dotted(info.dhcpServer));
  element(out, "ntp", dotted(info.timeServer));
  element(out, "timepoll", std::to_string(info.timeUpdate));
  element(out, "timesend", std::to_string(info.timeInterval));
  out << "</location>\n";
}

void CEMIControl::writeConfigurationReport(std::ostream& out) {
  writeReportHeader(out);
  writeConstraints(out);
  itemSection(out, "objects", objects());
  writeVariables(out);
  writeProcedures(out);
  writeAstro(out);
  writePeriods(out);
  scheduleSection(out, schedules(), &objects());
  itemSection(out, "calendar", calendar());
  writeScenes(out);
  itemSection(out, "events", events());
  itemSection(out, "logic", modules());
  out << "</gateway>\n";
}

void CEMIControl::writeCategoryReport(std::ostream& out, int code) {
  out << kDeclaration;
  out << "<gateway name=\"" << xmlEscape(info.name) << "\" ip=\"" << xmlEscape(info.address) << "\" port=\""
      << info.port << "\" firmware=\"" << firmwareText() << "\" >\n";
  // The category report carries no objects.
  if (code == KW_SCHEDULES) scheduleSection(out, schedules(), nullptr);
  out << "</gateway>\n";
}

// The device limits; the logic module limit is not reported.
void CEMIControl::writeConstraints(std::ostream& out) {
  out << "<constraints>\n";
  element(out, "variables-max", info.maxVariables);
  element(out, "schedules-max", info.maxSchedules);
  element(out, "scenes-max", info.maxScenes);
  element(out, "events-max", info.maxEvents);
  element(out, "calendar-max", info.maxCalendar);
  out << "</constraints>\n";
}

void CEMIControl::writeVariables(std::ostream& out) {
  out << "<variables>\n";
  for (std::uint32_t i = 0; i < info.maxVariables; ++i) out << "<var id=\"" << i << "\" />\n";
  out << "</variables>\n";
}

void CEMIControl::writeProcedures(std::ostream& out) {
  out << "<procedures>\n";
  out << "<procedure id=\"61\" label=\"Delay\" />\n";
  if (isFirmwareAtLeast(FW_CANCEL_PROCEDURE)) out << "<procedure id=\"49\" label=\"Cancel\" />\n";
  out << "</procedures>\n";
}

// Only when the table holds entries; day k (from 1) is entry k - 1.
void CEMIControl::writeAstro(std::ostream& out) {
  if (info.astroCount <= 0) return;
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

// Only when slots are in use; a label ends at its first zero byte and loses
// the trailing bytes up to 0x20.
void CEMIControl::writePeriods(std::ostream& out) {
  if (info.periodCount <= 0) return;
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

// Scene parts in list order, a new scene group at every change of the scene
// number.
void CEMIControl::writeScenes(std::ostream& out) {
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
}

}  // namespace cemi
