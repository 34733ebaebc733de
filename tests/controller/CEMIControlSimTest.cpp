// The controller end to end through the Zent client library against the
// in-process simulated Zent server and its virtual gateways.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CEMICalendar.h"
#include "CEMIControl.h"
#include "CEMIDeviceFamily.h"
#include "CEMIFrame.h"
#include "CEMIKeywords.h"
#include "CEMILog.h"
#include "CEMIRouteTable.h"
#include "CEMISchedule.h"
#include "CEMIXmlParser.h"
#include "CSimServer.h"
#include "CThreadCache.h"
#include "TestData.h"
#include "TestWait.h"

namespace cemi {
namespace {

using namespace std::chrono_literals;
using qvtest::lines;
using Bytes = std::vector<std::uint8_t>;

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::CSimOptions options;
    options.searchTime = 200ms;
    server = std::make_unique<sim::CSimServer>(options);
    ASSERT_TRUE(server->start()) << server->error();
    gateway = server->gateway("192.168.1.10", 3671);
    ASSERT_NE(gateway, nullptr);
  }
  void TearDown() override { server->stop(); }

  ControlOptions options(int timeoutMs = 3000) const {
    ControlOptions o;
    o.serverIP = "127.0.0.1";
    o.serverPort = server->port();
    o.timeoutMs = timeoutMs;
    o.searchMs = 5000;
    return o;
  }
  std::unique_ptr<CEMIControl> control(int timeoutMs = 3000) const {
    auto c = std::make_unique<CEMIControl>(options(timeoutMs));
    c->setConnection("sim", "192.168.1.10", "3671");
    return c;
  }
  /// The cEMI requests the gateway received, decoded.
  std::vector<CEMIFrameHeader> received() const {
    std::vector<CEMIFrameHeader> out;
    for (const auto& r : gateway->requests()) {
      CEMIFrameHeader h;
      if (readHeader(r.frame, h) == CEMI_OK) out.push_back(h);
    }
    return out;
  }

  std::unique_ptr<sim::CSimServer> server;
  sim::CSimGateway* gateway = nullptr;
};

