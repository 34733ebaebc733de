// Configuration upload (get), category upload (peek): the reads and the
// linking of group addresses to objects.

#include <span>
#include <vector>

#include "CEMIAdrTable.h"
#include "CEMIAssocTable.h"
#include "CEMIControl.h"
#include "CEMILog.h"
#include "CEMIObject.h"

namespace cemi {

std::vector<CEMIControl::ReadStep> CEMIControl::valueReads(std::span<const PropertyKey> properties) {
  std::vector<ReadStep> run;
  for (const PropertyKey& property : properties) run.push_back(ReadStep{property, false, logNameOf(property), nullptr});
  return run;
}

std::vector<CEMIControl::ReadStep> CEMIControl::networkReads() {
  static constexpr PropertyKey kSettings[] = {PROP_IP_ADDRESS,  PROP_SUBNET_MASK,     PROP_MAC_ADDRESS,
                                              PROP_DEFAULT_GATEWAY, PROP_DHCP_SERVER, PROP_SETUP_MULTICAST,
                                              PROP_KNX_ADDRESS};
  std::vector<ReadStep> run = valueReads(kSettings);
  run.front().progress = "Reading EIBNetIP properties....";
  return run;
}

std::vector<CEMIControl::ReadStep> CEMIControl::timeReads() const {
  if (!hasCalendarAndTime()) return {};
  static constexpr PropertyKey kSettings[] = {PROP_TIME_SERVER, PROP_TIME_ZONE, PROP_TIME_INTERVAL, PROP_TIME_UPDATE,
                                              PROP_DAYLIGHT,    PROP_LOCATION};
  std::vector<ReadStep> run = valueReads(kSettings);
  run.front().progress = "Reading timezone & location properties....";
  // The whole astro table (its count, then its days in chunks), so that a
  // report written back keeps every day.
  run.push_back(ReadStep{PROP_ASTRO, true, logNameOf(PROP_ASTRO), nullptr});
  return run;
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
  // The addresses as the tables hold them: a text would lose bit 15.
  for (std::size_t o = 0; o < lists.size(); ++o)
    if (!lists[o].empty()) objects()[o]->addGroups(lists[o]);
}

bool CEMIControl::upload(std::ostream* reply) {
  static constexpr Operation kGet{PropertyRequest::ModeUpload, nullptr, "ERROR: cannot connect device.",
                                  EndMarker::Never, "Unexpected Error: Upload aborted!"};
  return runOperation(kGet, reply, [&] { return uploadSteps(reply); });
}

bool CEMIControl::uploadCategory(int code, std::ostream* reply) {
  static constexpr Operation kPeek{PropertyRequest::ModeUpload, nullptr, "ERROR: cannot connect device.",
                                   EndMarker::Never, "Unexpected Error: Upload aborted!"};
  return runOperation(kPeek, reply,
                      [&] { return categorySteps(code, [&] { return readProperty(nullptr, PROP_SCHEDULES, nullptr); }); });
}

// After the firmware read, whose version gates the rest, every read goes as
// one run; the first that fails ends the upload with false. The reads store
// what they receive as it arrives (CEMIRecords.cpp).
bool CEMIControl::uploadSteps(std::ostream* reply) {
  if (!readFirmware(reply)) return false;
  const bool calendarAndTime = hasCalendarAndTime();
  struct Read {
    bool wanted;
    const char* progress;
    PropertyKey property;
  };
  // The labels create the objects; the types, in ModeUpload, are stored.
  const Read tables[] = {
      {true, "Reading object labels....", PROP_OBJECT_LABELS},
      {true, "Reading object types....", PROP_OBJECT_TYPES},
      {true, "Reading association table....", PROP_ASSOCIATION_TABLE},
      {true, "Reading address table....", PROP_ADDRESS_TABLE},
      {calendarAndTime, "Reading period labels....", PROP_PERIOD_LABELS},
      {true, "Reading schedules....", PROP_SCHEDULES},
      {true, "Reading scenes....", PROP_SCENES},
      {true, "Reading events....", PROP_EVENTS},
      {true, "Reading logic....", PROP_LOGIC_MODULES},
      {calendarAndTime, "Reading calendar items (1. Part)....", PROP_CALENDAR_FIRST},
      {calendarAndTime, "Reading calendar items (2. Part)....", PROP_CALENDAR_SECOND},
  };
  std::vector<ReadStep> run = identityReads();
  for (const ReadStep& step : networkReads()) run.push_back(step);
  for (const Read& read : tables) {
    if (read.wanted) run.push_back(ReadStep{read.property, true, nullptr, read.progress});
  }
  for (const ReadStep& step : timeReads()) run.push_back(step);
  if (!readSteps(reply, run)) return false;
  linkGroupAddresses();
  return true;
}

}  // namespace cemi
