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

bool CEMIControl::readNetworkSettings() {
  static constexpr PropertyKey kSettings[] = {PROP_IP_ADDRESS,  PROP_SUBNET_MASK,     PROP_MAC_ADDRESS,
                                              PROP_DEFAULT_GATEWAY, PROP_DHCP_SERVER, PROP_SETUP_MULTICAST,
                                              PROP_KNX_ADDRESS};
  QV_LOG(LOG_DEBUG) << "Reading EIBNetIP properties....";
  return readSteps(nullptr, valueReads(kSettings));
}

bool CEMIControl::readTimeSettings() {
  if (!hasCalendarAndTime()) return true;
  static constexpr PropertyKey kSettings[] = {PROP_TIME_SERVER, PROP_TIME_ZONE, PROP_TIME_INTERVAL, PROP_TIME_UPDATE,
                                              PROP_DAYLIGHT,    PROP_LOCATION};
  QV_LOG(LOG_DEBUG) << "Reading timezone & location properties....";
  std::vector<ReadStep> run = valueReads(kSettings);
  // The whole astro table (its count, then its days in chunks), so that a
  // report written back keeps every day.
  run.push_back(ReadStep{PROP_ASTRO, true, logNameOf(PROP_ASTRO), nullptr});
  return readSteps(nullptr, run);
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

// Every step ends the upload with false when it fails; the reads store what
// they receive as it arrives (CEMIRecords.cpp).
bool CEMIControl::uploadSteps(std::ostream* reply) {
  if (!readIdentity(reply) || !readNetworkSettings()) return false;
  struct Read {
    bool wanted;
    const char* progress;
    PropertyKey property;
  };
  const auto readAll = [this](std::span<const Read> reads) {
    std::vector<ReadStep> run;
    for (const Read& read : reads) {
      if (read.wanted) run.push_back(ReadStep{read.property, true, nullptr, read.progress});
    }
    return readSteps(nullptr, run);
  };
  // The labels create the objects; the types, in ModeUpload, are stored.
  const Read objectsAndTables[] = {
      {true, "Reading object labels....", PROP_OBJECT_LABELS},
      {true, "Reading object types....", PROP_OBJECT_TYPES},
      {true, "Reading association table....", PROP_ASSOCIATION_TABLE},
      {true, "Reading address table....", PROP_ADDRESS_TABLE},
  };
  if (!readAll(objectsAndTables)) return false;
  linkGroupAddresses();
  const bool calendarAndTime = hasCalendarAndTime();
  const Read items[] = {
      {calendarAndTime, "Reading period labels....", PROP_PERIOD_LABELS},
      {true, "Reading schedules....", PROP_SCHEDULES},
      {true, "Reading scenes....", PROP_SCENES},
      {true, "Reading events....", PROP_EVENTS},
      {true, "Reading logic....", PROP_LOGIC_MODULES},
      {calendarAndTime, "Reading calendar items (1. Part)....", PROP_CALENDAR_FIRST},
      {calendarAndTime, "Reading calendar items (2. Part)....", PROP_CALENDAR_SECOND},
  };
  return readAll(items) && readTimeSettings();
}

}  // namespace cemi
