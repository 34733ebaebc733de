// The built-in gateway, the configuration file and the state file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CSimGateway.h"
#include "CSimGatewayConfig.h"
#include "SimConfigFile.h"
#include "TestFiles.h"

namespace sim {
namespace {

using namespace cemi;  // the family's property keys
using Bytes = std::vector<std::uint8_t>;

std::uint16_t u16(const Bytes& b, std::size_t at = 0) { return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1)); }

TEST(SimDefaults, BuiltInGatewayHoldsABelievableConfiguration) {
  CSimGatewayConfig g = makeDefaultGateway();
  const CSimPropertyStore& s = g.properties;
  // Every property of the family, whole elements within its maximum.
  for (const DevicePropertyInfo& f : deviceFamily()) {
    const CSimProperty* p = s.find(f.key);
    ASSERT_NE(p, nullptr) << f.key.objectType << "/" << int{f.key.pid};
    EXPECT_EQ(p->data.size() % f.elementSize, 0u) << f.key.objectType << "/" << int{f.key.pid};
    EXPECT_LE(p->count(), p->maxCount) << f.key.objectType << "/" << int{f.key.pid};
  }
  // Firmware passes every gate of the family.
  const Bytes fw = s.find(PROP_FIRMWARE)->data;
  const FirmwareVersion firmware{fw[0], fw[1], u16(fw, 2)};
  EXPECT_GE(firmware, FW_CALENDAR_AND_TIME);
  EXPECT_GE(firmware, FW_CANCEL_PROCEDURE);
  // Two label halves per object type; limits match the arrays' maxima.
  EXPECT_EQ(s.find(PROP_OBJECT_LABELS)->count(), 2 * s.find(PROP_OBJECT_TYPES)->count());
  EXPECT_GT(s.find(PROP_OBJECT_TYPES)->count(), 0u);
  EXPECT_EQ(u16(s.find(PROP_MAX_SCHEDULES)->data), s.find(PROP_SCHEDULES)->maxCount);
  EXPECT_EQ(u16(s.find(PROP_MAX_EVENTS)->data), s.find(PROP_EVENTS)->maxCount);
  EXPECT_EQ(u16(s.find(PROP_MAX_SCENES)->data), s.find(PROP_SCENES)->maxCount);
  EXPECT_EQ(u16(s.find(PROP_MAX_CALENDAR)->data), s.find(PROP_CALENDAR_FIRST)->maxCount);
  EXPECT_EQ(u16(s.find(PROP_MAX_MODULES)->data), s.find(PROP_LOGIC_MODULES)->maxCount);
  EXPECT_GT(s.find(PROP_SCHEDULES)->count(), 0u);
  EXPECT_GT(s.find(PROP_SCENES)->count(), 0u);
  EXPECT_GT(s.find(PROP_EVENTS)->count(), 0u);
  EXPECT_EQ(s.find(PROP_CALENDAR_FIRST)->count(), s.find(PROP_CALENDAR_SECOND)->count());
  EXPECT_EQ(s.find(PROP_ASTRO)->count(), 366u);
  EXPECT_EQ(s.find(PROP_ROUTE_TABLE)->count(), 512u);
  // Association entries point into the address table and at existing objects.
  const Bytes assoc = s.find(PROP_ASSOCIATION_TABLE)->data;
  for (std::size_t i = 0; i + 1 < assoc.size(); i += 2) {
    EXPECT_LT(assoc[i], s.find(PROP_ADDRESS_TABLE)->count());
    EXPECT_LT(assoc[i + 1], s.find(PROP_OBJECT_TYPES)->count());
  }
  // Every schedule, scene part and event that targets an object names one that exists.
  const std::size_t objects = s.find(PROP_OBJECT_TYPES)->count();
  const Bytes sched = s.find(PROP_SCHEDULES)->data;
  for (std::size_t i = 0; i < sched.size(); i += 10)
    if ((sched[i] & 0x3F) <= 11) {
      EXPECT_LT(u16(sched, i + 4), objects);
    }
  // Astro: sunrise before sunset on every day, both within the day.
  const Bytes astro = s.find(PROP_ASTRO)->data;
  for (std::size_t i = 0; i < astro.size(); i += 4) {
    EXPECT_LT(u16(astro, i), u16(astro, i + 2));
    EXPECT_LT(u16(astro, i + 2), 24 * 60);
  }
  // Route table in allow order (bit of address 0 clear) with some addresses passing.
  const Bytes route = s.find(PROP_ROUTE_TABLE)->data;
  EXPECT_EQ(route[0] & 0x80, 0);
  std::size_t bits = 0;
  for (std::uint8_t b : route) bits += static_cast<std::size_t>(__builtin_popcount(b));
  EXPECT_GT(bits, 0u);
}

