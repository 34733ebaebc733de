/// The configuration of one gateway as a request holds it: the device
/// information record, the item lists and the bus tables. The document parser
/// fills it; the controller derives from it and moves it to and from a device.
/// Owns every item and table in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CEMIProperty.h"

namespace cemi {

class CEMIObject;
class CEMISchedule;
class CEMIScene;
class CEMIEvent;
class CEMIModule;
class CEMICalendar;
class CEMIAdrTable;
class CEMIAssocTable;
class CEMIRouteTable;

using CEMIScheduleList = std::vector<std::unique_ptr<CEMISchedule>>;
using CEMISceneList = std::vector<std::unique_ptr<CEMIScene>>;
using CEMIEventList = std::vector<std::unique_ptr<CEMIEvent>>;
using CEMIModuleList = std::vector<std::unique_ptr<CEMIModule>>;
using CEMICalendarList = std::vector<std::unique_ptr<CEMICalendar>>;

/// One day of the astro time table: sunrise and sunset as minutes after
/// midnight, held in host order (the controller sends them most significant
/// byte first).
struct AstroEntry {
  std::uint16_t sunrise = 0;
  std::uint16_t sunset = 0;
};

/// The device-information record: connection data, identity, limits and
/// settings. Multi-byte numbers are host-order integers; the byte arrays hold
/// the bytes exactly as they travel in a property element ("device order").
struct DeviceInfo {
  static constexpr int kAstroDays = 366;      // one entry per day of a leap year
  static constexpr int kPeriodSlots = 8;      // period label slots
  static constexpr int kPeriodLabelSize = 10; // bytes per period label

  std::string name;     // device name given by the client
  std::string address;  // device IPv4 address, dotted, given by the client
  std::uint32_t port = 3671;  // device UDP port
  std::string stamp;    // last download: "year-month-day hours:minutes:seconds"
  std::string serial;   // serial number, 12 upper-case hex digits

  std::uint8_t firmwareMajor = 0;
  std::uint8_t firmwareMinor = 0;
  std::uint16_t firmwareBuild = 0;

  std::uint32_t maxVariables = 30;
  std::uint32_t maxSchedules = 100;
  std::uint32_t maxEvents = 30;
  std::uint32_t maxScenes = 200;
  std::uint32_t maxModules = 30;
  std::uint32_t maxCalendar = 0;

  std::array<std::uint8_t, 4> ipAddress{};         // device order
  std::array<std::uint8_t, 4> subnetMask{};        // device order
  std::array<std::uint8_t, 6> macAddress{};
  std::array<std::uint8_t, 2> knxAddress{};        // area/line in byte 0, device in byte 1
  std::array<std::uint8_t, 4> setupMulticast{};    // device order
  std::array<std::uint8_t, 4> routingMulticast{};  // device order
  std::array<std::uint8_t, 4> dhcpServer{};        // device order
  std::array<std::uint8_t, 4> defaultGateway{};    // device order
  std::array<std::uint8_t, 4> timeServer{};        // device order

  std::uint32_t timeZone = 0;      // host order; sent and read as 4 bytes, most significant first
  std::uint16_t timeInterval = 0;
  std::uint16_t timeUpdate = 0;
  std::uint8_t daylight = 0;

  std::int16_t longitudeInt = 0;   // number before the point of the coordinate text
  std::int16_t longitudeFrac = 0;  // number after the point
  std::int16_t latitudeInt = 0;
  std::int16_t latitudeFrac = 0;

  std::int16_t astroCount = 0;     // entries in use: 0..366
  std::array<AstroEntry, kAstroDays> astro{};  // entry k-1 belongs to the day with id k

  std::int16_t periodCount = 0;    // label slots in use: 0..8
  /// ISO-8859-1, zero-padded; a label of 10 bytes has no terminating zero.
  std::array<std::array<std::uint8_t, kPeriodLabelSize>, kPeriodSlots> periodLabels{};
};

class CEMIConfiguration {
 public:
  /// The most items a list may hold: a 12-bit start index addresses elements
  /// 1..4095, and each object takes two label elements.
  static constexpr std::size_t kMaxObjects = 2047;
  static constexpr std::size_t kMaxEntries = 4095;

  CEMIConfiguration();
  virtual ~CEMIConfiguration();
  CEMIConfiguration(const CEMIConfiguration&) = delete;
  CEMIConfiguration& operator=(const CEMIConfiguration&) = delete;

