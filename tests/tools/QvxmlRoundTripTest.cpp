// The everyday workflows end to end: qvxml against the real service
// (qveibnetipd) and the Zent server simulator (zentsim) keeping its gateway
// in a state file. Reading a gateway and writing the report back unchanged
// must leave every property byte as it was; the state file shows them all.
// Also: a Zent server that is not there, or goes away in the middle of a
// download, ends the operation at once with its failure line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "CEMIDeviceFamily.h"
#include "CSimGateway.h"
#include "CSimGatewayConfig.h"
#include "SimConfigFile.h"
#include "TestData.h"
#include "TestFiles.h"
#include "TestLoopback.h"
#include "TestProcess.h"
#include "TestWait.h"

using qvtest::ProcessResult;
using qvtest::readFile;
using namespace std::chrono_literals;

namespace {

/// A property store as the state file holds it: "object/pid" -> its bytes.
using Store = std::map<std::string, qvtest::Bytes>;

std::string keyText(cemi::PropertyKey key) {
  return std::to_string(key.objectType) + "/" + std::to_string(unsigned{key.pid});
}

Store parseState(const std::string& text) {
  Store store;
  for (const std::string& line : qvtest::lines(text)) {
    const auto equals = line.find(" =");
    if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
    store[line.substr(0, equals)] = qvtest::fromHex(line.substr(equals + 2));
  }
  return store;
}

/// The store without what a download renews (its time stamp and marker),
/// and with the object/var flag of a logic module input that names nothing
/// cleared: the only differences a write-back may make.
Store comparable(Store store) {
  store.erase(keyText(cemi::PROP_TIME_STAMP));
  store.erase(keyText(cemi::PROP_DOWNLOAD_MARKER));
  constexpr std::uint8_t kNone = 0xFF;
  constexpr std::size_t kFlags = 1, kFirstInput = 2, kInputs = 4;
  const std::size_t size = cemi::elementSizeOf(cemi::PROP_LOGIC_MODULES);
  auto it = store.find(keyText(cemi::PROP_LOGIC_MODULES));
  if (it != store.end()) {
    qvtest::Bytes& modules = it->second;
    for (std::size_t m = 0; m + size <= modules.size(); m += size)
      for (std::size_t i = 0; i < kInputs; ++i)
        if (modules[m + kFirstInput + i] == kNone) modules[m + kFlags] &= static_cast<std::uint8_t>(~(0x01u << i));
  }
  return store;
}

/// The properties whose bytes differ, with both versions, for a failure message.
std::string differences(const Store& before, const Store& after) {
  std::ostringstream out;
  for (const auto& [key, bytes] : before) {
    const auto it = after.find(key);
    if (it == after.end()) {
      out << key << " gone\n";
    } else if (it->second != bytes) {
      out << key << "\n  before " << qvtest::toHex(bytes) << "\n  after  " << qvtest::toHex(it->second) << "\n";
    }
  }
  for (const auto& [key, bytes] : after)
    if (before.count(key) == 0) out << key << " new\n";
  return out.str();
}

/// zentsim's built-in gateway as its state file would hold it before any write.
Store builtInSample(const qvtest::TempDir& dir) {
  sim::CSimGateway gateway(sim::makeDefaultGateway());
  std::string error;
  const std::string path = dir.file("sample.state");
  if (!sim::saveState(path, {&gateway}, error)) throw std::runtime_error(error);
  return parseState(readFile(path));
}

/// zentsim started with the arguments, on a free port that its start-up line names.
bool startSim(qvtest::ChildProcess& sim, std::vector<std::string> args, const std::string& log, std::uint16_t& port) {
  args.insert(args.begin(), {qvtest::binaryPath("zentsim"), "--listen", "127.0.0.1:0", "--search-time", "0.5"});
  if (!sim.start(args, log)) return false;
  const std::regex startup("listening on 127\\.0\\.0\\.1:([0-9]+)");
  port = 0;
  return qvtest::eventually(
      [&] {
        const std::string text = readFile(log);
        std::smatch match;
        if (!std::regex_search(text, match, startup)) return false;
        port = static_cast<std::uint16_t>(std::stoi(match[1]));
        return true;
      },
      15s);
}

/// The service, started through a link in `dir` so that its log file
/// (cemi.log) lands there, pointed at a Zent server port; true once it
/// accepts requests.
bool startService(qvtest::ChildProcess& service, const qvtest::TempDir& dir, std::uint16_t zentPort,
                  std::uint16_t& port) {
  const std::string link = dir.file("qveibnetipd");
  if (::access(link.c_str(), F_OK) != 0 && ::symlink(qvtest::binaryPath("qveibnetipd").c_str(), link.c_str()) != 0)
    return false;
  port = qvtest::unusedPort();
  if (!service.start({link, "cemiip=127.0.0.1:" + std::to_string(port), "czentip=127.0.0.1:" + std::to_string(zentPort),
                      "log=8"},
                     dir.file("console.txt")))
    return false;
  return qvtest::eventually([&] { return qvtest::acceptsConnections(port); }, 15s);
}

ProcessResult qvxmlAt(std::uint16_t servicePort, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {qvtest::binaryPath("qvxml"), "--server", "127.0.0.1:" + std::to_string(servicePort),
                                   "--timeout", "120"};
  argv.insert(argv.end(), args.begin(), args.end());
  return qvtest::runProcess(argv, {}, 180s);
}

const std::vector<std::string> kGateway = {"sim-gateway-1", "192.168.1.10", "3671"};

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    statePath_ = dir_.file("gateway.state");
    ASSERT_TRUE(startSim(sim_, {"--state", statePath_}, dir_.file("zentsim.log"), simPort_))
        << readFile(dir_.file("zentsim.log"));
    ASSERT_TRUE(startService(service_, dir_, simPort_, servicePort_))
        << readFile(dir_.file("cemi.log"));
  }

  ProcessResult qvxml(const std::vector<std::string>& args) { return qvxmlAt(servicePort_, args); }
  /// `command` with the built-in gateway's name, address and port, then `more`.
  ProcessResult onGateway(const std::string& command, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {command};
    args.insert(args.end(), kGateway.begin(), kGateway.end());
    args.insert(args.end(), more.begin(), more.end());
    return qvxml(args);
  }
  /// Runs a command that must succeed and returns what it printed.
  std::string ok(const std::vector<std::string>& args) {
    const ProcessResult r = qvxml(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.out << r.err << readFile(dir_.file("cemi.log"));
    return r.out;
  }
  /// The state file after the write that ended before this call.
  Store state() const { return parseState(readFile(statePath_)); }
  std::string save(const std::string& name, const std::string& text) const { return dir_.write(name, text); }

  qvtest::TempDir dir_{"qvxml-roundtrip"};
  std::string statePath_;
  std::uint16_t simPort_ = 0, servicePort_ = 0;
  qvtest::ChildProcess sim_, service_;
};

