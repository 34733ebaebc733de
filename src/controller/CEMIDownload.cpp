// Configuration download (set), category download (put): the limits check,
// the table writes, the time settings and the time stamp.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "CEMICalendar.h"
#include "CEMIControl.h"
#include "CEMIEvent.h"
#include "CEMILog.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CEMIText.h"

namespace cemi {

namespace {

void replyLine(std::ostream* reply, const char* line) {
  if (reply != nullptr && line != nullptr) *reply << line << "\n";
}

}  // namespace

bool CEMIControl::download(std::ostream* reply) {
  static constexpr Operation kSet{PropertyRequest::ModeDownload, "Initiating property write....", nullptr,
                                  EndMarker::WhenStarted, "Unexpected error: download aborted!"};
  if (refusesDocument()) return false;
  return runOperation(kSet, reply, [&] { return downloadSteps(reply); });
}

bool CEMIControl::downloadCategory(int code, std::ostream* reply) {
  static constexpr Operation kPut{PropertyRequest::ModeDownload, nullptr, "ERROR: cannot connect device.",
                                  EndMarker::WhenOpened, "Unexpected Error: Download aborted!"};
  if (refusesDocument()) return false;
  // put writes no line of its own when the schedules fail.
  return runOperation(kPut, reply,
                      [&] { return categorySteps(code, [&] { return writeTable(scheduleTable(), nullptr); }); });
}

bool CEMIControl::refusesDocument() const {
  if (refusedSettings().empty()) return false;
  std::string values;
  for (const std::string& value : refusedSettings()) {
    if (!values.empty()) values += ", ";
    values += logSafe(value);
  }
  QV_LOG(LOG_ERROR) << "The document holds values that the gateway cannot store as written (" << values
                    << "). Action aborted!";
  return true;
}

// Every step writes its own failure line; the first failure ends the download.
bool CEMIControl::downloadSteps(std::ostream* reply) {
  return readIdentity(reply) && checkLimits(reply) && checkObjectTypes(reply) && writeConfiguration(reply);
}

bool CEMIControl::checkLimits(std::ostream* reply) {
  struct Limit {
    std::size_t count;
    std::uint32_t max;
    const char* line;
  };
  const Limit limits[] = {
      {scenes().size(), info.maxScenes, "ERROR: Scenes constraint violation. Download abort."},
      {schedules().size(), info.maxSchedules, "ERROR: Schedules constraint violation. Download abort."},
      {events().size(), info.maxEvents, "ERROR: Events constraint violation. Download abort."},
      {modules().size(), info.maxModules, "ERROR: Logic-modules constraint violation. Download abort."},
      {hasCalendarAndTime() ? calendar().size() : 0, info.maxCalendar, "ERROR: Calendar constraint violation. Download abort."},
  };
  for (const Limit& limit : limits) {
    if (limit.count != 0 && limit.count > limit.max) {
      failLine(reply, limit.line);
      return false;
    }
  }
  return true;
}

bool CEMIControl::checkObjectTypes(std::ostream* reply) {
  // In ModeDownload each type the device reports is compared with the type
  // of the object at the same list position.
  QV_LOG(LOG_DEBUG) << "Reading object types for checking....";
  if (readProperty(nullptr, PROP_OBJECT_TYPES, nullptr)) return true;
  replyLine(reply, "Device configuration does not match object types. Aborting...");
  return false;
}

bool CEMIControl::writeTable(const TableWrite& table, std::ostream* reply) {
  const WriteStep step{table.property, {}, table.count, table.stage, table.dumpName, table.progress.c_str()};
  if (writeSteps(std::span(&step, 1)) == 1) return true;
  replyLine(reply, table.failure);
  return false;
}

CEMIControl::TableWrite CEMIControl::scheduleTable() {
  return {PROP_SCHEDULES, schedules().size(), [this] { stageItems(schedules(), CEMISchedule::RECORD_SIZE); },
          "schedules", "Writing schedules....", "Cannot write schedules. Aborting..."};
}

bool CEMIControl::writeConfiguration(std::ostream* reply) {
  const bool calendarAndTime = hasCalendarAndTime();
  // Older firmware takes schedule entries in the older format, without period labels.
  if (!calendarAndTime)
    for (auto& schedule : schedules()) schedule->clearAstroAndPeriod();
  const std::size_t periods = static_cast<std::size_t>(std::clamp<int>(info.periodCount, 0, DeviceInfo::kPeriodSlots));
  const std::size_t entries = calendar().size();
  struct Row {
    bool wanted;
    TableWrite table;
  };
  const Row rows[] = {
      {true,
       {PROP_OBJECT_LABELS, objects().size() * 2, [this] { stageObjects(); }, "labels", "Writing object labels....",
        "Cannot write object labels. Aborting..."}},
      {calendarAndTime && periods > 0,
       {PROP_PERIOD_LABELS, periods, [this] { stagePeriods(); }, "periods", "Writing period labels....",
        "Cannot write period labels. Aborting..."}},
      {true, scheduleTable()},
      {true,
       {PROP_SCENES, scenes().size(), [this] { stageItems(scenes(), CEMIScene::RECORD_SIZE); }, "scenes",
        "Writing scenes....", "Cannot write scenes. Aborting..."}},
      {true,
       {PROP_EVENTS, events().size(), [this] { stageItems(events(), CEMIEvent::RECORD_SIZE); }, "events",
        "Writing events....", "Cannot write events. Aborting..."}},
      {true,
       {PROP_LOGIC_MODULES, modules().size(), [this] { stageItems(modules(), CEMIModule::RECORD_SIZE); }, "logic",
        "Writing modules....", "Cannot write logic modules. Aborting..."}},
      {calendarAndTime,
       {PROP_CALENDAR_FIRST, entries, [this] { stageCalendar(0); }, "calendar1",
        "Writing " + std::to_string(entries) + " calendar items (1. part)....", "Cannot write calendar items. Aborting..."}},
      {calendarAndTime,
       {PROP_CALENDAR_SECOND, entries, [this] { stageCalendar(1); }, "calendar2", "Writing calendar items (2. part)....",
        "Cannot write calendar items. Aborting..."}},
  };

  // The tables, the time and location settings and the time stamp go as one
  // run of writes; a failure is told as the step that failed would tell it.
  struct Failure {
    const char* reply;  // written to the reply when the write fails
    const char* log;    // logged at level 8 when it fails
  };
  std::vector<WriteStep> steps;
  std::vector<Failure> failures;
  const auto add = [&](const WriteStep& step, const char* reply, const char* log) {
    steps.push_back(step);
    failures.push_back({reply, log});
  };
  for (const Row& row : rows) {
    if (!row.wanted) continue;
    const TableWrite& t = row.table;
    add({t.property, {}, t.count, t.stage, t.dumpName, t.progress.c_str()}, t.failure, nullptr);
  }

  constexpr const char* kTimeFailure = "Writing location items failed. Aborting...";
  const std::uint8_t zone[] = {static_cast<std::uint8_t>(info.timeZone >> 24),
                               static_cast<std::uint8_t>(info.timeZone >> 16),
                               static_cast<std::uint8_t>(info.timeZone >> 8),
                               static_cast<std::uint8_t>(info.timeZone)};
  const std::uint8_t daylight[] = {info.daylight};
  const auto lsb = [](std::int16_t v) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF); };
  const auto msb = [](std::int16_t v) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8); };
  const std::uint8_t location[] = {lsb(info.longitudeInt), msb(info.longitudeInt), lsb(info.longitudeFrac),
                                   msb(info.longitudeFrac), lsb(info.latitudeInt),  msb(info.latitudeInt),
                                   lsb(info.latitudeFrac),  msb(info.latitudeFrac)};
  const std::string astroProgress = "Writing " + std::to_string(info.astroCount) + " astro timetable items.";
  if (calendarAndTime) {
    add({PROP_TIME_ZONE, zone, 0, nullptr, nullptr, "Writing timezone & location properties...."}, kTimeFailure,
        "ERROR: cannot write timezone setting.");
    add({PROP_DAYLIGHT, daylight, 0, nullptr, nullptr, nullptr}, kTimeFailure, "ERROR: cannot write daylight setting.");
    if (info.astroCount > 0) {
      const std::size_t count =
          std::min<std::size_t>(static_cast<std::size_t>(info.astroCount), DeviceInfo::kAstroDays);
      add({PROP_ASTRO, {}, count, [this] { stageAstro(); }, "astro", astroProgress.c_str()}, kTimeFailure,
          "ERROR: cannot write astro time table.");
    }
    add({PROP_LOCATION, location, 0, nullptr, nullptr, nullptr}, kTimeFailure,
        "ERROR: cannot write latitude/longitude values.");
  }

  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const std::uint8_t stamp[] = {static_cast<std::uint8_t>(utc.tm_year - 100), static_cast<std::uint8_t>(utc.tm_mon + 1),
                                static_cast<std::uint8_t>(utc.tm_mday),       static_cast<std::uint8_t>(utc.tm_hour),
                                static_cast<std::uint8_t>(utc.tm_min),        static_cast<std::uint8_t>(utc.tm_sec)};
  add({PROP_TIME_STAMP, stamp, 0, nullptr, nullptr, nullptr}, nullptr, nullptr);

  const std::size_t failed = writeSteps(steps);
  if (failed == steps.size()) {
    info.stamp = stampText(stamp);
    return true;
  }
  if (failures[failed].log != nullptr) {
    QV_LOG(LOG_DEBUG) << failures[failed].log;
  }
  replyLine(reply, failures[failed].reply);
  return false;
}

}  // namespace cemi
