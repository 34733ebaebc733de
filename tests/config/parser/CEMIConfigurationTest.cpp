// The configuration holder: connection data, document settings and list bounds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CEMIConfiguration.h"
#include "CEMIEvent.h"
#include "CEMIKeywords.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMISchedule.h"

namespace cemi {
namespace {

TEST(CEMIConfiguration, DefaultsOfTheDeviceInformation) {
  CEMIConfiguration c;
  EXPECT_EQ(c.info.port, 3671u);
  EXPECT_EQ(c.info.maxVariables, 30u);
  EXPECT_EQ(c.info.maxSchedules, 100u);
  EXPECT_EQ(c.info.maxEvents, 30u);
  EXPECT_EQ(c.info.maxScenes, 200u);
  EXPECT_EQ(c.info.maxModules, 30u);
  EXPECT_EQ(c.info.maxCalendar, 0u);
  EXPECT_EQ(c.info.astroCount, 0);
  EXPECT_EQ(c.info.periodCount, 0);
  EXPECT_FALSE(c.hasRouteTable());
  EXPECT_EQ(c.addressTable(), nullptr);
  EXPECT_EQ(c.associationTable(), nullptr);
  // The route table is created on first use, and stays the same one.
  CEMIRouteTable* first = &c.routeTable();
  EXPECT_TRUE(c.hasRouteTable());
  EXPECT_EQ(&c.routeTable(), first);
}

TEST(CEMIConfiguration, SetConnectionKeepsWhatIsNotGiven) {
  CEMIConfiguration c;
  c.setConnection(nullptr, "10.0.0.5", "abc");
  EXPECT_EQ(c.info.name, "");
  EXPECT_EQ(c.info.address, "10.0.0.5");
  EXPECT_EQ(c.info.port, 3671u);
  c.setConnection("hall", nullptr, " 3700x");
  EXPECT_EQ(c.info.name, "hall");
  EXPECT_EQ(c.info.address, "10.0.0.5");
  EXPECT_EQ(c.info.port, 3700u);
  // A number outside 1..65535 leaves a port that no operation takes, never
  // the one before it (a request would reach another gateway).
  for (const char* bad : {"-1", "0", "65536", "70000", "99999999999999999999999"}) {
    c.setConnection(nullptr, nullptr, " 3700");
    c.setConnection(nullptr, nullptr, bad);
    EXPECT_TRUE(c.info.port < 1 || c.info.port > 65535) << bad << " -> " << c.info.port;
  }
  c.info.stamp = "2024-05-01 10:11:12";
  EXPECT_EQ(c.timeStamp(), "2024-05-01 10:11:12");
}

TEST(CEMIConfiguration, AstroDays) {
  CEMIConfiguration c;
  // Sunrise before any valid day is dropped.
  c.applySetting(KW_DAY, "sunrise", "07:00");
  EXPECT_EQ(c.info.astro[0].sunrise, 0);
  c.applySetting(KW_DAY, "id", "3");
  c.applySetting(KW_DAY, "sunrise", "07:45");
  c.applySetting(KW_DAY, "sunset", " 17:5");
  EXPECT_EQ(c.info.astroCount, 3);
  EXPECT_EQ(c.info.astro[2].sunrise, 7 * 60 + 45);
  EXPECT_EQ(c.info.astro[2].sunset, 17 * 60 + 5);
  // Only ids 1..366 select a day; others drop what follows.
  for (const char* id : {"0", "367", "-1", "x"}) {
    c.applySetting(KW_DAY, "id", id);
    c.applySetting(KW_DAY, "sunrise", "01:01");
    EXPECT_EQ(c.info.astroCount, 3) << id;
  }
  c.applySetting(KW_DAY, "id", "366");
  c.applySetting(KW_DAY, "sunset", "8");       // no minutes: not taken
  c.applySetting(KW_DAY, "sunrise", "-1:00");  // before midnight: not taken
  c.applySetting(KW_DAY, "sunrise", "1092:15");  // 65535 minutes: the largest that fits
  EXPECT_EQ(c.info.astroCount, 366);
  EXPECT_EQ(c.info.astro[365].sunset, 0);
  EXPECT_EQ(c.info.astro[365].sunrise, 65535);
  for (int k = 0; k < DeviceInfo::kAstroDays; ++k) {
    if (k != 2 && k != 365) {
      EXPECT_EQ(c.info.astro[static_cast<std::size_t>(k)].sunrise, 0) << k;
    }
  }
}

TEST(CEMIConfiguration, PeriodLabels) {
  CEMIConfiguration c;
  c.applySetting(KW_PERIOD, "label", "early");  // no period id yet: ignored
  EXPECT_EQ(c.info.periodLabels[0][0], 0);
  c.applySetting(KW_PERIOD, "id", "9");         // outside 0..7: slot 0
  EXPECT_EQ(c.info.periodCount, 1);
  c.applySetting(KW_PERIOD, "label", "A very long label");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.info.periodLabels[0].data()), 10), "A very lon");
  c.applySetting(KW_PERIOD, "id", "7");
  EXPECT_EQ(c.info.periodCount, 8);
  // UTF-8 converts to ISO-8859-1; a character it cannot hold becomes '?'.
  c.applySetting(KW_PERIOD, "label", "\xC3\xA9t\xC3\xA9\xE2\x82\xAC!");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.info.periodLabels[7].data())), "\xE9t\xE9?!");
  // A shorter label replaces the whole slot.
  c.applySetting(KW_PERIOD, "id", "0");
  c.applySetting(KW_PERIOD, "label", "Hi");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.info.periodLabels[0].data()), 10), std::string("Hi\0\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(c.info.periodCount, 1);
}