TEST_F(RoundTrip, GetThenSetOfTheBuiltInSampleKeepsEveryPropertyByte) {
  const Store sample = builtInSample(dir_);
  const ProcessResult get = onGateway("get");
  ASSERT_EQ(get.exitCode, 0) << get.err;
  const std::string report = save("a.xml", get.out);
  ASSERT_NE(ok({"set", report}).find("OK - Download time:"), std::string::npos);
  const Store written = state();
  ASSERT_FALSE(written.empty()) << "no state saved";
  EXPECT_EQ(comparable(written), comparable(sample)) << differences(comparable(sample), comparable(written));
  // The stamp was renewed and the marker is back at 0.
  EXPECT_NE(written.at(keyText(cemi::PROP_TIME_STAMP)), sample.at(keyText(cemi::PROP_TIME_STAMP)));
  EXPECT_EQ(written.at(keyText(cemi::PROP_DOWNLOAD_MARKER)), qvtest::Bytes{0});
  // The report now holds what the sample holds beyond the first day and half.
  EXPECT_NE(get.out.find("<day id=\"366\""), std::string::npos);
  EXPECT_NE(get.out.find("date=\"2026-12-24\""), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("<unit>"), std::string::npos);
}

TEST_F(RoundTrip, SetOfTheFullExampleThenGetAndSetOfItsReportKeepsEveryPropertyByte) {
  ok({"set", std::string(QV_SOURCE_DIR) + "/examples/gateway-full.xml"});
  const Store first = state();
  ASSERT_FALSE(first.empty());
  const std::string report = save("a.xml", ok({"get", kGateway[0], kGateway[1], kGateway[2]}));
  ok({"set", report});
  const Store second = state();
  EXPECT_EQ(comparable(second), comparable(first)) << differences(comparable(first), comparable(second));
}

TEST_F(RoundTrip, PeekThenPutOfSchedulesKeepsEveryPropertyByte) {
  // A download first, so that the state file holds the sample as written.
  ok({"set", save("a.xml", ok({"get", kGateway[0], kGateway[1], kGateway[2]}))});
  const Store before = state();
  const ProcessResult peek = onGateway("peek", {"schedules"});
  ASSERT_EQ(peek.exitCode, 0) << peek.err;
  // Object targets travel with their types: the category report has no objects.
  EXPECT_NE(peek.out.find("<target>combo:0:1</target>"), std::string::npos) << peek.out;
  const ProcessResult put = onGateway("put", {"schedules", save("peek.xml", peek.out)});
  ASSERT_EQ(put.exitCode, 0) << put.err;
  EXPECT_EQ(put.out, peek.out);
  const Store after = state();
  EXPECT_EQ(comparable(after), comparable(before)) << differences(comparable(before), comparable(after));
}

