// qvxml against the real service (qveibnetipd) and the Zent server
// simulator (zentsim) with its built-in gateway, all on loopback ports
// chosen at run time. Both processes are started by the fixture and stopped
// when the suite ends.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "TestFiles.h"
#include "TestLoopback.h"
#include "TestProcess.h"
#include "TestWait.h"

using qvtest::ProcessResult;
using qvtest::readFile;

namespace {

class QvxmlEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = std::make_unique<qvtest::TempDir>("qvxml-e2e");
    dir_ = files_->path();

    // zentsim on a free port; its start-up line names the port.
    const std::string simLog = dir_ + "/zentsim.log";
    sim_ = std::make_unique<qvtest::ChildProcess>();
    ASSERT_TRUE(sim_->start({qvtest::binaryPath("zentsim"), "--listen", "127.0.0.1:0", "--search-time", "0.5"}, simLog));
    const std::regex startup("listening on 127\\.0\\.0\\.1:([0-9]+)");
    qvtest::eventually(
        [&] {
          const std::string log = readFile(simLog);
          std::smatch match;
          if (!std::regex_search(log, match, startup)) return false;
          simPort_ = static_cast<std::uint16_t>(std::stoi(match[1]));
          return true;
        },
        std::chrono::seconds(15));
    ASSERT_NE(simPort_, 0) << readFile(simLog);

    // The service, pointed at zentsim. Its log file lands beside the binary.
    servicePort_ = qvtest::unusedPort();
    service_ = std::make_unique<qvtest::ChildProcess>();
    ASSERT_TRUE(service_->start({qvtest::binaryPath("qveibnetipd"), "cemiip=127.0.0.1:" + std::to_string(servicePort_),
                                 "czentip=127.0.0.1:" + std::to_string(simPort_), "log=2"},
                                dir_ + "/service.log"));
    ASSERT_TRUE(qvtest::eventually([] { return qvtest::acceptsConnections(servicePort_); }, std::chrono::seconds(15)))
        << readFile(dir_ + "/service.log");
  }

  static void TearDownTestSuite() {
    service_.reset();
    sim_.reset();
    files_.reset();
  }

  static ProcessResult qvxml(std::vector<std::string> args) {
    std::vector<std::string> argv = {qvtest::binaryPath("qvxml"), "--server",
                                     "127.0.0.1:" + std::to_string(servicePort_), "--timeout", "120"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qvtest::runProcess(argv, {}, std::chrono::seconds(180));
  }

  static std::unique_ptr<qvtest::TempDir> files_;
  static std::string dir_;
  static std::uint16_t simPort_;
  static std::uint16_t servicePort_;
  static std::unique_ptr<qvtest::ChildProcess> sim_;
  static std::unique_ptr<qvtest::ChildProcess> service_;
};

std::unique_ptr<qvtest::TempDir> QvxmlEndToEnd::files_;
std::string QvxmlEndToEnd::dir_;
std::uint16_t QvxmlEndToEnd::simPort_ = 0;
std::uint16_t QvxmlEndToEnd::servicePort_ = 0;
std::unique_ptr<qvtest::ChildProcess> QvxmlEndToEnd::sim_;
std::unique_ptr<qvtest::ChildProcess> QvxmlEndToEnd::service_;

TEST_F(QvxmlEndToEnd, SearchFindsTheSimulatedGateway) {
  ProcessResult xml = qvxml({"search", "--xml"});
  EXPECT_EQ(xml.exitCode, 0) << xml.err;
  EXPECT_EQ(xml.out,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<gateways>\n"
            "<gateway name=\"sim-gateway-1\" ip=\"192.168.1.10\" port=\"3671\" serial=\"00C510000001\"  />\n"
            "</gateways>\n");
  ProcessResult table = qvxml({"search"});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out,
            "NAME           IP            PORT  SERIAL\n"
            "sim-gateway-1  192.168.1.10  3671  00C510000001\n");
}

/// The report without its time stamp attribute, which every download renews.
std::string withoutStamp(const std::string& report) {
  return std::regex_replace(report, std::regex(" stamp=\"[^\"]*\""), "");
}

