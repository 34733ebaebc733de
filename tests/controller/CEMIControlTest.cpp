// The controller's operations against a gateway model behind its device link:
// the frames it sends, in order, and what it makes of the answers.

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "CEMICalendar.h"
#include "CEMIControl.h"
#include "CEMIEvent.h"
#include "CEMIKeywords.h"
#include "CEMILog.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "FakeDevice.h"
#include "TestData.h"
#include "TestFiles.h"

namespace cemi::test {
namespace {

using namespace std::chrono_literals;

/// A request as the tests compare it: message code, property, start index,
/// element count and frame length.
struct Sent {
  std::uint8_t code;
  PropertyKey key;
  unsigned start;
  unsigned count;
  std::size_t length;
};

std::vector<Sent> decode(const std::vector<Bytes>& frames) {
  std::vector<Sent> out;
  for (const Bytes& f : frames) {
    CEMIFrameHeader h;
    if (readHeader(f, h) != CEMI_OK) continue;
    out.push_back({h.messageCode, h.key(), h.startIndex, h.count, f.size()});
  }
  return out;
}

/// The writes of one property, in order.
std::vector<Sent> writesOf(const std::vector<Bytes>& frames, PropertyKey key) {
  std::vector<Sent> out;
  for (const Sent& s : decode(frames))
    if (s.code == CEMI_PROP_WRITE_REQ && s.key == key) out.push_back(s);
  return out;
}

bool touched(const std::vector<Bytes>& frames, PropertyKey key) {
  for (const Sent& s : decode(frames))
    if (s.key == key) return true;
  return false;
}

/// The download marker's end write, as bytes: 0 into PROP_DOWNLOAD_MARKER.
const Bytes kEndMarker{0xF6, 0xC3, 0x54, 0x01, 52, 0x10, 0x01, 0};

Bytes be16(unsigned v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

Bytes repeat(std::size_t n, Bytes element) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), element.begin(), element.end());
  return out;
}

/// A gateway of the family with every property the controller touches.
void fillGateway(FakeDevice& d, std::uint8_t major, std::uint8_t minor, std::uint16_t build) {
  d.set(PROP_FIRMWARE, {major, minor, static_cast<std::uint8_t>(build >> 8), static_cast<std::uint8_t>(build)});
  d.set(PROP_SERIAL_NUMBER, {0x00, 0x01, 0x02, 0x0A, 0x0B, 0xFF});
  d.set(PROP_KNX_ADDRESS, {0x11, 0x05});
  d.set(PROP_IP_ADDRESS, {192, 168, 1, 10});
  d.set(PROP_SUBNET_MASK, {255, 255, 255, 0});
  d.set(PROP_DEFAULT_GATEWAY, {192, 168, 1, 1});
  d.set(PROP_DHCP_SERVER, {192, 168, 1, 2});
  d.set(PROP_MAC_ADDRESS, {0x00, 0x24, 0x6D, 0x01, 0x02, 0x03});
  d.set(PROP_SETUP_MULTICAST, {224, 0, 23, 12});
  d.set(PROP_ROUTING_MULTICAST, {224, 0, 23, 13});
  d.set(PROP_MAX_VARIABLES, be16(30));
  d.set(PROP_MAX_MODULES, be16(30));
  d.set(PROP_MAX_SCHEDULES, be16(100));
  d.set(PROP_MAX_EVENTS, be16(30));
  d.set(PROP_MAX_SCENES, be16(200));
  d.set(PROP_MAX_CALENDAR, be16(50));
  d.set(PROP_DOWNLOAD_MARKER, {0});
  d.set(PROP_TIME_STAMP, {6, 3, 1, 12, 0, 5});
  d.set(PROP_OBJECT_LABELS, {});
  d.set(PROP_OBJECT_TYPES, {});
  for (PropertyKey key : {PROP_SCHEDULES, PROP_EVENTS, PROP_SCENES, PROP_PERIOD_LABELS}) d.set(key, {});
  d.set(PROP_CALENDAR_FIRST, {});
  d.set(PROP_CALENDAR_SECOND, {});
  d.set(PROP_ASTRO, {});
  d.set(PROP_LOCATION, Bytes(8, 0));
  d.set(PROP_LOGIC_MODULES, {});
  d.set(PROP_DAYLIGHT, {1});
  d.set(PROP_TIME_SERVER, {192, 168, 1, 3});
  d.set(PROP_TIME_ZONE, {0, 0, 0, 0x3C});
  d.set(PROP_TIME_INTERVAL, be16(60));
  d.set(PROP_TIME_UPDATE, be16(3600));
  d.set(PROP_ADDRESS_TABLE, {});
  d.set(PROP_ASSOCIATION_TABLE, {});
  d.set(PROP_ROUTE_TABLE, {});
}

ControlOptions fastOptions(int timeoutMs = 2000) {
  ControlOptions o;
  o.timeoutMs = timeoutMs;
  o.gatewayWaitMs = 10000;
  return o;
}

