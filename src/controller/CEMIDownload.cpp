// Configuration download (set), category download (put) and the time settings.

#include <ctime>
#include <exception>

#include "CEMICalendar.h"
#include "CEMIControl.h"
#include "CEMIEvent.h"
#include "CEMIKeywords.h"
#include "CEMILog.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"

namespace cemi {

bool CEMIControl::writeMarker(std::uint8_t value) {
  const std::uint8_t marker[] = {value};
  return writeValue(50004, 52, marker);
}

void CEMIControl::clearMarkerAfterError(const DeviceSession& session) noexcept {
  if (!session.opened) return;
  try {
    writeMarker(0);
  } catch (...) {
  }
}

bool CEMIControl::checkLimits(std::ostream* reply) {
  struct Limit {
    std::size_t count;
    std::uint32_t max;
    const char* line;
  };
  const bool gated = isFirmwareAtLeast(1, 1, 6);
  const Limit limits[] = {
      {scenes().size(), info.maxScenes, "ERROR: Scenes constraint violation. Download abort."},
      {schedules().size(), info.maxSchedules, "ERROR: Schedules constraint violation. Download abort."},
      {events().size(), info.maxEvents, "ERROR: Events constraint violation. Download abort."},
      {modules().size(), info.maxModules, "ERROR: Logic-modules constraint violation. Download abort."},
      {gated ? calendar().size() : 0, info.maxCalendar, "ERROR: Calendar constraint violation. Download abort."},
  };
  for (const Limit& limit : limits) {
    if (limit.count != 0 && limit.count > limit.max) {
      failLine(reply, limit.line);
      return false;
    }
  }
  return true;
}

bool CEMIControl::writeTimeSettings() {
  if (!isFirmwareAtLeast(1, 1, 6)) return true;
  QV_LOG(LOG_DEBUG) << "Writing timezone & location properties....";
  const std::uint8_t zone[] = {static_cast<std::uint8_t>(info.timeZone >> 24),
                               static_cast<std::uint8_t>(info.timeZone >> 16),
                               static_cast<std::uint8_t>(info.timeZone >> 8),
                               static_cast<std::uint8_t>(info.timeZone)};
  if (!writeValue(50002, 53, zone)) {
    QV_LOG(LOG_DEBUG) << "ERROR: cannot write timezone setting.";
    return false;
  }
  const std::uint8_t daylight[] = {info.daylight};
  if (!writeValue(50002, 51, daylight)) {
    QV_LOG(LOG_DEBUG) << "ERROR: cannot write daylight setting.";
    return false;
  }
  if (info.astroCount > 0) {
    QV_LOG(LOG_DEBUG) << "Writing " << info.astroCount << " astro timetable items.";
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(info.astroCount), DeviceInfo::kAstroDays);
    if (!writeProperty(50004, 206, count, [this] { stageAstro(); }, "astro", nullptr)) {
      QV_LOG(LOG_DEBUG) << "ERROR: cannot write astro time table.";
      return false;
    }
  }
  const auto lsb = [](std::int16_t v) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF); };
  const auto msb = [](std::int16_t v) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8); };
  const std::uint8_t location[] = {lsb(info.longitudeInt), msb(info.longitudeInt), lsb(info.longitudeFrac),
                                   msb(info.longitudeFrac), lsb(info.latitudeInt),  msb(info.latitudeInt),
                                   lsb(info.latitudeFrac),  msb(info.latitudeFrac)};
  if (!writeValue(50004, 207, location)) {
    QV_LOG(LOG_DEBUG) << "ERROR: cannot write latitude/longitude values.";
    return false;
  }
  return true;
}