TEST_F(QvxmlEndToEnd, GetThenSetUnchangedRoundTrip) {
  const std::string first = dir_ + "/get1.xml";
  const std::string second = dir_ + "/get2.xml";
  const std::vector<std::string> gateway = {"sim-gateway-1", "192.168.1.10", "3671"};
  auto get = [&](const std::string& file) {
    std::vector<std::string> args = {"get"};
    args.insert(args.end(), gateway.begin(), gateway.end());
    args.insert(args.end(), {"-o", file});
    return qvxml(args);
  };
  ProcessResult r = get(first);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string report = readFile(first);
  EXPECT_EQ(report.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateway name=\"sim-gateway-1\"", 0), 0u)
      << report;

  r = qvxml({"set", first});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("OK - Download time: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\n")))
      << r.out;

  r = get(second);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(withoutStamp(readFile(second)), withoutStamp(report));
}

TEST_F(QvxmlEndToEnd, ExampleDocumentsWriteWhatTheyDescribe) {
  const std::string examples = std::string(QV_SOURCE_DIR) + "/examples/";
  ProcessResult r = qvxml({"set", examples + "gateway-full.xml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = qvxml({"get", "sim-gateway-1", "192.168.1.10", "3671"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* line : {"<period id=\"1\" label=\"Holiday\" />", "<day id=\"1\" sunrise=\"08:12\" sunset=\"16:46\" />",
                           "<time>R-00:30</time>", "<target>var:1</target>", "<store>var:3</store>",
                           "<inputs A=\"object:0\" B=\"var:1\" C=\"\" D=\"\" />", "<calperiod id=\"0\" date=\"2026-12-24\" target=\"period:1\""}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }

  ProcessResult put = qvxml({"put", "sim-gateway-1", "192.168.1.10", "3671", "schedules", examples + "schedules.xml"});
  ASSERT_EQ(put.exitCode, 0) << put.err;
  // The category report has no objects: object targets carry their types.
  EXPECT_NE(put.out.find("<target>combo:4:8</target>\n<time>21:30</time>\n<dow>1111111</dow>\n<value>18.50</value>"),
            std::string::npos)
      << put.out;
  ProcessResult peek = qvxml({"peek", "sim-gateway-1", "192.168.1.10", "3671", "schedules"});
  ASSERT_EQ(peek.exitCode, 0) << peek.err;
  EXPECT_EQ(peek.out, put.out);  // what was written is what is read back

  r = qvxml({"dlr", examples + "route-table.xml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "OK - Route table download successful\n");
  r = qvxml({"upr", "sim-gateway-1", "192.168.1.10", "3671"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string document = readFile(examples + "route-table.xml");
  std::string expected;  // the example's route table lines, without indentation
  std::istringstream lines(document.substr(document.find("<route_table")));
  for (std::string line; std::getline(lines, line) && line.find("</gateway>") == std::string::npos;) {
    expected += line.substr(line.find_first_not_of(' ')) + "\n";
  }
  expected.replace(expected.find("\">"), 2, "\" >");  // the report's start tag
  EXPECT_NE(r.out.find(expected + "</gateway>\n"), std::string::npos) << expected << "\n---\n" << r.out;
}

TEST_F(QvxmlEndToEnd, GetAndUprWithoutPortUseTheGatewayDefault) {
  for (const char* command : {"get", "upr"}) {
    ProcessResult withPort = qvxml({command, "sim-gateway-1", "192.168.1.10", "3671"});
    ProcessResult without = qvxml({command, "sim-gateway-1", "192.168.1.10"});
    EXPECT_EQ(withPort.exitCode, 0) << withPort.err;
    EXPECT_EQ(without.exitCode, 0) << without.err;
    EXPECT_EQ(without.out, withPort.out);
  }
}

TEST_F(QvxmlEndToEnd, ErrorExits) {
  // An error line from the service: no category but schedules can be read.
  ProcessResult r = qvxml({"peek", "sim-gateway-1", "192.168.1.10", "3671", "events"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: PROPERTY UPLOAD FAILS\nqvxml: peek failed: the service answered with an error\n");

  // A malformed document never reaches the service.
  const std::string bad = dir_ + "/bad.xml";
  std::ofstream(bad) << "<gateway name=\"sim-gateway-1\" ip=\"192.168.1.10\" port=\"3671\">\n<objects>\n</gateway>\n";
  r = qvxml({"set", bad});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(bad + ":3:11: error: Opening and ending tag mismatch"), std::string::npos) << r.err;

  // The service down.
  r = qvtest::runProcess(
      {qvtest::binaryPath("qvxml"), "--server", "127.0.0.1:" + std::to_string(qvtest::unusedPort()), "search"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot reach the service"), std::string::npos) << r.err;
}

}  // namespace