  DeviceInfo info;

  /// Sets the device's connection data. A null argument leaves its field
  /// unchanged; `port` is read as a decimal number, and a text without one
  /// leaves the port unchanged. A number outside 1..65535 makes the port
  /// invalid (it is kept, or 0 when negative or beyond 32 bits): every
  /// device operation then fails without contacting the Zent server.
  void setConnection(const char* name, const char* address, const char* port);

  /// A copy of info.stamp.
  std::string timeStamp() const;
  std::string deviceName() const { return info.name; }
  std::string deviceAddress() const { return info.address; }
  std::string serial() const { return info.serial; }
  std::uint32_t devicePort() const { return info.port; }

  /// Append an item to its list and take ownership. Return false (and drop
  /// the item) when the list is full (kMaxObjects objects, kMaxEntries of any
  /// other kind) or the item is null.
  bool addObject(std::unique_ptr<CEMIObject> item);
  bool addSchedule(std::unique_ptr<CEMISchedule> item);
  bool addScene(std::unique_ptr<CEMIScene> item);
  bool addEvent(std::unique_ptr<CEMIEvent> item);
  bool addModule(std::unique_ptr<CEMIModule> item);
  bool addCalendarEntry(std::unique_ptr<CEMICalendar> item);

  CEMIObjectList& objects() { return objects_; }
  const CEMIObjectList& objects() const { return objects_; }
  CEMIScheduleList& schedules() { return schedules_; }
  const CEMIScheduleList& schedules() const { return schedules_; }
  CEMISceneList& scenes() { return scenes_; }
  const CEMISceneList& scenes() const { return scenes_; }
  CEMIEventList& events() { return events_; }
  const CEMIEventList& events() const { return events_; }
  CEMIModuleList& modules() { return modules_; }
  const CEMIModuleList& modules() const { return modules_; }
  CEMICalendarList& calendar() { return calendar_; }
  const CEMICalendarList& calendar() const { return calendar_; }

  /// The route table, created empty on first use.
  CEMIRouteTable& routeTable();
  bool hasRouteTable() const { return routeTable_ != nullptr; }
  /// The route table when one exists, else null; never creates one.
  const CEMIRouteTable* findRouteTable() const { return routeTable_.get(); }
  /// Replaces the route table (for example by a fresh one before a read).
  void setRouteTable(std::unique_ptr<CEMIRouteTable> table);

  /// The group address and association tables read from a device; null until set.
  CEMIAdrTable* addressTable() const { return addressTable_.get(); }
  void setAddressTable(std::unique_ptr<CEMIAdrTable> table);
  CEMIAssocTable* associationTable() const { return associationTable_.get(); }
  void setAssociationTable(std::unique_ptr<CEMIAssocTable> table);

  /// A device setting from a document. `section` is the keyword code of the
  /// enclosing element: KW_DAY (astro day: "id", "sunrise", "sunset"),
  /// KW_PERIOD ("id", "label") or KW_LOCATION ("timezone", "daylight",
  /// "latitude", "longitude"). Other sections and names are ignored; so are
  /// null names and values. A coordinate that the location record cannot
  /// hold as written (a number beyond 16 bits, a value between -1 and 0) is
  /// logged, changes nothing and is kept in refusedSettings().
  void applySetting(int section, const char* name, const char* value);

  /// The settings of the document that the device records cannot hold as
  /// written, each as its element and text (`latitude "-0.5"`). A document
  /// with any is not sent to a device.
  const std::vector<std::string>& refusedSettings() const { return refused_; }

 private:
  /// Logs a refused setting and keeps it in refused_.
  void refuse(const char* element, const char* text, const char* why);

  CEMIObjectList objects_;
  CEMIScheduleList schedules_;
  CEMISceneList scenes_;
  CEMIEventList events_;
  CEMIModuleList modules_;
  CEMICalendarList calendar_;
  std::unique_ptr<CEMIAdrTable> addressTable_;
  std::unique_ptr<CEMIAssocTable> associationTable_;
  std::unique_ptr<CEMIRouteTable> routeTable_;
  std::vector<std::string> refused_;  // see refusedSettings()
  // The astro day selected by the last "id" of a day element: 1..366, 0 = none.
  int astroDay_ = 0;
  // The period slot selected by the last "id" of a period element: 0..7, -1 = none.
  int periodSlot_ = -1;
};

}  // namespace cemi