TEST(CEMIConfiguration, LocationSettings) {
  const struct {
    const char* name;
    const char* value;
    std::uint32_t timeZone;
    int daylight;
    int latitudeInt, latitudeFrac, longitudeInt, longitudeFrac;
  } cases[] = {
      {"timezone", "0000003C", 0x3C, 0, 0, 0, 0, 0},
      {"timezone", " 1a2B3c4D99", 0x1A2B3C4D, 0, 0, 0, 0, 0},
      {"timezone", "0x10", 0x10, 0, 0, 0, 0, 0},
      {"timezone", "zz", 0, 0, 0, 0, 0, 0},
      {"daylight", "1", 0, 1, 0, 0, 0, 0},
      {"daylight", "256", 0, 0, 0, 0, 0, 0},
      {"latitude", "47.05", 0, 0, 47, 5, 0, 0},
      {"latitude", "47", 0, 0, 47, 0, 0, 0},
      {"latitude", "40000.1", 0, 0, 0, 0, 0, 0},
      {"longitude", "-8.30", 0, 0, 0, 0, -8, 30},
      {"longitude", "east", 0, 0, 0, 0, 0, 0},
      {"sunrise", "07:00", 0, 0, 0, 0, 0, 0},
  };
  for (const auto& tc : cases) {
    CEMIConfiguration c;
    c.applySetting(KW_LOCATION, tc.name, tc.value);
    EXPECT_EQ(c.info.timeZone, tc.timeZone) << tc.name << "=" << tc.value;
    EXPECT_EQ(c.info.daylight, tc.daylight) << tc.name << "=" << tc.value;
    EXPECT_EQ(c.info.latitudeInt, tc.latitudeInt) << tc.name << "=" << tc.value;
    EXPECT_EQ(c.info.latitudeFrac, tc.latitudeFrac) << tc.name << "=" << tc.value;
    EXPECT_EQ(c.info.longitudeInt, tc.longitudeInt) << tc.name << "=" << tc.value;
    EXPECT_EQ(c.info.longitudeFrac, tc.longitudeFrac) << tc.name << "=" << tc.value;
  }
  // Settings of other sections, and null texts, change nothing.
  CEMIConfiguration c;
  c.applySetting(KW_OBJECTS, "timezone", "10");
  c.applySetting(KW_LOCATION, "timezone", nullptr);
  c.applySetting(KW_LOCATION, nullptr, "10");
  EXPECT_EQ(c.info.timeZone, 0u);
}

TEST(CEMIConfiguration, ListsStopAtTheirBounds) {
  CEMIConfiguration c;
  for (std::size_t i = 0; i < CEMIConfiguration::kMaxObjects; ++i) {
    ASSERT_TRUE(c.addObject(std::make_unique<CEMIObject>(static_cast<std::int32_t>(i))));
  }
  EXPECT_FALSE(c.addObject(std::make_unique<CEMIObject>(9999)));
  EXPECT_EQ(c.objects().size(), 2047u);
  for (std::size_t i = 0; i < CEMIConfiguration::kMaxEntries; ++i) {
    ASSERT_TRUE(c.addSchedule(std::make_unique<CEMISchedule>()));
  }
  EXPECT_FALSE(c.addSchedule(std::make_unique<CEMISchedule>()));
  EXPECT_FALSE(c.addEvent(nullptr));
  EXPECT_EQ(c.schedules().size(), 4095u);
}

}  // namespace
}  // namespace cemi
