// Requests of the front-end protocol served by the request handler with the
// controller against the simulated Zent server: the replies line by line.

#include <libxml/parser.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CEMIRequest.h"
#include "CSimServer.h"
#include "ServiceSettings.h"
#include "TestData.h"

namespace cemi {
namespace {

using namespace std::chrono_literals;
using qvtest::lines;

class FrontEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xmlInitParser(); }

  void SetUp() override {
    sim::CSimOptions options;
    options.searchTime = 1000ms;
    server = std::make_unique<sim::CSimServer>(options);
    ASSERT_TRUE(server->start()) << server->error();
    settings.serverIP = "127.0.0.1";
    settings.serverPort = server->port();
  }
  void TearDown() override { server->stop(); }

  /// Serves one request (line and document) and returns everything written back.
  std::string request(const std::string& line, const std::string& document = "") {
    std::stringstream stream;
    stream << document;
    const std::streampos end = stream.tellp();
    handleRequest(line, stream, settings);
    std::string all = stream.str();
    return all.substr(static_cast<std::size_t>(end));
  }
  static std::string set(const std::string& document) {
    return "QVXML:set:" + std::to_string(document.size());
  }

  std::unique_ptr<sim::CSimServer> server;
  ServiceSettings settings;
};

TEST_F(FrontEndTest, SearchAnswersTheReport) {
  EXPECT_EQ(request("QVXML:search"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateways>\n"
            "<gateway name=\"sim-gateway-1\" ip=\"192.168.1.10\" port=\"3671\" serial=\"00C510000001\"  />\n"
            "</gateways>\n");
}

TEST_F(FrontEndTest, SetOfTheReportOfAGetAndAgainAGet) {
  const std::string report = request("QVXML:get:sim:192.168.1.10:3671");
  ASSERT_EQ(report.rfind("<?xml", 0), 0u) << report;
  const std::string answer = request(set(report), report);
  ASSERT_EQ(answer.rfind("OK - Download time: ", 0), 0u) << answer;
  const std::string stamp = answer.substr(20, answer.size() - 21);
  const std::string again = request("QVXML:get:sim:192.168.1.10:3671");
  const auto a = lines(report);
  const auto b = lines(again);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].rfind("<gateway ", 0) == 0) {
      EXPECT_NE(b[i].find("stamp=\"" + stamp + "\""), std::string::npos) << b[i];
      continue;
    }
    EXPECT_EQ(a[i], b[i]) << "line " << i;
  }
}

TEST_F(FrontEndTest, SetBeyondALimitIsRefusedWithItsLine) {
  std::string document =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<gateway name=\"sim\" ip=\"192.168.1.10\" port=\"3671\">\n<scenes>\n";
  for (int i = 0; i < 201; ++i)
    document += "<scene id=\"" + std::to_string(i % 50) +
                "\"><part enabled=\"1\"><target>object:1</target><value>1</value></part></scene>\n";
  document += "</scenes>\n</gateway>\n";
  EXPECT_EQ(request(set(document), document),
            "ERROR: Scenes constraint violation. Download abort.\nERROR: DOWNLOAD FAILS\n");
  // Nothing but the marker was written.
  for (const auto& r : server->gateway("192.168.1.10", 3671)->requests())
    if (r.frame.size() > 4 && r.frame[0] == 0xF6) {
      EXPECT_EQ(r.frame[4], 52);
    }
}

TEST_F(FrontEndTest, PutAndPeekOfSchedulesAndTheRouteTable) {
  const std::string schedules =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<gateway name=\"sim\" ip=\"192.168.1.10\" port=\"3671\">\n<schedules>\n"
      "<schedule id=\"0\" period=\"0\" astro=\"0\" enabled=\"1\" postprocess=\"0\">\n"
      "<target>object:2</target>\n<time>07:30</time>\n<dow>1111100</dow>\n<value>1</value>\n</schedule>\n"
      "</schedules>\n</gateway>\n";
  const std::string put = request("QVXML:put:sim:192.168.1.10:3671:schedules:" + std::to_string(schedules.size()),
                                  schedules);
  ASSERT_EQ(put.rfind("<?xml", 0), 0u) << put;
  const std::string peek = request("QVXML:peek:sim:192.168.1.10:3671:schedules");
  EXPECT_EQ(peek, put);
  EXPECT_NE(peek.find("<schedule id=\"0\""), std::string::npos) << peek;
  EXPECT_EQ(request("QVXML:peek:sim:192.168.1.10:3671:scenes"), "ERROR: PROPERTY UPLOAD FAILS\n");

  const std::string route =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<gateway name=\"sim\" ip=\"192.168.1.10\" port=\"3671\">\n"
      "<route_table order=\"allow\" mca=\"224.0.23.12\">\n<single adr=\"1/2/3\" />\n</route_table>\n"
      "</gateway>\n";
  EXPECT_EQ(request("QVXML:dlr:" + std::to_string(route.size()), route), "OK - Route table download successful\n");
  const std::string upr = request("QVXML:upr:sim:192.168.1.10:3671");
  EXPECT_NE(upr.find("<route_table order=\"allow\" mca=\"224.0.23.12\" >\n<single adr=\"1/2/3\" />\n</route_table>\n"
                     "</gateway>\n"),
            std::string::npos)
      << upr;
}

TEST_F(FrontEndTest, UnknownGatewayAddressFailsWithoutTheServer) {
  EXPECT_EQ(request("QVXML:get:sim:192.168.1:3671"), "ERROR: cannot connect device.\nERROR: UPLOAD FAILS\n");
  EXPECT_EQ(request("QVXML:upr:sim:300.1.1.1:3671"), "ERROR: ROUTE TABLE UPLOAD FAILS\n");
}

}  // namespace
}  // namespace cemi