const char* const kExample = R"(# two gateways
[gateway]
name = Office
ip = 192.168.1.20
port = 3671
serial = 00C5 1000 0042
mac = 02:51:56:00:00:20
knx-address = 1.2.3
firmware = 1.1.5
max-schedules = 40
content = empty
object = 1, Desk lamp
object = 8, Room temperature
property = 50004/60 01 07 00 1F 00 00 01 00 00 00

[gateway]
ip = 192.168.1.21
fault-open = refuse
fault-refuse-result = 9
fault-negative = 50004/60:5
fault-drop-after = 3
fault-silent = yes
fault-delay-ms = 250
fault-ack-result = 4
knxip-endpoint = 127.0.0.7:3700
knxip-lose-ack = 1
knxip-lose-answer = 2
knxip-repeat-answer = 3
knxip-wrong-counter = 4
knxip-answer-delay-ms = 25
knxip-disconnect-after = 5
knxip-silent-on-connect = yes
knxip-silent-after-connect = no
)";

TEST(SimConfigFile, ReadsGatewaysWithIdentityContentAndFaults) {
  std::istringstream in(kExample);
  std::vector<CSimGatewayConfig> gateways;
  std::string error;
  ASSERT_TRUE(parseConfig(in, "example", gateways, error)) << error;
  ASSERT_EQ(gateways.size(), 2u);

  const CSimGatewayConfig& a = gateways[0];
  EXPECT_EQ(a.name, "Office");
  EXPECT_EQ(a.ip, "192.168.1.20");
  const CSimPropertyStore& s = a.properties;
  EXPECT_EQ(s.find(PROP_SERIAL_NUMBER)->data, (Bytes{0x00, 0xC5, 0x10, 0x00, 0x00, 0x42}));
  EXPECT_EQ(s.find(PROP_MAC_ADDRESS)->data, (Bytes{0x02, 0x51, 0x56, 0x00, 0x00, 0x20}));
  EXPECT_EQ(s.find(PROP_KNX_ADDRESS)->data, (Bytes{0x12, 0x03}));
  EXPECT_EQ(s.find(PROP_FIRMWARE)->data, (Bytes{1, 1, 0, 5}));
  EXPECT_EQ(s.find(PROP_IP_ADDRESS)->data, (Bytes{192, 168, 1, 20}));
  EXPECT_EQ(u16(s.find(PROP_MAX_SCHEDULES)->data), 40);
  EXPECT_EQ(s.find(PROP_SCHEDULES)->maxCount, 40);
  EXPECT_EQ(s.find(PROP_SCHEDULES)->data, (Bytes{0x01, 0x07, 0x00, 0x1F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(s.find(PROP_SCENES)->count(), 0u);  // content = empty
  EXPECT_EQ(s.find(PROP_OBJECT_TYPES)->data, (Bytes{1, 8}));
  Bytes label(s.find(PROP_OBJECT_LABELS)->data.begin() + 20, s.find(PROP_OBJECT_LABELS)->data.end());
  EXPECT_EQ(std::string(label.begin(), label.begin() + 16), "Room temperature");
  EXPECT_EQ(a.faults, CSimFaults{});

  const CSimGatewayConfig& b = gateways[1];
  EXPECT_EQ(b.name, "sim-gateway-2");
  EXPECT_GT(b.properties.find(PROP_SCHEDULES)->count(), 0u);  // sample content by default
  EXPECT_EQ(b.faults.open, CSimFaults::Open::Refuse);
  EXPECT_EQ(b.faults.refuseResult, 9);
  EXPECT_TRUE(b.faults.negative);
  EXPECT_TRUE(b.faults.negativeProperty == PROP_SCHEDULES);
  EXPECT_EQ(b.faults.negativeCode, 5);
  EXPECT_EQ(b.faults.dropAfter, 3u);
  EXPECT_TRUE(b.faults.silent);
  EXPECT_EQ(b.faults.delayMs, 250u);
  EXPECT_EQ(b.faults.ackResult, 4);
  EXPECT_EQ(b.knxipEndpoint, "127.0.0.7:3700");
  EXPECT_EQ(b.faults.knxip, (knxip::GatewayFaults{1, 2, 3, 4, knxip::Millis(25), 5, true, false}));
  EXPECT_EQ(a.faults.knxip, knxip::GatewayFaults{});
}

TEST(SimConfigFile, TheShippedExampleLoads) {
  std::vector<CSimGatewayConfig> gateways;
  std::string error;
  ASSERT_TRUE(loadConfigFile(std::string(QV_SOURCE_DIR) + "/sim/example.ini", gateways, error)) << error;
  ASSERT_EQ(gateways.size(), 2u);
  EXPECT_EQ(gateways[0].properties.find(PROP_SCHEDULES)->data, makeDefaultGateway().properties.find(PROP_SCHEDULES)->data);
  EXPECT_EQ(gateways[1].properties.find(PROP_FIRMWARE)->data, (Bytes{1, 1, 0, 5}));
  EXPECT_EQ(gateways[1].properties.find(PROP_SCHEDULES)->count(), 1u);
  EXPECT_EQ(gateways[1].faults.delayMs, 150u);
  EXPECT_FALSE(loadConfigFile(std::string(QV_SOURCE_DIR) + "/sim/no-such-file.ini", gateways, error));
}

TEST(SimConfigFile, ReportsTheLineOfEveryMistake) {
  const struct {
    const char* text;
    const char* where;
  } cases[] = {
      {"name = x\n", "cfg:1:"},
      {"[gateway]\ncolour = red\n", "cfg:2:"},
      {"[gateway]\nport = 70000\n", "cfg:2:"},
      {"[gateway]\nip = 300.1.1.1\n", "cfg:2:"},
      {"[gateway]\nserial = 0011\n", "cfg:2:"},
      {"[gateway]\n\nproperty = 50004/60 01 02\n", "cfg:3:"},
      {"[gateway]\nproperty = 77/1 00\n", "cfg:2:"},
      {"[gateway]\nobject = 12, Too big a type\n", "cfg:2:"},
      {"[gateway]\nname = a\nname = b\n", "cfg:3:"},
      {"[network]\n", "cfg:1:"},
      {"", "cfg:0:"},
      {"[gateway]\nip = 10.0.0.1\n[gateway]\nip = 10.0.0.1\n", "cfg:3:"},
      {"[gateway]\nknxip-endpoint = 127.0.0.2:99999\n", "cfg:2:"},
      {"[gateway]\nknxip-silent-on-connect = perhaps\n", "cfg:2:"},
      {"[gateway]\nknxip-lose-ack = -1\n", "cfg:2:"},
      {"[gateway]\nfault-negative = 50004\n", "cfg:2:"},
      {"[gateway]\nmax-schedules = 2\nproperty = 50004/60 000000000000000000000000000000000000000000000000000000000000\n",
       "cfg:3:"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::vector<CSimGatewayConfig> gateways;
    std::string error;
    bool ok = parseConfig(in, "cfg", gateways, error);
    EXPECT_FALSE(ok) << c.text;
    EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.text << " -> " << error;
  }
}

TEST(SimConfigFile, GatewaysWithoutAnAddressGetDistinctOnes) {
  std::istringstream in("[gateway]\n[gateway]\n");
  std::vector<CSimGatewayConfig> gateways;
  std::string error;
  ASSERT_TRUE(parseConfig(in, "cfg", gateways, error)) << error;
  ASSERT_EQ(gateways.size(), 2u);
  EXPECT_NE(gateways[0].ip, gateways[1].ip);
  EXPECT_NE(gateways[0].properties.find(PROP_SERIAL_NUMBER)->data, gateways[1].properties.find(PROP_SERIAL_NUMBER)->data);
}

class SimStateFile : public ::testing::Test {
 protected:
  qvtest::TempDir dir_{"zentsim-state"};
  std::string path_ = dir_.file("state.txt");
};

TEST_F(SimStateFile, WritablePropertiesSurviveASaveAndLoad) {
  CSimGateway first(makeDefaultGateway());
  Bytes schedules(31 * 10);
  for (std::size_t i = 0; i < schedules.size(); ++i) schedules[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(first.setProperty(PROP_SCHEDULES, schedules));
  ASSERT_TRUE(first.setProperty(PROP_DOWNLOAD_MARKER, Bytes{1}));
  std::string error;
  ASSERT_TRUE(saveState(path_, {&first}, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));

  CSimGateway second(makeDefaultGateway());
  std::size_t skipped = 99;
  ASSERT_TRUE(loadState(path_, {&second}, error, skipped)) << error;
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(second.property(PROP_SCHEDULES), schedules);
  EXPECT_EQ(second.property(PROP_DOWNLOAD_MARKER), Bytes{1});
  EXPECT_EQ(second.property(PROP_ROUTE_TABLE), first.property(PROP_ROUTE_TABLE));
}

TEST_F(SimStateFile, MissingFileIsAFirstStartAndForeignEntriesAreSkipped) {
  CSimGateway g(makeDefaultGateway());
  const Bytes before = g.property(PROP_SCHEDULES);
  std::string error;
  std::size_t skipped = 0;
  ASSERT_TRUE(loadState(path_, {&g}, error, skipped)) << error;
  {
    std::ofstream out(path_);
    out << "[gateway 10.9.9.9:3671]\n50004/60 = 00\n"        // no such gateway: 1 section + 1 line
        << "[gateway 192.168.1.10:3671]\n"
        << "0/201 = 09 09 09 09\n"                           // read-only: skipped
        << "50004/60 = 01 02 03\n"                           // not whole elements: skipped
        << "77/1 = 00\n"                                     // no such property: skipped
        << "garbage line\n"                                  // skipped
        << "50004/52 = 01\n";                                // taken
  }
  ASSERT_TRUE(loadState(path_, {&g}, error, skipped)) << error;
  EXPECT_EQ(skipped, 6u);
  EXPECT_EQ(g.property(PROP_SCHEDULES), before);
  EXPECT_EQ(g.property(PROP_FIRMWARE), (Bytes{1, 3, 0, 0}));
  EXPECT_EQ(g.property(PROP_DOWNLOAD_MARKER), Bytes{1});
}

TEST_F(SimStateFile, ASaveThatCannotBeWrittenLeavesTheOldStateWhole) {
  CSimGateway g(makeDefaultGateway());
  std::string error;
  ASSERT_TRUE(saveState(path_, {&g}, error)) << error;
  std::ifstream in(path_);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The new file cannot be created: a directory stands in its place.
  std::filesystem::create_directory(path_ + ".new");
  ASSERT_TRUE(g.setProperty(PROP_DOWNLOAD_MARKER, Bytes{1}));
  EXPECT_FALSE(saveState(path_, {&g}, error));
  EXPECT_FALSE(error.empty());
  std::ifstream again(path_);
  std::string now((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, saved);
}

}  // namespace
}  // namespace sim