TEST_F(RoundTrip, UprThenDlrKeepsEveryPropertyByte) {
  ok({"set", save("a.xml", ok({"get", kGateway[0], kGateway[1], kGateway[2]}))});
  const Store before = state();
  const ProcessResult upr = onGateway("upr");
  ASSERT_EQ(upr.exitCode, 0) << upr.err;
  // The header names the device by its serial number.
  EXPECT_NE(upr.out.find("serial=\"00C510000001\""), std::string::npos) << upr.out;
  EXPECT_EQ(ok({"dlr", save("upr.xml", upr.out)}), "OK - Route table download successful\n");
  const Store after = state();
  EXPECT_EQ(comparable(after), comparable(before)) << differences(comparable(before), comparable(after));
}

// ---------------------------------------------------------------------------
// The Zent server not there, or gone in the middle.

using Clock = std::chrono::steady_clock;

TEST(ZentServerAbsent, OperationsFailAtOnceAndASearchEndsEmpty) {
  qvtest::TempDir dir("qvxml-nozent");
  qvtest::ChildProcess service;
  std::uint16_t servicePort = 0;
  // Nothing listens on the Zent server's port: every connect is refused.
  ASSERT_TRUE(startService(service, dir, qvtest::unusedPort(), servicePort))
      << readFile(dir.file("cemi.log"));
  struct Case {
    std::vector<std::string> args;
    const char* failureLine;
  };
  const std::string route = std::string(QV_SOURCE_DIR) + "/examples/route-table.xml";
  const std::string full = std::string(QV_SOURCE_DIR) + "/examples/gateway-full.xml";
  const Case cases[] = {
      {{"get", "sim-gateway-1", "192.168.1.10", "3671"}, "ERROR: cannot connect device.\n"},
      {{"set", full}, nullptr},
      {{"peek", "sim-gateway-1", "192.168.1.10", "3671", "schedules"}, nullptr},
      {{"upr", "sim-gateway-1", "192.168.1.10", "3671"}, nullptr},
      {{"dlr", route}, nullptr},
  };
  // Before, these took 20 s (get, peek, upr) or 40 s (set, dlr); refused
  // at once, they take well under a second. The bound leaves a wide margin.
  for (const Case& c : cases) {
    const auto start = Clock::now();
    const ProcessResult r = qvxmlAt(servicePort, c.args);
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << ": " << r.out << r.err;
    if (c.failureLine != nullptr) {
      EXPECT_NE(r.err.find(c.failureLine), std::string::npos) << c.args[0] << ": " << r.err;
    }
    EXPECT_LT(took, 8s) << c.args[0];
  }
  const auto start = Clock::now();
  const ProcessResult search = qvxmlAt(servicePort, {"search", "--xml"});
  EXPECT_LT(Clock::now() - start, 8s);
  EXPECT_EQ(search.exitCode, 0) << search.err;
  EXPECT_EQ(search.out, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateways>\n</gateways>\n");
  service.stop();
  const std::string log = readFile(dir.file("cemi.log"));
  EXPECT_NE(log.find("refused the connection"), std::string::npos) << log;
}

TEST(ZentServerLost, ASetFailsAtOnceWhenTheServerGoesAwayInTheMiddle) {
  qvtest::TempDir dir("qvxml-zentlost");
  // Slow answers, so that the download is surely still running when the
  // server is killed.
  const std::string config = dir.write("sim.ini", "[gateway]\nname = sim-gateway-1\nip = 192.168.1.10\n"
                                                  "content = sample\nfault-delay-ms = 100\n");
  qvtest::ChildProcess sim, service;
  std::uint16_t simPort = 0, servicePort = 0;
  ASSERT_TRUE(startSim(sim, {"--config", config}, dir.file("zentsim.log"), simPort)) << readFile(dir.file("zentsim.log"));
  ASSERT_TRUE(startService(service, dir, simPort, servicePort)) << readFile(dir.file("cemi.log"));

  ProcessResult result;
  Clock::time_point ended;
  std::thread client([&] {
    result = qvxmlAt(servicePort, {"set", std::string(QV_SOURCE_DIR) + "/examples/gateway-full.xml"});
    ended = Clock::now();
  });
  // The download is under way once the service has logged its start.
  const bool started = qvtest::fileGets(dir.file("cemi.log"), "Initiating property write", 15s);
  std::this_thread::sleep_for(300ms);
  const auto killed = Clock::now();
  sim.signal(SIGKILL);
  client.join();
  ASSERT_TRUE(started) << readFile(dir.file("cemi.log"));
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("ERROR"), std::string::npos) << result.err;
  // Two 20 s time-outs before; the loss is noticed at once (2 s by design).
  EXPECT_LT(ended - killed, 8s);
  service.stop();
  EXPECT_NE(readFile(dir.file("cemi.log")).find("dropped the connection"), std::string::npos)
      << readFile(dir.file("cemi.log"));
}

}  // namespace