TEST_F(SimTest, SearchReportsTheGatewayAndEndsWithTheStopReport) {
  auto c = control();
  std::ostringstream reply;
  const auto start = std::chrono::steady_clock::now();
  c->search(&reply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // the stop report ended it, not the 5 s wait
  EXPECT_EQ(reply.str(),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<gateways>\n"
            "<gateway name=\"sim-gateway-1\" ip=\"192.168.1.10\" port=\"3671\" serial=\"00C510000001\"  />\n"
            "</gateways>\n");
}

TEST(CEMIControlSearch, NamesAreTrimmedAndEveryGatewayIsReportedInOrder) {
  sim::CSimOptions options;
  options.searchTime = 200ms;
  const std::pair<std::string, std::string> gateways[] = {{"  Living room\n", "10.0.0.7"}, {"\xC4rger & <Co>", "10.0.0.8"}};
  for (const auto& [name, ip] : gateways) {
    sim::CSimGatewayConfig g;
    g.name = name;
    g.ip = ip;
    g.port = 3671;
    g.properties = sim::makeFamilyProperties(sim::CSimLimits{});
    const Bytes serial = {0x00, 0x01, 0x02, 0x0A, 0x0B, 0xFF};
    g.properties.setElements(PROP_SERIAL_NUMBER, serial);
    options.gateways.push_back(std::move(g));
  }
  sim::CSimServer server(options);
  ASSERT_TRUE(server.start()) << server.error();
  ControlOptions o;
  o.serverPort = server.port();
  o.searchMs = 5000;
  CEMIControl c(o);
  std::ostringstream reply;
  c.search(&reply);
  server.stop();
  EXPECT_EQ(reply.str(),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<gateways>\n"
            "<gateway name=\"Living room\" ip=\"10.0.0.7\" port=\"3671\" serial=\"0001020A0BFF\"  />\n"
            "<gateway name=\"\xC4rger &amp; &lt;Co&gt;\" ip=\"10.0.0.8\" port=\"3671\" serial=\"0001020A0BFF\"  />\n"
            "</gateways>\n");
}

TEST_F(SimTest, SearchWithoutAServerAnswersAnEmptyReport) {
  ControlOptions o = options();
  o.searchMs = 300;
  {
    // A server address that cannot be a client connection: answered at once.
    o.serverIP = "999.1.1.1";
    CEMIControl c(o);
    std::ostringstream reply;
    c.search(&reply);
    EXPECT_EQ(reply.str(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateways>\n</gateways>\n");
  }
  {
    // Nothing listening: the search waits its time and reports nothing.
    const std::uint16_t port = server->port();
    server->stop();
    o.serverIP = "127.0.0.1";
    o.serverPort = port;
    CEMIControl c(o);
    std::ostringstream reply;
    c.search(&reply);
    EXPECT_EQ(reply.str(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateways>\n</gateways>\n");
  }
}

TEST_F(SimTest, GetThenSetOfTheSameConfigurationThenGetGivesTheSameReport) {
  auto first = control();
  std::ostringstream reply;
  ASSERT_TRUE(first->upload(&reply)) << reply.str();
  std::ostringstream report;
  first->writeConfigurationReport(report);
  const std::string document = report.str();
  EXPECT_NE(document.find("<object id=\"0\""), std::string::npos);
  EXPECT_NE(document.find("<firmware>1.3.0</firmware>"), std::string::npos);

  // The report is a document the service accepts: send it back.
  gateway->clearRequests();
  auto second = std::make_unique<CEMIControl>(options());
  std::istringstream in(document);
  std::ostringstream parseReply;
  ASSERT_EQ(CEMIXmlParser().parse(in, document.size(), *second, parseReply), CEMIXmlParser::Parsed)
      << parseReply.str();
  ASSERT_EQ(second->deviceAddress(), "192.168.1.10");
  std::ostringstream setReply;
  ASSERT_TRUE(second->download(&setReply)) << setReply.str();
  EXPECT_EQ(setReply.str(), "");

  // The order on the gateway's side: marker 1 first, marker 0 last, every
  // table preceded by its count, chunks of at most 15 from start index 1.
  const auto frames = received();
  ASSERT_GT(frames.size(), 10u);
  EXPECT_TRUE(frames.front().key() == PROP_DOWNLOAD_MARKER);
  EXPECT_EQ(gateway->requests().front().frame.back(), 1);
  EXPECT_TRUE(frames.back().key() == PROP_DOWNLOAD_MARKER);
  EXPECT_EQ(gateway->requests().back().frame.back(), 0);
  unsigned expectedStart = 0;
  bool inTable = false;
  for (const auto& h : frames) {
    if (h.messageCode != CEMI_PROP_WRITE_REQ || h.key() != PROP_SCENES) continue;
    if (!inTable) {
      EXPECT_EQ(h.startIndex, 0u);  // the count comes first
      inTable = true;
      expectedStart = 1;
      continue;
    }
    EXPECT_EQ(h.startIndex, expectedStart);
    EXPECT_LE(h.count, 15u);
    expectedStart += h.count;
  }
  EXPECT_TRUE(inTable);

  auto third = control();
  ASSERT_TRUE(third->upload(nullptr));
  std::ostringstream again;
  third->writeConfigurationReport(again);
  const auto before = lines(document);
  const auto after = lines(again.str());
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].rfind("<gateway ", 0) == 0) continue;  // the stamp changed, and the name
    EXPECT_EQ(before[i], after[i]) << "line " << i;
  }
  EXPECT_EQ(third->timeStamp(), second->timeStamp());
}

TEST_F(SimTest, PutAndPeekOfSchedules) {
  auto put = control();
  for (int i = 0; i < 17; ++i) {
    auto s = std::make_unique<CEMISchedule>();
    s->setAttribute("id", std::to_string(i).c_str(), nullptr);
    s->setAttribute("time", "07:30", nullptr);
    s->setAttribute("target", "object:2", nullptr);
    put->addSchedule(std::move(s));
  }
  ASSERT_TRUE(put->downloadCategory(KW_SCHEDULES, nullptr));
  EXPECT_EQ(gateway->elementCount(PROP_SCHEDULES), 17u);
  EXPECT_EQ(gateway->property(PROP_DOWNLOAD_MARKER), Bytes{0});

  auto peek = control();
  ASSERT_TRUE(peek->uploadCategory(KW_SCHEDULES, nullptr));
  std::ostringstream a;
  std::ostringstream b;
  put->writeCategoryReport(a, KW_SCHEDULES);
  peek->writeCategoryReport(b, KW_SCHEDULES);
  std::size_t count = 0;
  for (const auto& line : lines(a.str())) count += line.rfind("<schedule ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(count, 17u);
  // The document's schedules and the device's come out the same.
  EXPECT_EQ(a.str(), b.str());
}

TEST_F(SimTest, RouteTableDownloadAndUploadIn36Frames) {
  auto dlr = control();
  dlr->routeTable().setAttribute("order", "deny", nullptr);
  dlr->routeTable().setAttribute("mca", "239.1.2.3", nullptr);
  dlr->routeTable().setAttribute("begin", "1/0/0", nullptr);
  dlr->routeTable().setAttribute("end", "1/0/255", nullptr);
  gateway->clearRequests();
  ASSERT_TRUE(dlr->downloadRouteTable(nullptr));
  int tableFrames = 0;
  for (const auto& h : received())
    if (h.key() == PROP_ROUTE_TABLE) ++tableFrames;
  EXPECT_EQ(tableFrames, 36);
  EXPECT_EQ(gateway->property(PROP_ROUTING_MULTICAST), (Bytes{239, 1, 2, 3}));

  auto upr = control();
  ASSERT_TRUE(upr->uploadRouteTable(nullptr));
  std::ostringstream report;
  upr->writeRouteReport(report);
  EXPECT_NE(report.str().find("<route_table order=\"deny\" mca=\"239.1.2.3\" >\n"
                              "<range begin=\"1/0/0\" end=\"1/0/255\" />\n</route_table>\n</gateway>\n"),
            std::string::npos)
      << report.str();
}

/// One document sent to the gateway: accepted with the bytes it leaves in a
/// property, or refused with nothing sent at all.
struct DocumentCase {
  const char* name;
  bool routeTable;        // dlr instead of set
  const char* port;       // the document's port
  const char* body;       // between the gateway element's tags
  bool accepted;
  PropertyKey property;   // accepted: the property to look at
  std::size_t offset;     // accepted: where the expected bytes start in it
  const char* expectHex;  // accepted: its bytes from `offset` on
  const char* refusal;    // refused: a text of the log line naming it
};

// A route table's bytes of one group address: its byte holds bit 7 - a % 8.
std::size_t routeByte(unsigned main, unsigned middle, unsigned sub) { return (main << 11 | middle << 8 | sub) / 8; }

TEST_F(SimTest, DocumentsTheRecordsCannotHoldAreRefusedAndTheRestStoredAsWritten) {
  const DocumentCase cases[] = {
      {"coordinates that fit", false, "3671",
       "<location><latitude>47.3</latitude><longitude>-8.5</longitude></location>", true, PROP_LOCATION, 0,
       "F8 FF 05 00 2F 00 03 00", nullptr},
      {"a whole coordinate", false, "3671", "<location><latitude>-12</latitude></location>", true, PROP_LOCATION, 4,
       "F4 FF 00 00", nullptr},
      {"a negative coordinate above -1", false, "3671", "<location><latitude>-0.5</latitude></location>", false, {}, 0,
       nullptr, "latitude \"-0.5\""},
      {"a fraction beyond 16 bits", false, "3671", "<location><longitude>47.37689</longitude></location>", false, {},
       0, nullptr, "longitude \"47.37689\""},
      {"a whole part beyond 16 bits", false, "3671", "<location><latitude>40000.1</latitude></location>", false, {}, 0,
       nullptr, "latitude \"40000.1\""},
      {"a label beyond ISO-8859-1", false, "3671",
       "<objects><object id=\"0\" type=\"1\" label=\"Stra\xC3\x9F" "e \xE2\x82\xAC Licht\" /></objects>", true,
       PROP_OBJECT_LABELS, 0, "53 74 72 61 DF 65 20 3F 20 4C 69 63 68 74 00 00 00 00 00 00", nullptr},
      {"a port beyond 65535", false, "70000", "", false, {}, 0, nullptr, "Invalid gateway address 192.168.1.10:70000"},
      {"port 0", false, "0", "", false, {}, 0, nullptr, "Invalid gateway address 192.168.1.10:0"},
      {"a route table with a port beyond 65535", true, "65536",
       "<route_table order=\"allow\"><single adr=\"1/0/1\" /></route_table>", false, {}, 0, nullptr,
       "Invalid gateway address 192.168.1.10:65536"},
      // 17/0/1 and 5/9/300 were taken modulo their fields: 1/0/1 and 5/1/44.
      {"route entries outside their fields", true, "3671",
       "<route_table order=\"allow\"><single adr=\"17/0/1\" /><single adr=\"5/9/300\" />"
       "<range begin=\"1/0/8\" end=\"1/8/9\" /><single adr=\"15/7/255\" /></route_table>",
       true, PROP_ROUTE_TABLE, routeByte(1, 0, 0), "00 00", "adr \"17/0/1\" is not a group address"},
  };
  for (const DocumentCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> logged;
    const int level = CEMILog::instance().level();
    CEMILog::instance().setLevel(LOG_DEBUG);
    CEMILog::instance().setSink([&](int, const std::string& line) { logged.push_back(line); });
    const std::string document = std::string("<gateway name=\"sim\" ip=\"192.168.1.10\" port=\"") + k.port + "\">" +
                                 k.body + "</gateway>";
    auto c = std::make_unique<CEMIControl>(options());
    std::istringstream in(document);
    std::ostringstream parseReply;
    ASSERT_EQ(CEMIXmlParser().parse(in, document.size(), *c, parseReply), CEMIXmlParser::Parsed) << parseReply.str();
    gateway->clearRequests();
    ASSERT_TRUE(gateway->setProperty(PROP_ROUTE_TABLE, Bytes(gateway->property(PROP_ROUTE_TABLE).size(), 0)));
    const bool ok = k.routeTable ? c->downloadRouteTable(nullptr) : c->download(nullptr);
    CEMILog::instance().setSink(nullptr);
    CEMILog::instance().setLevel(level);
    std::string log;
    for (const auto& line : logged) log += line + "\n";
    EXPECT_EQ(ok, k.accepted) << log;
    if (k.refusal != nullptr) {
      EXPECT_NE(log.find(k.refusal), std::string::npos) << log;
    }
    if (!k.accepted) {
      EXPECT_TRUE(gateway->requests().empty()) << "nothing is sent";
      continue;
    }
    const Bytes stored = gateway->property(k.property);
    const Bytes expected = qvtest::fromHex(k.expectHex);
    ASSERT_GE(stored.size(), k.offset + expected.size());
    EXPECT_EQ(Bytes(stored.begin() + static_cast<std::ptrdiff_t>(k.offset),
                    stored.begin() + static_cast<std::ptrdiff_t>(k.offset + expected.size())),
              expected);
    if (k.property == PROP_ROUTE_TABLE) {
      // Only 15/7/255 is listed: the bit of 0x7FFF, nothing else.
      Bytes only(stored.size(), 0);
      only.back() = 0x01;
      EXPECT_EQ(stored, only);
    }
  }
}

TEST_F(SimTest, ARequestLinePortBeyond65535NeverReachesTheServer) {
  for (const char* port : {"70000", "-1", "0"}) {
    auto c = std::make_unique<CEMIControl>(options());
    c->setConnection("sim", "192.168.1.10", port);
    gateway->clearRequests();
    std::ostringstream reply;
    EXPECT_FALSE(c->upload(&reply)) << port;
    EXPECT_EQ(reply.str(), "ERROR: cannot connect device.\n") << port;
    EXPECT_FALSE(c->uploadRouteTable(nullptr)) << port;
    EXPECT_FALSE(c->download(nullptr)) << port;
    EXPECT_TRUE(gateway->requests().empty()) << port;
  }
}

TEST_F(SimTest, FaultsGiveTheFailureRepliesAndTheServiceGoesOn) {
  struct Case {
    const char* name;
    sim::CSimFaults faults;
    bool viaUpload;
    const char* reply;
  };
  sim::CSimFaults never;
  never.open = sim::CSimFaults::Open::Never;
  sim::CSimFaults refuse;
  refuse.open = sim::CSimFaults::Open::Refuse;
  sim::CSimFaults ack;
  ack.ackResult = 5;
  sim::CSimFaults negative;
  negative.negative = true;
  negative.negativeProperty = PROP_SCHEDULES;
  negative.negativeCode = DEVICE_ERR_MEMORY;
  sim::CSimFaults drop;
  drop.dropAfter = 20;
  sim::CSimFaults silent;
  silent.silent = true;
  const Case cases[] = {
      {"never answers the open", never, true, "ERROR: cannot connect device.\n"},
      {"refuses the open", refuse, true, "ERROR: cannot connect device.\n"},
      {"acknowledges with an error", ack, true, "ERROR: cannot connect device.\n"},
      {"refuses the schedules", negative, false, "Cannot write schedules. Aborting...\n"},
      {"drops the connection mid-transfer", drop, true, ""},
      {"stays silent", silent, false, ""},
  };
  for (const Case& k : cases) {
    gateway->setFaults(k.faults);
    auto c = control(400);
    if (!k.viaUpload) {
      for (int i = 0; i < 3; ++i) c->addSchedule(std::make_unique<CEMISchedule>());
    }
    std::ostringstream reply;
    const bool ok = k.viaUpload ? c->upload(&reply) : c->download(&reply);
    EXPECT_FALSE(ok) << k.name;
    EXPECT_EQ(reply.str(), k.reply) << k.name;
  }
  // The gateway behaves again: the next request succeeds.
  gateway->setFaults(sim::CSimFaults{});
  auto c = control();
  EXPECT_TRUE(c->upload(nullptr));
}

TEST_F(SimTest, FirmwareBelowTheGateNeverTouchesTheNewerProperties) {
  ASSERT_TRUE(gateway->setProperty(PROP_FIRMWARE, Bytes{1, 1, 0, 5}));
  auto c = control();
  c->addCalendarEntry(std::make_unique<CEMICalendar>());
  c->info.periodCount = 1;
  gateway->clearRequests();
  ASSERT_TRUE(c->download(nullptr));
  ASSERT_TRUE(control()->upload(nullptr));
  for (const auto& h : received()) {
    const DevicePropertyInfo* p = findProperty(h.key());
    ASSERT_NE(p, nullptr) << h.objectType << "/" << int(h.propertyId);
    EXPECT_TRUE((FirmwareVersion{1, 1, 5} >= p->since)) << h.objectType << "/" << int(h.propertyId);
  }
}

std::size_t entries(const char* directory) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++n;
  return n;
}

TEST_F(SimTest, ServerDownFailsEveryOperationWithinItsTimeOutAndLeavesNothingBehind) {
  const std::uint16_t port = server->port();
  server->stop();
  // Threads kept for reuse are let go first: what counts is what the
  // operations leave running.
  auto& cache = threads::CThreadCache::instance();
  cache.endWaiting();
  ASSERT_TRUE(qvtest::eventually([&] { return cache.threads() == 0; }));
  const std::size_t files = entries("/proc/self/fd");
  const std::size_t threads = entries("/proc/self/task");
  ControlOptions o = options(200);
  o.serverPort = port;
  o.searchMs = 300;
  o.searchSettleMs = 50;
  CEMIControl c(o);
  c.setConnection("sim", "192.168.1.10", "3671");
  std::ostringstream reply;
  EXPECT_FALSE(c.upload(&reply));
  EXPECT_EQ(reply.str(), "ERROR: cannot connect device.\n");
  EXPECT_FALSE(c.download(nullptr));
  EXPECT_FALSE(c.uploadRouteTable(nullptr));
  c.search(nullptr);
  EXPECT_EQ(entries("/proc/self/fd"), files);
  cache.endWaiting();
  EXPECT_TRUE(qvtest::eventually([&] { return cache.threads() == 0 && entries("/proc/self/task") <= threads; }))
      << entries("/proc/self/task") << " threads, " << threads << " before";
}

}  // namespace
}  // namespace cemi