bool CEMIControl::download(std::ostream* reply) {
  bool result = false;
  DeviceSession session(*this);
  try {
    if (openSession(session, PropertyRequest::ModeDownload, "Initiating property write....")) {
      result = [&] {
        if (!readIdentity(reply)) return false;
        if (!checkLimits(reply)) return false;
        const bool gated = isFirmwareAtLeast(1, 1, 6);

        QV_LOG(LOG_DEBUG) << "Reading object types for checking....";
        if (!readProperty(nullptr, 50001, 53, nullptr)) {
          if (reply != nullptr) *reply << "Device configuration does not match object types. Aborting...\n";
          return false;
        }
        const auto table = [&](std::uint16_t objectType, std::uint8_t pid, std::size_t count,
                               const std::function<void()>& stage, const char* dump, const char* progress,
                               const char* failure) {
          if (writeProperty(objectType, pid, count, stage, dump, progress)) return true;
          if (reply != nullptr) *reply << failure << "\n";
          return false;
        };
        if (!table(50001, 52, objects().size() * 2, [this] { stageObjects(); }, "labels", "Writing object labels....",
                   "Cannot write object labels. Aborting..."))
          return false;
        if (gated) {
          if (info.periodCount > 0 &&
              !table(50004, 205, static_cast<std::size_t>(std::min<int>(info.periodCount, DeviceInfo::kPeriodSlots)),
                     [this] { stagePeriods(); }, "periods", "Writing period labels....",
                     "Cannot write period labels. Aborting..."))
            return false;
        } else {
          for (auto& schedule : schedules()) schedule->clearAstroAndPeriod();
        }
        if (!table(50004, 60, schedules().size(), [this] { stageItems(schedules(), CEMISchedule::RECORD_SIZE); },
                   "schedules", "Writing schedules....", "Cannot write schedules. Aborting..."))
          return false;
        if (!table(50004, 70, scenes().size(), [this] { stageItems(scenes(), CEMIScene::RECORD_SIZE); }, "scenes",
                   "Writing scenes....", "Cannot write scenes. Aborting..."))
          return false;
        if (!table(50004, 69, events().size(), [this] { stageItems(events(), CEMIEvent::RECORD_SIZE); }, "events",
                   "Writing events....", "Cannot write events. Aborting..."))
          return false;
        if (!table(50003, 51, modules().size(), [this] { stageItems(modules(), CEMIModule::RECORD_SIZE); }, "logic",
                   "Writing modules....", "Cannot write logic modules. Aborting..."))
          return false;
        if (gated) {
          const std::string first = "Writing " + std::to_string(calendar().size()) + " calendar items (1. part)....";
          if (!table(50004, 62, calendar().size(), [this] { stageCalendar(0); }, "calendar1", first.c_str(),
                     "Cannot write calendar items. Aborting..."))
            return false;
          if (!table(50004, 63, calendar().size(), [this] { stageCalendar(1); }, "calendar2",
                     "Writing calendar items (2. part)....", "Cannot write calendar items. Aborting..."))
            return false;
        }
        if (!writeTimeSettings()) {
          if (reply != nullptr) *reply << "Writing location items failed. Aborting...\n";
          return false;
        }
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        const std::uint8_t stamp[] = {static_cast<std::uint8_t>(utc.tm_year - 100),
                                      static_cast<std::uint8_t>(utc.tm_mon + 1),
                                      static_cast<std::uint8_t>(utc.tm_mday),
                                      static_cast<std::uint8_t>(utc.tm_hour),
                                      static_cast<std::uint8_t>(utc.tm_min),
                                      static_cast<std::uint8_t>(utc.tm_sec)};
        if (!writeValue(50004, 53, stamp)) return false;
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + stamp[0], stamp[1], stamp[2],
                      stamp[3], stamp[4], stamp[5]);
        info.stamp = text;
        return true;
      }();
    }
    // The marker goes back to 0 on every path once the Zent server has been
    // asked for the device, also when the session did not open.
    if (session.started) writeMarker(0);
  } catch (...) {
    QV_LOG(LOG_ALERT) << "Unexpected error: download aborted!";
    result = false;
    clearMarkerAfterError(session);
  }
  return result;
}

bool CEMIControl::downloadCategory(int code, std::ostream* reply) {
  bool result = false;
  DeviceSession session(*this);
  try {
    if (!openSession(session, PropertyRequest::ModeDownload, nullptr)) {
      failLine(reply, "ERROR: cannot connect device.");
      return false;
    }
    if (readValue(nullptr, 0, 201, nullptr)) {
      switch (code) {
        case KW_SCHEDULES:
          result = writeProperty(50004, 60, schedules().size(),
                                 [this] { stageItems(schedules(), CEMISchedule::RECORD_SIZE); }, "schedules",
                                 "Writing schedules....");
          break;
        case KW_ASTRO:
        case KW_CALENDAR:
        case KW_EVENTS:
        case KW_LOGIC:
        case KW_OBJECTS:
        case KW_SCENES:
          result = false;
          break;
        default:
          result = true;
          break;
      }
    }
    writeMarker(0);
  } catch (...) {
    QV_LOG(LOG_ALERT) << "Unexpected Error: Download aborted!";
    result = false;
    clearMarkerAfterError(session);
  }
  return result;
}

}  // namespace cemi