/// Collects the log lines written while it lives.
class LogCapture {
 public:
  explicit LogCapture(int level = LOG_INFO) {
    previous_ = CEMILog::instance().level();
    CEMILog::instance().setLevel(level);
    CEMILog::instance().setSink([this](int, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() {
    CEMILog::instance().setSink(nullptr);
    CEMILog::instance().setLevel(previous_);
  }
  bool has(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  int previous_;
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override { fillGateway(device, 1, 2, 4); }

  std::unique_ptr<FakeLinkControl> makeControl(int timeoutMs = 2000) { return makeControl(device, timeoutMs); }
  static std::unique_ptr<FakeLinkControl> makeControl(FakeDevice& d, int timeoutMs) {
    auto c = std::make_unique<FakeLinkControl>(d, fastOptions(timeoutMs));
    c->info.address = "192.168.1.10";
    c->info.port = 3671;
    return c;
  }

  static void addObjects(CEMIControl& c, int n, int type = 1) {
    for (int i = 0; i < n; ++i) {
      auto o = std::make_unique<CEMIObject>(i);
      o->setType(type);
      const std::string label = "Object " + std::to_string(i);
      o->setLabel(label.c_str(), 2);
      c.addObject(std::move(o));
    }
  }
  static void addSchedules(CEMIControl& c, int n) {
    for (int i = 0; i < n; ++i) {
      auto s = std::make_unique<CEMISchedule>();
      s->setAttribute("id", std::to_string(i).c_str(), nullptr);
      c.addSchedule(std::move(s));
    }
  }

  FakeDevice device;
};

TEST_F(ControlTest, DownloadWritesMarkerFirstCountsBeforeTablesChunksOfFifteenAndMarkerZeroLast) {
  LogCapture log(LOG_DEBUG);
  auto c = makeControl();
  addObjects(*c, 3);
  device.set(PROP_OBJECT_TYPES, {1, 1, 1});
  addSchedules(*c, 31);
  for (int i = 0; i < 2; ++i) c->addScene(std::make_unique<CEMIScene>(1, i));
  c->addEvent(std::make_unique<CEMIEvent>());
  c->addModule(std::make_unique<CEMIModule>());
  c->addCalendarEntry(std::make_unique<CEMICalendar>());
  c->info.periodCount = 2;
  c->info.astroCount = 2;
  std::ostringstream reply;
  ASSERT_TRUE(c->download(&reply)) << reply.str();
  EXPECT_EQ(reply.str(), "");
  const auto frames = device.requests();
  const auto sent = decode(frames);
  ASSERT_GE(sent.size(), 2u);
  // The marker 1 first, the marker 0 last.
  EXPECT_EQ(frames.front(), (Bytes{0xF6, 0xC3, 0x54, 0x01, 52, 0x10, 0x01, 1}));
  EXPECT_EQ(frames.back(), kEndMarker);
  // 31 schedules: the count 31 at start 0, then 15, 15 and 1 from 1, 16 and 31.
  const auto schedules = writesOf(frames, PROP_SCHEDULES);
  ASSERT_EQ(schedules.size(), 4u);
  EXPECT_EQ(schedules[0].start, 0u);
  EXPECT_EQ(schedules[0].length, 9u);
  EXPECT_EQ((std::vector<unsigned>{schedules[1].start, schedules[2].start, schedules[3].start}),
            (std::vector<unsigned>{1, 16, 31}));
  EXPECT_EQ((std::vector<unsigned>{schedules[1].count, schedules[2].count, schedules[3].count}),
            (std::vector<unsigned>{15, 15, 1}));
  EXPECT_EQ(schedules[1].length, 157u);
  EXPECT_EQ(device.get(PROP_SCHEDULES).size(), 310u);
  // Labels: two elements per object.
  EXPECT_EQ(device.get(PROP_OBJECT_LABELS).size(), 60u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(device.get(PROP_OBJECT_LABELS).data() + 20), 8), "Object 1");
  // Tables in their order, each preceded by its count.
  std::vector<PropertyKey> order;
  for (const Sent& s : decode(frames))
    if (s.code == CEMI_PROP_WRITE_REQ && s.start == 0) order.push_back(s.key);
  const std::vector<PropertyKey> expected = {
      PROP_OBJECT_LABELS,  PROP_PERIOD_LABELS,   PROP_SCHEDULES,        PROP_SCENES, PROP_EVENTS,
      PROP_LOGIC_MODULES, PROP_CALENDAR_FIRST, PROP_CALENDAR_SECOND, PROP_ASTRO};
  EXPECT_EQ(order, expected);
  // Time settings and the time stamp follow the tables.
  EXPECT_TRUE(touched(frames, PROP_TIME_ZONE));
  EXPECT_TRUE(touched(frames, PROP_LOCATION));
  const Bytes stamp = device.get(PROP_TIME_STAMP);
  ASSERT_EQ(stamp.size(), 6u);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + stamp[0], stamp[1], stamp[2], stamp[3],
                stamp[4], stamp[5]);
  EXPECT_EQ(c->timeStamp(), text);
  EXPECT_EQ(device.get(PROP_DOWNLOAD_MARKER), Bytes{0});
  // Each step that has a progress line logs it, the one-element writes too.
  for (const char* line : {"Writing schedules....", "Writing 1 calendar items (1. part)....",
                           "Writing timezone & location properties....", "Writing 2 astro timetable items."}) {
    EXPECT_TRUE(log.has(line)) << line;
  }
}

TEST_F(ControlTest, EmptyListsWriteTheCountZeroAndNoData) {
  auto c = makeControl();
  ASSERT_TRUE(c->download(nullptr));
  const auto schedules = writesOf(device.requests(), PROP_SCHEDULES);
  ASSERT_EQ(schedules.size(), 1u);
  EXPECT_EQ(schedules[0].start, 0u);
  EXPECT_EQ(device.get(PROP_SCHEDULES).size(), 0u);
  EXPECT_FALSE(touched(device.requests(), PROP_PERIOD_LABELS));  // no period labels
  EXPECT_FALSE(touched(device.requests(), PROP_ASTRO));  // no astro table
}

TEST_F(ControlTest, LimitViolationsAreRefusedBeforeAnyTableIsWritten) {
  struct Case {
    const char* name;
    std::function<void(CEMIControl&)> fill;
    const char* line;
  };
  const Case cases[] = {
      {"201 scene parts", [](CEMIControl& c) { for (int i = 0; i < 201; ++i) c.addScene(std::make_unique<CEMIScene>(1, i)); },
       "ERROR: Scenes constraint violation. Download abort.\n"},
      {"101 schedules", [](CEMIControl& c) { addSchedules(c, 101); },
       "ERROR: Schedules constraint violation. Download abort.\n"},
      {"31 events", [](CEMIControl& c) { for (int i = 0; i < 31; ++i) c.addEvent(std::make_unique<CEMIEvent>()); },
       "ERROR: Events constraint violation. Download abort.\n"},
      {"31 modules", [](CEMIControl& c) { for (int i = 0; i < 31; ++i) c.addModule(std::make_unique<CEMIModule>()); },
       "ERROR: Logic-modules constraint violation. Download abort.\n"},
      {"51 calendar entries",
       [](CEMIControl& c) { for (int i = 0; i < 51; ++i) c.addCalendarEntry(std::make_unique<CEMICalendar>()); },
       "ERROR: Calendar constraint violation. Download abort.\n"},
  };
  for (const Case& k : cases) {
    FakeDevice fresh;
    fillGateway(fresh, 1, 2, 4);
    FakeLinkControl c(fresh, fastOptions());
    c.info.address = "192.168.1.10";
    k.fill(c);
    std::ostringstream reply;
    EXPECT_FALSE(c.download(&reply)) << k.name;
    EXPECT_EQ(reply.str(), k.line) << k.name;
    for (const Sent& s : decode(fresh.requests()))
      if (s.code == CEMI_PROP_WRITE_REQ) {
        EXPECT_EQ(s.key, PROP_DOWNLOAD_MARKER) << k.name;
      }
    EXPECT_EQ(fresh.get(PROP_DOWNLOAD_MARKER), Bytes{0}) << k.name;
  }
  // 200 scene parts are within the limit, and an empty list is never checked.
  auto c = makeControl();
  for (int i = 0; i < 200; ++i) c->addScene(std::make_unique<CEMIScene>(1, i));
  device.set(PROP_MAX_EVENTS, be16(0));
  EXPECT_TRUE(c->download(nullptr));
}

TEST_F(ControlTest, TypeCheckComparesEveryPositionThatExistsEvenInASmallConfiguration) {
  // Five objects against a device reporting ten types: position 2 differs.
  auto c = makeControl();
  addObjects(*c, 5);
  device.set(PROP_OBJECT_TYPES, {1, 1, 7, 1, 1, 1, 1, 1, 1, 1});
  std::ostringstream reply;
  EXPECT_FALSE(c->download(&reply));
  EXPECT_EQ(reply.str(), "Device configuration does not match object types. Aborting...\n");
  EXPECT_FALSE(touched(device.requests(), PROP_OBJECT_LABELS));
  EXPECT_EQ(device.get(PROP_DOWNLOAD_MARKER), Bytes{0});

  // The same five objects against matching types pass, though the device has more.
  device.set(PROP_OBJECT_TYPES, {1, 1, 1, 1, 1, 9, 9, 9, 9, 9});
  auto d = makeControl();
  addObjects(*d, 5);
  EXPECT_TRUE(d->download(nullptr));
}

TEST_F(ControlTest, OldFirmwareSkipsPeriodsCalendarTimeSettingsAndTheCalendarLimit) {
  fillGateway(device, 1, 1, 5);
  auto c = makeControl();
  addSchedules(*c, 1);
  c->schedules()[0]->setAttribute("astro", "sunrise", nullptr);
  for (int i = 0; i < 60; ++i) c->addCalendarEntry(std::make_unique<CEMICalendar>());  // above the 50 of the device
  c->info.periodCount = 3;
  c->info.astroCount = 3;
  ASSERT_TRUE(c->download(nullptr));
  const auto frames = device.requests();
  // Not one request to a property that the firmware gate keeps away.
  int gated = 0;
  for (const DevicePropertyInfo& p : deviceFamily()) {
    if (FirmwareVersion{1, 1, 5} >= p.since) continue;
    ++gated;
    EXPECT_FALSE(touched(frames, p.key)) << p.key.objectType << "/" << int(p.key.pid);
  }
  EXPECT_GE(gated, 8);
  // The schedule went out in the older format: no astro flag.
  const Bytes schedules = device.get(PROP_SCHEDULES);
  ASSERT_EQ(schedules.size(), 10u);
  EXPECT_EQ(schedules[3] & 0x80, 0);
}

TEST_F(ControlTest, NegativeResponseInTheMiddleOfATableFailsAndStillClearsTheMarker) {
  LogCapture log;
  auto c = makeControl();
  addSchedules(*c, 40);
  device.hook = [](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
    CEMIFrameHeader h;
    if (readHeader(r, h) == CEMI_OK && h.key() == PROP_SCHEDULES && h.startIndex == 16)
      return FakeDevice::Answer{0, {makeNegativeResponse(r, DEVICE_ERR_MEMORY)}};
    return std::nullopt;
  };
  std::ostringstream reply;
  EXPECT_FALSE(c->download(&reply));
  EXPECT_EQ(reply.str(), "Cannot write schedules. Aborting...\n");
  EXPECT_TRUE(log.has("Device error 4: memory cannot be written"));
  EXPECT_FALSE(touched(device.requests(), PROP_SCENES));  // nothing after the failing table
  EXPECT_EQ(device.requests().back(), kEndMarker);
}

TEST_F(ControlTest, ARepeatedConfirmationNeverCountsForTheNextChunk) {
  // Each chunk of the schedules is answered by the confirmation of the chunk
  // before it (a repeat) and then its own; the last chunk's own answer is a
  // refusal, which must fail the download instead of arriving too late.
  LogCapture log;
  auto c = makeControl();
  addSchedules(*c, 40);
  Bytes previous;
  device.hook = [&](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
    CEMIFrameHeader h;
    if (readHeader(r, h) != CEMI_OK || h.key() != PROP_SCHEDULES || h.messageCode != CEMI_PROP_WRITE_REQ)
      return std::nullopt;
    FakeDevice::Answer a = h.startIndex == 31 ? FakeDevice::Answer{0, {makeNegativeResponse(r, DEVICE_ERR_MEMORY)}}
                                               : device.answer(r);
    const Bytes own = a.frames.front();
    if (!previous.empty()) a.frames.insert(a.frames.begin(), previous);
    previous = own;
    return a;
  };
  std::ostringstream reply;
  EXPECT_FALSE(c->download(&reply));
  EXPECT_EQ(reply.str(), "Cannot write schedules. Aborting...\n");
  EXPECT_TRUE(log.has("Confirmation at start index 16 does not answer the pending request. Frame ignored."));
  EXPECT_FALSE(touched(device.requests(), PROP_SCENES));
  EXPECT_EQ(device.requests().back(), kEndMarker);
}

TEST_F(ControlTest, AnEndMarkerLostToADroppedLinkIsWrittenAgainOnceTheLinkIsBack) {
  // The end marker's write fails because the device link drops under it; the
  // server brings the link back at once, and the marker is written again.
  LogCapture log;
  auto c = makeControl();
  addSchedules(*c, 3);
  int endMarkers = 0;
  device.hook = [&](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
    if (r != kEndMarker || ++endMarkers > 1) return std::nullopt;
    device.injectDropAndReturn();
    return FakeDevice::Answer{4, {}};
  };
  EXPECT_TRUE(c->download(nullptr));
  EXPECT_EQ(endMarkers, 2);
  EXPECT_EQ(device.get(PROP_DOWNLOAD_MARKER), Bytes{0});
  EXPECT_TRUE(log.has("The device link came back: writing the download marker again."));
}

TEST_F(ControlTest, ADeviceLinkThatDropsInATableFailsTheStepAtItsTimeOutAndSaysSo) {
  // The drop fails the transfer without waking the step: it ends with its
  // time-out and the time-out line, and the operation fails as a step that
  // timed out does (the link is back for the end marker).
  LogCapture log;
  auto c = makeControl(300);
  addSchedules(*c, 20);
  device.hook = [&](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
    CEMIFrameHeader h;
    if (readHeader(r, h) != CEMI_OK || h.key() != PROP_SCHEDULES || h.messageCode != CEMI_PROP_WRITE_REQ ||
        h.startIndex != 1)
      return std::nullopt;
    device.injectDropAndReturn();
    return FakeDevice::Answer{0, {}};
  };
  std::ostringstream reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->download(&reply));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(reply.str(), "Cannot write schedules. Aborting...\n");
  EXPECT_TRUE(log.has("Action for 192.168.1.10:3671 timed out."));
  EXPECT_EQ(device.requests().back(), kEndMarker);
  EXPECT_EQ(device.get(PROP_DOWNLOAD_MARKER), Bytes{0});
}

TEST_F(ControlTest, NonZeroAcknowledgementFailsTheStep) {
  LogCapture log;
  auto c = makeControl();
  device.hook = [](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
    CEMIFrameHeader h;
    if (readHeader(r, h) == CEMI_OK && h.key() == PROP_SERIAL_NUMBER) return FakeDevice::Answer{3, {}};
    return std::nullopt;
  };
  std::ostringstream reply;
  EXPECT_FALSE(c->download(&reply));
  EXPECT_EQ(reply.str(), "ERROR: cannot retrieve serial number.\n");
  EXPECT_TRUE(log.has("Error 3: onDeviceConfigurationAck.... Aborting!"));
}

TEST_F(ControlTest, ARunOfReadsStopsAtTheReadThatFailsAndNamesIt) {
  // Reads in a row go out from the call-backs; one refused in the middle
  // ends the operation there, under its own name.
  struct Row {
    const char* name;
    bool download;
    PropertyKey failing;
    PropertyKey next;       // the read after it in the run: never asked for
    const char* failLine;   // logged, and the reply of a download
  };
  const Row rows[] = {
      {"identity", true, PROP_MAX_EVENTS, PROP_MAX_SCENES, "ERROR: cannot retrieve events constraint."},
      {"identity of an upload", false, PROP_SERIAL_NUMBER, PROP_IP_ADDRESS, "ERROR: cannot retrieve serial number."},
      {"network settings", false, PROP_SUBNET_MASK, PROP_DEFAULT_GATEWAY, "ERROR: cannot retrieve netmask."},
      {"tables", false, PROP_SCENES, PROP_EVENTS, nullptr},
      {"time settings", false, PROP_DAYLIGHT, PROP_LOCATION, "ERROR: cannot retrieve daylight savings."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log(LOG_DEBUG);
    FakeDevice d;
    fillGateway(d, 1, 2, 4);
    d.hook = [&](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
      CEMIFrameHeader h;
      if (readHeader(r, h) == CEMI_OK && h.key() == row.failing) return FakeDevice::Answer{3, {}};
      return std::nullopt;
    };
    auto c = makeControl(d, 2000);
    std::ostringstream reply;
    EXPECT_FALSE(row.download ? c->download(&reply) : c->upload(&reply));
    EXPECT_TRUE(touched(d.requests(), row.failing));
    EXPECT_FALSE(touched(d.requests(), row.next));
    if (row.failLine != nullptr) {
      EXPECT_TRUE(log.has(row.failLine));
    }
    // Only the identity reads tell the client which read failed.
    const bool identity = std::string(row.name).starts_with("identity");
    EXPECT_EQ(reply.str(), identity ? std::string(row.failLine) + "\n" : std::string());
  }
}

TEST_F(ControlTest, ARunOfWritesStopsAtTheWriteThatFailsAndTellsItAsItsStep) {
  // The tables, the time settings and the time stamp of a download go out
  // from the call-backs as one run; a refused write ends it there with the
  // lines of its own step, and the marker is still put back.
  struct Row {
    PropertyKey failing;
    PropertyKey next;       // the write after it: never sent
    const char* reply;      // the reply of the download
    const char* logLine;    // logged, or null
  };
  const Row rows[] = {
      {PROP_SCENES, PROP_EVENTS, "Cannot write scenes. Aborting...\n", nullptr},
      {PROP_CALENDAR_SECOND, PROP_TIME_ZONE, "Cannot write calendar items. Aborting...\n", nullptr},
      {PROP_DAYLIGHT, PROP_LOCATION, "Writing location items failed. Aborting...\n",
       "ERROR: cannot write daylight setting."},
      {PROP_TIME_STAMP, PropertyKey{0xFFFF, 0}, "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.failing.pid));
    LogCapture log(LOG_DEBUG);
    FakeDevice d;
    fillGateway(d, 1, 2, 4);
    d.hook = [&](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
      CEMIFrameHeader h;
      if (readHeader(r, h) == CEMI_OK && h.key() == row.failing && h.messageCode == CEMI_PROP_WRITE_REQ)
        return FakeDevice::Answer{0, {makeNegativeResponse(r, DEVICE_ERR_MEMORY)}};
      return std::nullopt;
    };
    auto c = makeControl(d, 2000);
    std::ostringstream reply;
    EXPECT_FALSE(c->download(&reply));
    EXPECT_EQ(reply.str(), row.reply);
    EXPECT_TRUE(touched(d.requests(), row.failing));
    EXPECT_FALSE(touched(d.requests(), row.next));
    if (row.logLine != nullptr) {
      EXPECT_TRUE(log.has(row.logLine));
    }
    EXPECT_EQ(d.requests().back(), kEndMarker);
    EXPECT_EQ(d.get(PROP_DOWNLOAD_MARKER), Bytes{0});
  }
}

TEST_F(ControlTest, EachReadOfARunHasTheWholeTimeOutForItsAnswer) {
  // Seven network settings answered 100 ms late each under a 400 ms time-out:
  // the run takes longer than one time-out and still succeeds.
  const PropertyKey slow[] = {PROP_IP_ADDRESS,      PROP_SUBNET_MASK, PROP_MAC_ADDRESS, PROP_DEFAULT_GATEWAY,
                              PROP_DHCP_SERVER,     PROP_SETUP_MULTICAST, PROP_KNX_ADDRESS};
  bool inRun = false;
  device.hook = [&](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
    CEMIFrameHeader h;
    if (readHeader(r, h) != CEMI_OK) return std::nullopt;
    if (h.key() == PROP_IP_ADDRESS) inRun = true;
    if (h.key() == PROP_OBJECT_LABELS) inRun = false;
    if (inRun && std::find(std::begin(slow), std::end(slow), h.key()) != std::end(slow))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::nullopt;
  };
  auto c = makeControl(400);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c->upload(nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  for (const PropertyKey& key : slow) EXPECT_TRUE(touched(device.requests(), key));
}

/// Each controller operation as the request session calls it, with what
/// running it promises when the device never connects and when the link
/// throws after the session opened.
struct OperationRow {
  const char* name;
  std::function<bool(CEMIControl&, std::ostream*)> run;
  const char* notOpenedReply;  // the reply when the device never connects
  bool markerWhenNotOpened;    // ... and the end marker is still sent
  PropertyKey failing;         // a request the operation thread sends after the session opened
  const char* unexpectedLine;  // logged when sending it throws
  bool markerAfterException;   // ... and the marker goes back to 0
};

const OperationRow kOperations[] = {
    {"set", [](CEMIControl& c, std::ostream* r) { return c.download(r); }, "", true, PROP_SERIAL_NUMBER,
     "Unexpected error: download aborted!", true},
    {"put", [](CEMIControl& c, std::ostream* r) { return c.downloadCategory(KW_SCHEDULES, r); },
     "ERROR: cannot connect device.\n", false, PROP_FIRMWARE, "Unexpected Error: Download aborted!", true},
    {"get", [](CEMIControl& c, std::ostream* r) { return c.upload(r); }, "ERROR: cannot connect device.\n", false,
     PROP_SERIAL_NUMBER, "Unexpected Error: Upload aborted!", false},
    {"peek", [](CEMIControl& c, std::ostream* r) { return c.uploadCategory(KW_SCHEDULES, r); },
     "ERROR: cannot connect device.\n", false, PROP_FIRMWARE, "Unexpected Error: Upload aborted!", false},
    {"dlr",
     [](CEMIControl& c, std::ostream* r) {
       c.routeTable().setAttribute("adr", "1/2/3", nullptr);
       return c.downloadRouteTable(r);
     },
     "", true, PROP_ROUTE_TABLE, "Unexpected error: route table write aborted!", true},
    {"upr", [](CEMIControl& c, std::ostream* r) { return c.uploadRouteTable(r); }, "", false, PROP_FIRMWARE,
     "Unexpected Error: Reading route table aborted!", false},
};

/// A controller whose link fails with an exception when the `nth` request
/// for one property is sent (once).
class ThrowingLinkControl : public FakeLinkControl {
 public:
  ThrowingLinkControl(FakeDevice& device, ControlOptions options, PropertyKey failing, std::size_t nth = 1)
      : FakeLinkControl(device, std::move(options)), failing_(failing), nth_(nth) {}

 protected:
  void sendFrame(std::span<const std::uint8_t> frame) override {
    // Runs under the controller's mutex, on whichever thread sends.
    CEMIFrameHeader h;
    if (!thrown_ && readHeader(frame, h) == CEMI_OK && h.key() == failing_ && ++seen_ == nth_) {
      thrown_ = true;
      throw std::runtime_error("link failure");
    }
    FakeLinkControl::sendFrame(frame);
  }

 private:
  PropertyKey failing_;
  std::size_t nth_;
  std::size_t seen_ = 0;
  bool thrown_ = false;
};

TEST_F(ControlTest, EveryOperationClosesItsSessionAsPromisedWhenTheDeviceNeverConnectsOrTheLinkThrows) {
  for (const OperationRow& row : kOperations) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    const auto gateway = [] {
      auto d = std::make_unique<FakeDevice>();
      fillGateway(*d, 1, 2, 4);
      return d;
    };
    {
      // The device never connects: the opening times out.
      const auto silent = gateway();
      silent->connects = false;
      auto c = makeControl(*silent, 100);
      std::ostringstream reply;
      EXPECT_FALSE(row.run(*c, &reply));
      EXPECT_EQ(reply.str(), row.notOpenedReply);
      EXPECT_TRUE(log.has("Action for 192.168.1.10:3671 timed out."));
      if (row.markerWhenNotOpened) {
        ASSERT_EQ(silent->requests().size(), 1u);  // only the end marker
        EXPECT_EQ(silent->requests()[0], kEndMarker);
      } else {
        EXPECT_TRUE(silent->requests().empty());
      }
    }
    {
      // The link throws once the session has opened.
      const auto d = gateway();
      ThrowingLinkControl c(*d, fastOptions(), row.failing);
      c.info.address = "192.168.1.10";
      std::ostringstream reply;
      EXPECT_FALSE(row.run(c, &reply));
      EXPECT_EQ(reply.str(), "");
      EXPECT_TRUE(log.has(row.unexpectedLine));
      const auto frames = d->requests();
      ASSERT_FALSE(frames.empty());
      if (row.markerAfterException) {
        EXPECT_EQ(frames.back(), kEndMarker);
        EXPECT_EQ(d->get(PROP_DOWNLOAD_MARKER), Bytes{0});
      } else {
        EXPECT_FALSE(touched(frames, PROP_DOWNLOAD_MARKER));
      }
      EXPECT_EQ(d->links(), 1);
    }
  }
}

TEST_F(ControlTest, AThrowOnTheCallBackThreadFailsTheOperationAndLeavesTheProcessRunning) {
  // The call-backs send too: the marker when the session opens, each chunk
  // of a table after its count, each read after a table's count. A throw
  // there must not reach the link's thread (the process would end): the
  // operation fails as after any other unexpected error.
  struct Row {
    const char* name;
    bool download;
    PropertyKey failing;
    std::size_t nth;
    const char* operationLine;  // logged by the operation, or null
  };
  const Row rows[] = {
      {"the marker at the opening", true, PROP_DOWNLOAD_MARKER, 1, nullptr},
      {"a chunk of schedules", true, PROP_SCHEDULES, 2, "Unexpected error: download aborted!"},
      {"a read of labels after their count", false, PROP_OBJECT_LABELS, 2, "Unexpected Error: Upload aborted!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    FakeDevice d;
    fillGateway(d, 1, 2, 4);
    d.set(PROP_OBJECT_LABELS, Bytes(40, 'x'));  // two objects to read
    ThrowingLinkControl c(d, fastOptions(), row.failing, row.nth);
    c.info.address = "192.168.1.10";
    addSchedules(c, 20);
    std::ostringstream reply;
    EXPECT_FALSE(row.download ? c.download(&reply) : c.upload(&reply));
    EXPECT_TRUE(log.has("Unexpected error in a device call-back: link failure"));
    if (row.operationLine != nullptr) {
      EXPECT_TRUE(log.has(row.operationLine));
    }
    if (row.download) {
      EXPECT_EQ(d.requests().back(), kEndMarker);
      EXPECT_EQ(d.get(PROP_DOWNLOAD_MARKER), Bytes{0});
    }
    EXPECT_EQ(d.links(), 1);
  }
}

TEST_F(ControlTest, BadGatewayAddressesNeverOpenALink) {
  const std::pair<const char*, std::uint32_t> bad[] = {
      {"192.168.1", 3671}, {"255.255.255.255", 3671}, {"192.168.1.10", 0}, {"192.168.1.10", 70000}, {"", 3671}, {"host", 3671}};
  for (auto [address, port] : bad) {
    FakeLinkControl c(device, fastOptions());
    c.info.address = address;
    c.info.port = port;
    std::ostringstream reply;
    EXPECT_FALSE(c.download(&reply)) << address;
    EXPECT_FALSE(c.upload(&reply)) << address;
    EXPECT_FALSE(c.uploadRouteTable(&reply)) << address;
    c.routeTable();
    EXPECT_FALSE(c.downloadRouteTable(&reply)) << address;
  }
  EXPECT_EQ(device.links(), 0);
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(ControlTest, ConnectedReportDuringAnOperationSendsNothing) {
  auto c = makeControl();
  addSchedules(*c, 20);
  device.hook = [this](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
    CEMIFrameHeader h;
    if (readHeader(r, h) == CEMI_OK && h.key() == PROP_SCHEDULES && h.startIndex == 1) device.inject(true);
    return std::nullopt;
  };
  ASSERT_TRUE(c->download(nullptr));
  int markers = 0;
  for (const Sent& s : decode(device.requests()))
    if (s.key == PROP_DOWNLOAD_MARKER) ++markers;
  EXPECT_EQ(markers, 2);
}

TEST_F(ControlTest, StrayAndMalformedFramesNeverCompleteOrCorruptAStep) {
  LogCapture log;
  auto c = makeControl();
  // Before each answer of the serial-number read the device sends: a short
  // frame, a frame for another property, a response at a start index that
  // was not asked for, and then the real answer.
  device.hook = [this](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
    CEMIFrameHeader h;
    if (readHeader(r, h) != CEMI_OK || h.key() != PROP_SERIAL_NUMBER) return std::nullopt;
    FakeDevice::Answer a = device.answer(r);
    Bytes wrongProperty = {0xFB, 0x00, 0x00, 0x01, 201, 0x10, 0x01, 9, 9, 9, 9};
    Bytes wrongStart = {0xFB, 0x00, 0x00, 0x01, 11, 0x10, 0x02, 1, 2, 3, 4, 5, 6};
    a.frames.insert(a.frames.begin(), {Bytes{0xFB, 0x00}, wrongProperty, wrongStart});
    return a;
  };
  ASSERT_TRUE(c->download(nullptr));
  EXPECT_EQ(c->serial(), "0001020A0BFF");
  EXPECT_TRUE(log.has("Illegal frame length 2 encountered. Frame ignored."));
  EXPECT_TRUE(log.has("does not belong to the pending request"));
  EXPECT_TRUE(log.has("does not answer the pending request"));
}

TEST_F(ControlTest, OverlongAndTruncatedResponsesFailTheTransferAndStoreNothing) {
  struct Case {
    const char* name;
    Bytes frame;
  };
  const Case cases[] = {
      {"158 bytes", [] { Bytes f = {0xFB, 0xC3, 0x54, 0x01, 60, 0xF0, 0x01}; f.resize(158, 1); return f; }()},
      {"fifteen elements claimed, fourteen sent",
       [] { Bytes f = {0xFB, 0xC3, 0x54, 0x01, 60, 0xF0, 0x01}; f.resize(7 + 140, 1); return f; }()},
  };
  for (const Case& k : cases) {
    LogCapture log;
    device.set(PROP_SCHEDULES, Bytes(150, 5));
    auto c = makeControl();
    const Bytes bad = k.frame;
    device.hook = [bad](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
      CEMIFrameHeader h;
      if (readHeader(r, h) == CEMI_OK && h.key() == PROP_SCHEDULES && h.startIndex == 1)
        return FakeDevice::Answer{0, {bad}};
      return std::nullopt;
    };
    EXPECT_FALSE(c->uploadCategory(KW_SCHEDULES, nullptr)) << k.name;
    EXPECT_TRUE(c->schedules().empty()) << k.name;
    EXPECT_TRUE(log.has("Illegal frame length " + std::to_string(bad.size()) + " encountered. Action aborted!"))
        << k.name;
  }
}

TEST_F(ControlTest, UploadReadsObjectsTypesAndLinksGroupAddresses) {
  Bytes labels;
  for (const char* l : {"Light kitchen", "Blind", "Heating"}) {
    Bytes label(20, 0);
    std::copy(l, l + std::strlen(l), label.begin());
    labels.insert(labels.end(), label.begin(), label.end());
  }
  device.set(PROP_OBJECT_LABELS, labels);
  device.set(PROP_OBJECT_TYPES, {1, 5, 9});
  // Address table: 1/2/3, 2/0/1, 3/1/7, 4/0/0.
  device.set(PROP_ADDRESS_TABLE, {0x0A, 0x03, 0x10, 0x01, 0x19, 0x07, 0x20, 0x00});
  // Associations: position 0 (0,0) front of object 0; position 1 (1,2);
  // position 2 (2,2) front of object 2; position 3 (3,0xFE) skipped; (9,1) past the table.
  device.set(PROP_ASSOCIATION_TABLE, {0, 0, 1, 2, 2, 2, 3, 0xFE, 9, 1});
  device.set(PROP_PERIOD_LABELS, {'M', 'o', 'r', 'n', 'i', 'n', 'g', ' ', ' ', ' ', 'E', 'v', 'e', 0, 'x', 0, 0, 0, 0, 0});
  device.set(PROP_ASTRO, {0x01, 0x86, 0x04, 0x38, 0, 0, 0, 0});
  device.set(PROP_LOCATION, {47, 0, 5, 0, 8, 0, 30, 0});
  auto c = makeControl();
  std::ostringstream reply;
  ASSERT_TRUE(c->upload(&reply)) << reply.str();
  ASSERT_EQ(c->objects().size(), 3u);
  EXPECT_EQ(c->objects()[1]->getType(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->objects()[2]->label())), "Heating");
  EXPECT_EQ(c->objects()[0]->groups(), (std::vector<std::uint16_t>{0x0A03}));
  EXPECT_EQ(c->objects()[2]->groups(), (std::vector<std::uint16_t>{0x1907, 0x1001}));
  EXPECT_EQ(c->timeStamp(), "2006-03-01 12:00:05");
  EXPECT_EQ(c->serial(), "0001020A0BFF");

  std::ostringstream report;
  c->writeConfigurationReport(report);
  const std::string r = report.str();
  const char* expectedStart =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<gateway name=\"\" ip=\"192.168.1.10\" port=\"3671\" serial=\"0001020A0BFF\" stamp=\"2006-03-01 12:00:05\" >\n"
      "<firmware>1.2.4</firmware>\n"
      "<location>\n"
      "<timezone>0000003C</timezone>\n"
      "<daylight>1</daylight>\n"
      "<latitude>8.30</latitude>\n"
      "<longitude>47.5</longitude>\n"
      "<ipadr>192.168.1.10</ipadr>\n"
      "<mac>00:24:6D:01:02:03</mac>\n"
      "<netmask>255.255.255.0</netmask>\n"
      "<router>192.168.1.1</router>\n"
      "<multicast>224.0.23.12</multicast>\n"
      "<knxadr>1.1.5</knxadr>\n"
      "<dhcp>192.168.1.2</dhcp>\n"
      "<ntp>192.168.1.3</ntp>\n"
      "<timepoll>3600</timepoll>\n"
      "<timesend>60</timesend>\n"
      "</location>\n"
      "<constraints>\n"
      "<variables-max>30</variables-max>\n"
      "<schedules-max>100</schedules-max>\n"
      "<scenes-max>200</scenes-max>\n"
      "<events-max>30</events-max>\n"
      "<calendar-max>50</calendar-max>\n"
      "</constraints>\n"
      "<objects>\n";
  EXPECT_EQ(r.substr(0, std::strlen(expectedStart)), expectedStart);
  EXPECT_NE(r.find("<var id=\"29\" />\n</variables>\n"), std::string::npos);
  EXPECT_NE(r.find("<procedures>\n<procedure id=\"61\" label=\"Delay\" />\n<procedure id=\"49\" label=\"Cancel\" />\n"
                   "</procedures>\n"),
            std::string::npos);
  // The whole astro table: its count, then every day.
  EXPECT_NE(r.find("<astro>\n<day id=\"1\" sunrise=\"06:30\" sunset=\"18:00\" />\n"
                   "<day id=\"2\" sunrise=\"00:00\" sunset=\"00:00\" />\n</astro>\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("<periods>\n<period id=\"0\" label=\"Morning\" />\n<period id=\"1\" label=\"Eve\" />\n</periods>\n"),
            std::string::npos);
  EXPECT_EQ(r.substr(r.size() - 11), "</gateway>\n");
}

TEST_F(ControlTest, LabelsCreateObjectsInChunksAndTablesPastTheirEndAreNotStored) {
  // 17 label elements: objects 0..8, object 7 completed by the second chunk.
  Bytes labels;
  for (int k = 1; k <= 17; ++k) {
    Bytes e(10, 0);
    e[0] = static_cast<std::uint8_t>('A' + k - 1);
    labels.insert(labels.end(), e.begin(), e.end());
  }
  device.set(PROP_OBJECT_LABELS, labels);
  device.set(PROP_ASTRO, repeat(400, {0x01, 0x00, 0x02, 0x00}));  // 400 astro days
  device.set(PROP_PERIOD_LABELS, repeat(9, Bytes(10, 'p')));               // 9 period labels
  auto c = makeControl();
  ASSERT_TRUE(c->upload(nullptr));
  ASSERT_EQ(c->objects().size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(c->objects()[i]->getId(), static_cast<int>(i));
  EXPECT_EQ(c->objects()[7]->label()[0], 'O');
  EXPECT_EQ(c->objects()[7]->label()[10], 'P');
  EXPECT_EQ(c->info.periodCount, 8);
  // The whole astro table is read, and stored up to its 366 days.
  EXPECT_EQ(c->info.astroCount, 366);
}

TEST_F(ControlTest, RouteTableGoesOutInThirtySixFramesAndComesBackWhole) {
  auto c = makeControl();
  c->routeTable().setAttribute("order", "allow", nullptr);
  c->routeTable().setAttribute("mca", "224.0.23.12", nullptr);
  c->routeTable().setAttribute("adr", "1/2/3", nullptr);
  c->routeTable().setAttribute("begin", "15/7/250", nullptr);
  c->routeTable().setAttribute("end", "15/7/255", nullptr);
  ASSERT_TRUE(c->downloadRouteTable(nullptr));
  const auto table = writesOf(device.requests(), PROP_ROUTE_TABLE);
  ASSERT_EQ(table.size(), 36u);
  EXPECT_EQ(table[0].start, 0u);
  EXPECT_EQ(table[34].start, 496u);
  EXPECT_EQ(table[34].count, 15u);
  EXPECT_EQ(table[35].start, 511u);
  EXPECT_EQ(table[35].count, 2u);
  EXPECT_EQ(device.get(PROP_ROUTING_MULTICAST), (Bytes{224, 0, 23, 12}));
  EXPECT_EQ(device.get(PROP_ROUTE_TABLE).size(), 4096u);
  EXPECT_EQ(device.requests().back().back(), 0);  // end marker

  auto u = makeControl();
  ASSERT_TRUE(u->uploadRouteTable(nullptr));
  EXPECT_EQ(u->routeTable().bitmap(), c->routeTable().bitmap());
  std::ostringstream report;
  u->writeRouteReport(report);
  EXPECT_NE(report.str().find("<route_table order=\"allow\" mca=\"224.0.23.12\" >\n<single adr=\"1/2/3\" />\n"
                              "<range begin=\"15/7/250\" end=\"15/7/255\" />\n</route_table>\n</gateway>\n"),
            std::string::npos)
      << report.str();
}

TEST_F(ControlTest, RouteDownloadWithoutATableNeverTouchesTheDevice) {
  LogCapture log;
  auto c = makeControl();
  EXPECT_FALSE(c->downloadRouteTable(nullptr));
  EXPECT_TRUE(log.has("Unexpected error: route table write aborted!"));
  EXPECT_EQ(device.links(), 0);
}

TEST_F(ControlTest, CategoryTransfersOfSchedulesAndOtherCategories) {
  auto c = makeControl();
  addSchedules(*c, 2);
  ASSERT_TRUE(c->downloadCategory(KW_SCHEDULES, nullptr));
  EXPECT_EQ(device.get(PROP_SCHEDULES).size(), 20u);
  EXPECT_EQ(device.get(PROP_DOWNLOAD_MARKER), Bytes{0});  // the marker returns to 0 after a put too
  std::ostringstream report;
  c->writeCategoryReport(report, KW_SCHEDULES);
  const std::string r = report.str();
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<gateway name=\"\" ip=\"192.168.1.10\" port=\"3671\" firmware=\"1.2.4\" >\n<schedules>\n";
  EXPECT_EQ(r.substr(0, head.size()), head);
  EXPECT_EQ(r.substr(r.size() - 24), "</schedules>\n</gateway>\n");

  auto o = makeControl();
  const auto before = device.requests().size();
  EXPECT_FALSE(o->downloadCategory(KW_OBJECTS, nullptr));
  EXPECT_TRUE(o->downloadCategory(KW_LOCATION, nullptr));
  for (std::size_t i = before; i < device.requests().size(); ++i) {
    CEMIFrameHeader h;
    ASSERT_EQ(readHeader(device.requests()[i], h), CEMI_OK);
    if (h.messageCode == CEMI_PROP_WRITE_REQ) {
      EXPECT_TRUE(h.key() == PROP_DOWNLOAD_MARKER) << h.objectType << "/" << int(h.propertyId);  // only the marker
    }
  }

  auto p = makeControl();
  ASSERT_TRUE(p->uploadCategory(KW_SCHEDULES, nullptr));
  EXPECT_EQ(p->schedules().size(), 2u);
  EXPECT_FALSE(p->uploadCategory(KW_SCENES, nullptr));
  EXPECT_TRUE(p->uploadCategory(KW_LOCATION, nullptr));
  std::ostringstream location;
  p->writeCategoryReport(location, KW_LOCATION);
  EXPECT_EQ(location.str(),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<gateway name=\"\" ip=\"192.168.1.10\" port=\"3671\" firmware=\"1.2.4\" >\n</gateway>\n");
}

TEST_F(ControlTest, OperationsOnOneGatewayNeverInterleave) {
  // Two downloads of the same gateway from two threads, each through its own
  // link: the second link opens only after the first has closed.
  std::atomic<int> open{0};
  std::atomic<int> most{0};
  const auto link = [&](bool opened) {
    const int now = opened ? ++open : --open;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  };
  FakeDevice a;
  FakeDevice b;
  fillGateway(a, 1, 2, 4);
  fillGateway(b, 1, 2, 4);
  a.onLink = link;
  b.onLink = link;
  FakeLinkControl first(a, fastOptions());
  FakeLinkControl second(b, fastOptions());
  for (auto* c : {&first, &second}) {
    c->info.address = "192.168.1.20";
    addSchedules(*c, 40);
  }
  std::thread t1([&] { EXPECT_TRUE(first.download(nullptr)); });
  std::thread t2([&] { EXPECT_TRUE(second.download(nullptr)); });
  t1.join();
  t2.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(a.links(), 1);
  EXPECT_EQ(b.links(), 1);

  // Another gateway is not held up: two links may be open at once.
  FakeDevice c3;
  fillGateway(c3, 1, 2, 4);
  c3.onLink = link;
  a.onLink = link;
  FakeLinkControl third(a, fastOptions(10000));
  FakeLinkControl fourth(c3, fastOptions(10000));
  third.info.address = "192.168.1.21";
  fourth.info.address = "192.168.1.22";
  most = 0;
  // Each device holds its second answer until the other has reached its own.
  std::atomic<int> arrived{0};
  const auto hold = [&](const Bytes&, std::size_t number) -> std::optional<FakeDevice::Answer> {
    if (number == 2) {
      ++arrived;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  };
  a.hook = hold;
  c3.hook = hold;
  std::thread t3([&] { EXPECT_TRUE(third.download(nullptr)); });
  std::thread t4([&] { EXPECT_TRUE(fourth.download(nullptr)); });
  t3.join();
  t4.join();
  EXPECT_EQ(most.load(), 2);
}

TEST_F(ControlTest, ALateAnswerToATimedOutStepNeverCompletesTheNextOne) {
  // The serial number read goes unanswered; its answer arrives only in front
  // of the confirmation of the end marker that follows the time-out.
  LogCapture log;
  auto c = makeControl(150);
  Bytes serialRequest;
  device.hook = [&](const Bytes& r, std::size_t) -> std::optional<FakeDevice::Answer> {
    CEMIFrameHeader h;
    if (readHeader(r, h) != CEMI_OK) return std::nullopt;
    if (h.key() == PROP_SERIAL_NUMBER) {
      serialRequest = r;
      return FakeDevice::Answer{0, {}};
    }
    if (h.key() == PROP_DOWNLOAD_MARKER && r.back() == 0 && !serialRequest.empty()) {
      FakeDevice::Answer a = device.answer(r);
      a.frames.insert(a.frames.begin(), device.answer(serialRequest).frames.front());
      return a;
    }
    return std::nullopt;
  };
  std::ostringstream reply;
  EXPECT_FALSE(c->download(&reply));
  EXPECT_EQ(reply.str(), "ERROR: cannot retrieve serial number.\n");
  EXPECT_TRUE(log.has("does not belong to the pending request"));
  EXPECT_EQ(c->serial(), "");
  EXPECT_EQ(device.get(PROP_DOWNLOAD_MARKER), Bytes{0});
}

TEST_F(ControlTest, ATableTooLargeForTheStartIndexIsRefusedBeforeAnyElementIsAskedFor) {
  LogCapture log;
  device.set(PROP_SCHEDULES, Bytes(4096 * 10, 0));
  auto c = makeControl();
  EXPECT_FALSE(c->uploadCategory(KW_SCHEDULES, nullptr));
  EXPECT_TRUE(log.has("A table of 4096 elements cannot be addressed by a 12-bit start index."));
  for (const Sent& s : decode(device.requests())) {
    if (s.key == PROP_SCHEDULES) {
      EXPECT_EQ(s.start, 0u);
    }
  }
  EXPECT_TRUE(c->schedules().empty());
}

TEST(CEMIControlGates, FirmwareIsComparedNumberByNumber) {
  struct Row {
    std::uint8_t major, minor;
    std::uint16_t build;
    bool gate16, gate24;
  };
  const Row rows[] = {{1, 1, 6, true, false},  {1, 2, 0, true, false}, {2, 0, 0, true, true},
                      {1, 1, 5, false, false}, {0, 1, 6, false, false}, {1, 2, 3, true, false},
                      {1, 2, 4, true, true},   {1, 3, 0, true, true},  {0, 9, 999, false, false}};
  for (const Row& r : rows) {
    CEMIControl c;
    c.info.firmwareMajor = r.major;
    c.info.firmwareMinor = r.minor;
    c.info.firmwareBuild = r.build;
    EXPECT_EQ(c.isFirmwareAtLeast(FW_CALENDAR_AND_TIME), r.gate16) << int(r.major) << "." << int(r.minor) << "." << r.build;
    EXPECT_EQ(c.isFirmwareAtLeast(FW_CANCEL_PROCEDURE), r.gate24) << int(r.major) << "." << int(r.minor) << "." << r.build;
    std::ostringstream report;
    c.writeConfigurationReport(report);
    EXPECT_EQ(report.str().find("label=\"Cancel\"") != std::string::npos, r.gate24);
  }
}

TEST(CEMIControlReport, ScenePartsAreGroupedByRunsOfTheirSceneNumber) {
  CEMIControl c;
  for (int scene : {1, 1, 2, 1}) c.addScene(std::make_unique<CEMIScene>(scene, 0));
  std::ostringstream report;
  c.writeConfigurationReport(report);
  const std::string r = report.str();
  const auto begin = r.find("<scenes>\n");
  const auto end = r.find("</scenes>\n");
  ASSERT_NE(begin, std::string::npos);
  std::vector<std::string> tags;
  std::istringstream in(r.substr(begin, end - begin));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("<scene ", 0) == 0 || line == "</scene>") tags.push_back(line);
  EXPECT_EQ(tags, (std::vector<std::string>{"<scene id=\"1\">", "</scene>", "<scene id=\"2\">", "</scene>",
                                            "<scene id=\"1\">", "</scene>"}));
  // No astro and no periods section without entries.
  EXPECT_EQ(r.find("<astro>"), std::string::npos);
  EXPECT_EQ(r.find("<periods>"), std::string::npos);
}

TEST_F(ControlTest, DebugLevelWritesTheStagingAndUploadDumps) {
  // The dumps go to the working directory: run in a fresh one.
  const qvtest::TempDir dir("qv-controller-dump");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    LogCapture log(LOG_DEBUG);
    auto c = makeControl();
    for (int i = 0; i < 20; ++i) {
      auto s = std::make_unique<CEMISchedule>();
      s->setAttribute("id", std::to_string(i).c_str(), nullptr);
      c->addSchedule(std::move(s));
    }
    ASSERT_TRUE(c->download(nullptr));
    auto u = makeControl();
    ASSERT_TRUE(u->uploadCategory(KW_SCHEDULES, nullptr));
  }
  std::filesystem::current_path(previous);
  const std::string dump = qvtest::readFile(dir.file("cemi_dump_schedules.log"));
  EXPECT_EQ(dump.substr(0, 40), "CEMI FRAME: F6 C3 54 01 3C F0 01 \nDATA:\n");
  EXPECT_NE(dump.find("CEMI FRAME: F6 C3 54 01 3C 50 10 \nDATA:\n"), std::string::npos);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 2 + 15 + 1 + 2 + 5 + 1);
  // The first frame is the answer to the time stamp read: 7 header bytes,
  // then 6 data bytes, each as two lower-case digits and a space.
  std::string stamp = qvtest::toHex(device.get(PROP_TIME_STAMP)) + " ";
  for (char& ch : stamp) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(qvtest::readFile(dir.file("cemi_upload_dump.log")).substr(0, 42), "fb c3 54 01 35 10 01 \n" + stamp + "\n\n");
}

/// Random bytes, `n` of them.
Bytes noise(std::mt19937& random, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

/// A gateway whose every property holds random bytes, in random amounts
/// around the family's limits (more period slots and astro days than a
/// configuration has, odd label counts, associations past the address table).
void fillWithNoise(FakeDevice& d, std::mt19937& random) {
  const auto upTo = [&](std::size_t n) { return static_cast<std::size_t>(random() % (n + 1)); };
  d.set(PROP_FIRMWARE, {static_cast<std::uint8_t>(upTo(2)), static_cast<std::uint8_t>(upTo(3)), 0,
                    static_cast<std::uint8_t>(upTo(8))});
  d.set(PROP_SERIAL_NUMBER, noise(random, 6));
  for (PropertyKey key : {PROP_IP_ADDRESS, PROP_SUBNET_MASK, PROP_DEFAULT_GATEWAY, PROP_DHCP_SERVER,
                          PROP_SETUP_MULTICAST, PROP_ROUTING_MULTICAST})
    d.set(key, noise(random, 4));
  d.set(PROP_KNX_ADDRESS, noise(random, 2));
  d.set(PROP_MAC_ADDRESS, noise(random, 6));
  for (PropertyKey key : {PROP_MAX_MODULES, PROP_MAX_VARIABLES, PROP_MAX_SCHEDULES, PROP_MAX_EVENTS, PROP_MAX_SCENES,
                          PROP_MAX_CALENDAR})
    d.set(key, noise(random, 2));
  d.set(PROP_TIME_STAMP, noise(random, 6));
  d.set(PROP_DAYLIGHT, noise(random, 1));
  d.set(PROP_TIME_SERVER, noise(random, 4));
  d.set(PROP_TIME_ZONE, noise(random, 4));
  d.set(PROP_TIME_INTERVAL, noise(random, 2));
  d.set(PROP_TIME_UPDATE, noise(random, 2));
  d.set(PROP_LOCATION, noise(random, 8));
  d.set(PROP_OBJECT_LABELS, noise(random, 10 * upTo(41)));
  d.set(PROP_OBJECT_TYPES, noise(random, upTo(22)));
  d.set(PROP_ADDRESS_TABLE, noise(random, 2 * upTo(40)));
  d.set(PROP_ASSOCIATION_TABLE, noise(random, 2 * upTo(40)));
  for (PropertyKey key : {PROP_SCHEDULES, PROP_EVENTS, PROP_SCENES}) d.set(key, noise(random, 10 * upTo(35)));
  d.set(PROP_LOGIC_MODULES, noise(random, 10 * upTo(20)));
  const std::size_t calendar = upTo(20);
  d.set(PROP_CALENDAR_FIRST, noise(random, 6 * calendar));
  d.set(PROP_CALENDAR_SECOND, noise(random, 6 * upTo(calendar + 2)));
  d.set(PROP_PERIOD_LABELS, noise(random, 10 * upTo(12)));
  d.set(PROP_ASTRO, noise(random, 4 * upTo(20)));
}

/// An answer of the gateway model damaged as a faulty device, server or link
/// might: lost, refused, repeated, cut, lengthened, miscounted, misplaced or
/// replaced by noise.
FakeDevice::Answer damage(FakeDevice::Answer a, std::mt19937& random) {
  const auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % n); };
  switch (random() % 9) {
    case 0:
      a.frames.clear();
      return a;
    case 1:
      a.ack = static_cast<std::int32_t>(1 + below(10));
      return a;
    case 2:
      if (!a.frames.empty()) a.frames.push_back(a.frames.back());
      return a;
    default:
      break;
  }
  for (Bytes& f : a.frames) {
    switch (random() % 6) {
      case 0:
        if (!f.empty()) f[below(f.size())] = static_cast<std::uint8_t>(random());
        break;
      case 1:
        f.resize(below(f.size() + 1));
        break;
      case 2: {
        const Bytes more = noise(random, 1 + below(160));
        f.insert(f.end(), more.begin(), more.end());
        break;
      }
      case 3:
        if (f.size() > 5) f[5] = static_cast<std::uint8_t>((random() & 0xF0) | (f[5] & 0x0F));
        break;
      case 4:
        if (f.size() > 6) {
          f[5] = static_cast<std::uint8_t>((f[5] & 0xF0) | (random() & 0x0F));
          f[6] = static_cast<std::uint8_t>(random());
        }
        break;
      default:
        f = noise(random, below(170));
        break;
    }
  }
  return a;
}

/// True when `xml` is a well-formed document.
bool wellFormed(const std::string& xml) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return true;
}

TEST_F(ControlTest, DamagedAnswersFromAGatewayOfNoiseNeverCrashHangOrLeaveTheMarkerSet) {
  LogCapture quiet;
  std::mt19937 random(20261216u);
  int uploads = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FakeDevice d;
    fillWithNoise(d, random);
    // One answer in about twenty is damaged, and always one of the first 40.
    std::mutex randomLock;  // the hook runs on the device's thread
    const std::size_t certain = 1 + random() % 40;
    d.hook = [&](const Bytes& request, std::size_t number) -> std::optional<FakeDevice::Answer> {
      std::lock_guard<std::mutex> lock(randomLock);
      if (number != certain && random() % 20 != 0) return std::nullopt;
      return damage(d.answer(request), random);
    };

    const auto up = makeControl(d, 50);
    std::ostringstream reply;
    uploads += up->upload(&reply) ? 1 : 0;
    // Whatever was stored, even after a failure, is reported as well-formed XML.
    std::ostringstream report;
    up->writeConfigurationReport(report);
    EXPECT_TRUE(wellFormed(report.str())) << report.str();

    const auto down = makeControl(d, 50);
    addObjects(*down, static_cast<int>(random() % 20));
    addSchedules(*down, static_cast<int>(random() % 20));
    const std::size_t before = d.requests().size();
    (void)down->download(nullptr);
    const auto frames = d.requests();
    ASSERT_GT(frames.size(), before);
    EXPECT_EQ(frames.back(), kEndMarker);
  }
  // The damage is rare enough that some uploads still succeed.
  EXPECT_GT(uploads, 0);
}

}  // namespace
}  // namespace cemi::test
