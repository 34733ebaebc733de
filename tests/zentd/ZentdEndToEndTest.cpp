// The whole chain on loopback: qvxml -> qveibnetipd -> zentd -> zentsim's
// virtual gateways on KNXnet/IP (127.0.0.N, free ports), beside a second
// service that reaches the same gateways through zentsim's own Zent port.
// zentd runs with --only-loopback and searches on lo and by unicast. Every
// process is started by the fixture and stopped when the suite ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "CEMIDeviceFamily.h"
#include "TestFiles.h"
#include "TestLoopback.h"
#include "TestProcess.h"
#include "TestWait.h"

namespace {

using namespace std::chrono_literals;
using qvtest::ProcessResult;
using qvtest::readFile;

// A UDP port free on `ip` now (bound, then released).
std::uint16_t freeUdpPort(const std::string& ip) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  socklen_t n = sizeof a;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// The port a program's start-up line names ("... listening on 127.0.0.1:PORT").
std::uint16_t listeningPort(const std::string& log, const std::string& program) {
  std::smatch m;
  const std::regex line(program + " listening on 127\\.0\\.0\\.1:([0-9]+)");
  if (!std::regex_search(log, m, line)) return 0;
  return static_cast<std::uint16_t>(std::stoi(m[1]));
}

struct Gateway {
  std::string name, ip;
  std::uint16_t port = 0;
  std::string faults;  // configuration lines
};

// The KNXnet/IP fault switches, one gateway each (counts per connection).
const std::vector<std::pair<std::string, std::string>> kFaulty = {
    {"lose-ack", "knxip-lose-ack = 3"},
    {"lose-answer", "knxip-lose-answer = 3"},
    {"repeat-answer", "knxip-repeat-answer = 3"},
    {"wrong-counter", "knxip-wrong-counter = 3"},
    {"answer-delay", "knxip-answer-delay-ms = 50"},
    {"disconnect", "knxip-disconnect-after = 5"},
    {"silent-connect", "knxip-silent-on-connect = yes"},
    {"silent-after", "knxip-silent-after-connect = yes"},
};

class ZentdEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = std::make_unique<qvtest::TempDir>("zentd-e2e");
    gateways_.push_back(Gateway{"Office", "127.0.0.2", freeUdpPort("127.0.0.2"), ""});
    for (std::size_t i = 0; i < kFaulty.size(); ++i) {
      const std::string ip = "127.0.0." + std::to_string(10 + i);
      gateways_.push_back(Gateway{kFaulty[i].first, ip, freeUdpPort(ip), kFaulty[i].second});
    }
    std::string config, unicast;
    for (const Gateway& g : gateways_) {
      ASSERT_NE(g.port, 0);
      config += "[gateway]\nname = " + g.name + "\nip = " + g.ip + "\nport = " + std::to_string(g.port) + "\n" +
                g.faults + "\n";
      unicast += (unicast.empty() ? "" : ",") + g.ip + ":" + std::to_string(g.port);
    }
    files_->write("zentsim.ini", config);

    sim_ = std::make_unique<qvtest::ChildProcess>();
    ASSERT_TRUE(sim_->start({qvtest::binaryPath("zentsim"), "--listen", "127.0.0.1:0", "--config",
                             files_->file("zentsim.ini"), "--state", files_->file("state"), "--knxip", "-v"},
                            files_->file("zentsim.log")));
    ASSERT_TRUE(qvtest::eventually([] { return listeningPort(readFile(files_->file("zentsim.log")), "zentsim") != 0; },
                                   15s))
        << readFile(files_->file("zentsim.log"));
    const std::uint16_t simPort = listeningPort(readFile(files_->file("zentsim.log")), "zentsim");

    zentd_ = std::make_unique<qvtest::ChildProcess>();
    ASSERT_TRUE(zentd_->start({qvtest::binaryPath("zentd"), "--listen", "127.0.0.1:0", "--only-loopback", "--interface",
                               "lo", "--search-unicast", unicast, "--search-time", "1", "--heartbeat", "1", "--allow",
                               "127.0.0.0/8"},
                              files_->file("zentd.log")));
    ASSERT_TRUE(qvtest::eventually([] { return listeningPort(readFile(files_->file("zentd.log")), "zentd") != 0; }, 15s))
        << readFile(files_->file("zentd.log"));
    const std::uint16_t zentdPort = listeningPort(readFile(files_->file("zentd.log")), "zentd");

    viaZentd_ = startService(zentdPort, "service-zentd.log", serviceViaZentd_);
    viaZentsim_ = startService(simPort, "service-zentsim.log", serviceViaZentsim_);
  }

  static std::uint16_t startService(std::uint16_t zentPort, const std::string& log,
                                    std::unique_ptr<qvtest::ChildProcess>& process) {
    const std::uint16_t port = qvtest::unusedPort();
    process = std::make_unique<qvtest::ChildProcess>();
    EXPECT_TRUE(process->start({qvtest::binaryPath("qveibnetipd"), "cemiip=127.0.0.1:" + std::to_string(port),
                                "czentip=127.0.0.1:" + std::to_string(zentPort), "log=2"},
                               files_->file(log)));
    EXPECT_TRUE(qvtest::eventually([port] { return qvtest::acceptsConnections(port); }, 15s));
    return port;
  }

  static void TearDownTestSuite() {
    serviceViaZentd_.reset();
    serviceViaZentsim_.reset();
    zentd_.reset();
    sim_.reset();
    files_.reset();
  }

  static ProcessResult qvxml(std::uint16_t service, std::vector<std::string> args) {
    std::vector<std::string> argv = {qvtest::binaryPath("qvxml"), "--server", "127.0.0.1:" + std::to_string(service),
                                     "--timeout", "150"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qvtest::runProcess(argv, {}, std::chrono::seconds(180));
  }

  // An example document addressed to gateway `g`.
  static std::string document(const std::string& example, const Gateway& g) {
    std::string text = readFile(std::string(QV_SOURCE_DIR) + "/examples/" + example);
    text = std::regex_replace(text, std::regex("<gateway name=\"[^\"]*\" ip=\"[^\"]*\" port=\"[^\"]*\""),
                              "<gateway name=\"" + g.name + "\" ip=\"" + g.ip + "\" port=\"" + std::to_string(g.port) + "\"");
    return files_->write(g.name + "-" + example, text);
  }

  static std::vector<std::string> address(const Gateway& g) { return {g.name, g.ip, std::to_string(g.port)}; }

  // KNXnet/IP channels zentsim opened and closed for the gateway at `g` (from its -v log).
  static std::pair<int, int> channels(const Gateway& g) {
    const std::string log = readFile(files_->file("zentsim.log"));
    const std::string prefix = "\"" + g.name + "\" KNXnet/IP channel ";
    int opened = 0, closed = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(prefix) == std::string::npos) continue;
      if (line.ends_with(" opened")) ++opened;
      if (line.ends_with(" closed")) ++closed;
    }
    return {opened, closed};
  }

  static std::unique_ptr<qvtest::TempDir> files_;
  static std::vector<Gateway> gateways_;
  static std::unique_ptr<qvtest::ChildProcess> sim_, zentd_, serviceViaZentd_, serviceViaZentsim_;
  static std::uint16_t viaZentd_, viaZentsim_;
};

std::unique_ptr<qvtest::TempDir> ZentdEndToEnd::files_;
std::vector<Gateway> ZentdEndToEnd::gateways_;
std::unique_ptr<qvtest::ChildProcess> ZentdEndToEnd::sim_, ZentdEndToEnd::zentd_, ZentdEndToEnd::serviceViaZentd_,
    ZentdEndToEnd::serviceViaZentsim_;
std::uint16_t ZentdEndToEnd::viaZentd_ = 0, ZentdEndToEnd::viaZentsim_ = 0;

/// A report without what tells one gateway from another: its gateway element
/// (name, address, serial, stamp) and its own IP, MAC and KNX addresses.
std::string body(const std::string& report) {
  const std::size_t first = report.find("<gateway");
  const std::size_t end = first == std::string::npos ? std::string::npos : report.find('\n', first);
  const std::string rest = end == std::string::npos ? report : report.substr(end + 1);
  return std::regex_replace(rest, std::regex("<(ipadr|mac|knxadr)>[^<]*</(ipadr|mac|knxadr)>\n"), "");
}

TEST_F(ZentdEndToEnd, SearchListsTheGatewaysOnKnxip) {
  ProcessResult r = qvxml(viaZentd_, {"search", "--xml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const Gateway& g : gateways_) {
    const std::string entry = "name=\"" + g.name + "\" ip=\"" + g.ip + "\" port=\"" + std::to_string(g.port) + "\"";
    EXPECT_NE(r.out.find(entry), std::string::npos) << entry << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("name=\"Office\" ip=\"127.0.0.2\" port=\"" + std::to_string(gateways_[0].port) +
                       "\" serial=\"00C510000001\""),
            std::string::npos)
      << r.out;
}

TEST_F(ZentdEndToEnd, EveryCommandGivesTheReportsAndDeviceStateOfZentsimAlone) {
  const Gateway& g = gateways_[0];
  ProcessResult set = qvxml(viaZentd_, {"set", document("gateway-full.xml", g)});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_TRUE(std::regex_match(set.out, std::regex("OK - Download time: [0-9-]{10} [0-9:]{8}\n"))) << set.out;

  std::vector<std::string> get = {"get"};
  for (const std::string& a : address(g)) get.push_back(a);
  ProcessResult viaZentd = qvxml(viaZentd_, get);
  ProcessResult alone = qvxml(viaZentsim_, get);
  ASSERT_EQ(viaZentd.exitCode, 0) << viaZentd.err;
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_EQ(viaZentd.out, alone.out) << "the device written through zentd reads the same both ways";
  EXPECT_NE(viaZentd.out.find("<period id=\"1\" label=\"Holiday\" />"), std::string::npos) << viaZentd.out;

  std::vector<std::string> put = {"put"};
  for (const std::string& a : address(g)) put.push_back(a);
  put.insert(put.end(), {"schedules", document("schedules.xml", g)});
  ProcessResult written = qvxml(viaZentd_, put);
  ASSERT_EQ(written.exitCode, 0) << written.err;
  std::vector<std::string> peek = {"peek"};
  for (const std::string& a : address(g)) peek.push_back(a);
  peek.push_back("schedules");
  ProcessResult peekZentd = qvxml(viaZentd_, peek);
  ProcessResult peekAlone = qvxml(viaZentsim_, peek);
  ASSERT_EQ(peekZentd.exitCode, 0) << peekZentd.err;
  EXPECT_EQ(peekZentd.out, written.out);
  EXPECT_EQ(peekAlone.out, written.out);

  ProcessResult dlr = qvxml(viaZentd_, {"dlr", document("route-table.xml", g)});
  ASSERT_EQ(dlr.exitCode, 0) << dlr.err;
  EXPECT_EQ(dlr.out, "OK - Route table download successful\n");
  std::vector<std::string> upr = {"upr"};
  for (const std::string& a : address(g)) upr.push_back(a);
  ProcessResult uprZentd = qvxml(viaZentd_, upr);
  ProcessResult uprAlone = qvxml(viaZentsim_, upr);
  ASSERT_EQ(uprZentd.exitCode, 0) << uprZentd.err;
  EXPECT_EQ(uprZentd.out, uprAlone.out);
  EXPECT_NE(uprZentd.out.find("<route_table"), std::string::npos) << uprZentd.out;

  EXPECT_TRUE(qvtest::eventually([&] { return channels(g).first == channels(g).second; }, 15s))
      << channels(g).first << " opened, " << channels(g).second << " closed";
  EXPECT_GE(channels(g).first, 6) << "one KNXnet/IP connection per request through zentd";
}

// Each KNXnet/IP fault switch: the download ends with its failure line or
// with the whole configuration on the device; the marker ends at 0 and no
// KNXnet/IP connection stays open.
TEST_F(ZentdEndToEnd, EveryKnxipFaultEndsInTheFailureLineOrACompleteDevice) {
  const Gateway& reference = gateways_[0];
  std::vector<std::string> get = {"get"};
  for (const std::string& a : address(reference)) get.push_back(a);
  ASSERT_EQ(qvxml(viaZentd_, {"set", document("gateway-full.xml", reference)}).exitCode, 0);
  const ProcessResult expected = qvxml(viaZentsim_, get);
  ASSERT_EQ(expected.exitCode, 0) << expected.err;

  std::vector<std::future<ProcessResult>> sets;
  for (std::size_t i = 1; i < gateways_.size(); ++i) {
    const std::string doc = document("gateway-full.xml", gateways_[i]);
    sets.push_back(std::async(std::launch::async, [doc] { return qvxml(viaZentd_, {"set", doc}); }));
  }
  for (std::size_t i = 1; i < gateways_.size(); ++i) {
    const Gateway& g = gateways_[i];
    SCOPED_TRACE(g.name);
    const ProcessResult r = sets[i - 1].get();
    if (r.exitCode == 0) {
      EXPECT_TRUE(r.out.starts_with("OK - Download time: ")) << r.out;
      std::vector<std::string> readBack = {"get"};
      for (const std::string& a : address(g)) readBack.push_back(a);
      const ProcessResult after = qvxml(viaZentsim_, readBack);
      EXPECT_TRUE(body(after.out) == body(expected.out)) << "a success leaves the device complete:\n" << after.out;
    } else {
      EXPECT_NE(r.err.find("ERROR: DOWNLOAD FAILS\n"), std::string::npos) << r.out << r.err;
    }
    EXPECT_TRUE(qvtest::eventually([&] { return channels(g).first == channels(g).second; }, 20s))
        << channels(g).first << " opened, " << channels(g).second << " closed";
  }
  // The markers as zentsim keeps them: its state file, written when it stops.
  serviceViaZentd_.reset();
  serviceViaZentsim_.reset();
  zentd_.reset();
  sim_->signal(SIGTERM);
  ASSERT_EQ(sim_->waitExit(15s), 0);
  const std::string state = readFile(files_->file("state"));
  char key[32];
  std::snprintf(key, sizeof key, "%u/%u = ", unsigned{cemi::PROP_DOWNLOAD_MARKER.objectType},
                unsigned{cemi::PROP_DOWNLOAD_MARKER.pid});
  for (const Gateway& g : gateways_) {
    const std::size_t section = state.find("[gateway " + g.ip + ":" + std::to_string(g.port) + "]");
    ASSERT_NE(section, std::string::npos) << g.name << "\n" << state;
    const std::size_t marker = state.find(key, section);
    ASSERT_NE(marker, std::string::npos) << g.name;
    EXPECT_EQ(state.substr(marker + std::strlen(key), 2), "00") << g.name << ": the download marker is back at 0";
  }
}

// tshark on lo while this process's chain runs a search, a set of the full
// configuration to a plain gateway and to the gateways that lose an ACK or
// send a wrong counter, and a get: no frame with an error, a warning or a
// malformed structure; on every connection zentd's requests count 0, 1,
// 2, ... (a repeat keeps its counter), and the gateways acknowledge with
// status 0. A slow get meanwhile shows the heartbeat: zentd checks its
// connection every second and the gateway answers with status 0.
TEST_F(ZentdEndToEnd, TsharkFindsEveryFrameWellFormedAndTheCountersInOrder) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0 || ::geteuid() != 0)
    GTEST_SKIP() << "tshark is not installed or cannot capture here";
  std::string filter;
  for (const Gateway& g : gateways_) filter += (filter.empty() ? "udp port " : " or udp port ") + std::to_string(g.port);
  qvtest::ChildProcess capture;
  ASSERT_TRUE(capture.start({"/usr/bin/tshark", "-i", "lo", "-f", filter, "-w", files_->file("lo.pcap")},
                            files_->file("tshark.log")));
  ASSERT_TRUE(qvtest::fileGets(files_->file("tshark.log"), "Capturing", 15s)) << readFile(files_->file("tshark.log"));
  ASSERT_EQ(qvxml(viaZentd_, {"search"}).exitCode, 0);
  std::vector<std::future<ProcessResult>> sets;
  for (const Gateway& g : gateways_) {
    if (g.name != "Office" && g.name != "lose-ack" && g.name != "wrong-counter") continue;
    const std::string doc = document("gateway-full.xml", g);
    sets.push_back(std::async(std::launch::async, [doc] { return qvxml(viaZentd_, {"set", doc}); }));
  }
  // A get from the gateway that answers after 50 ms keeps its connection
  // open for seconds: zentd checks it every second meanwhile.
  const Gateway& slow = *std::find_if(gateways_.begin(), gateways_.end(),
                                      [](const Gateway& g) { return g.name == "answer-delay"; });
  std::vector<std::string> slowGet = {"get"};
  for (const std::string& a : address(slow)) slowGet.push_back(a);
  auto slowAnswer = std::async(std::launch::async, [slowGet] { return qvxml(viaZentd_, slowGet); });
  for (auto& set : sets) (void)set.get();
  std::vector<std::string> get = {"get"};
  for (const std::string& a : address(gateways_[0])) get.push_back(a);
  EXPECT_EQ(qvxml(viaZentd_, get).exitCode, 0);
  EXPECT_EQ(slowAnswer.get().exitCode, 0);

  serviceViaZentd_.reset();
  zentd_.reset();
  std::this_thread::sleep_for(1s);  // the last frames reach the capture file
  capture.signal(SIGINT);
  ASSERT_GE(capture.waitExit(15s), 0);
  std::string decode;
  for (const Gateway& g : gateways_) decode += " -d udp.port==" + std::to_string(g.port) + ",kip";
  auto tshark = [&](const std::string& args) {
    const ProcessResult r = qvtest::runProcess(
        {"/bin/sh", "-c", "tshark -r " + files_->file("lo.pcap") + decode + " " + args + " 2>/dev/null"});
    return r.out;
  };
  EXPECT_EQ(tshark("-Y 'knxip.error || knxip.warning || _ws.malformed'"), "");
  const std::string rows =
      tshark("-Y 'knxip.service == 0x0310 || knxip.service == 0x0311' -T fields -E separator=' ' -e ip.src -e "
             "udp.srcport -e ip.dst -e udp.dstport -e knxip.service -e knxip.channel -e knxip.seqctr -e knxip.status");
  // Per (zentd's socket, gateway, channel): the last request's counter.
  std::map<std::string, int> lastRequest;
  std::size_t requests = 0, acks = 0;
  std::istringstream lines(rows);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string src, srcPort, dst, dstPort, service, channel, seq, status;
    f >> src >> srcPort >> dst >> dstPort >> service >> channel >> seq >> status;
    const bool fromGateway = std::any_of(gateways_.begin(), gateways_.end(), [&](const Gateway& g) {
      return g.ip == src && std::to_string(g.port) == srcPort;
    });
    if (fromGateway) {
      if (service == "0x0311") {
        EXPECT_EQ(status, "0x00") << line;
        ++acks;
      }
      continue;
    }
    if (service != "0x0310") continue;  // zentd's ACKs of the gateways' answers
    ++requests;
    const std::string key = src + ":" + srcPort + ">" + dst + ":" + dstPort + "#" + channel;
    const int counter = std::stoi(seq);
    auto it = lastRequest.find(key);
    if (it != lastRequest.end()) {
      EXPECT_TRUE(counter == it->second || counter == (it->second + 1) % 256) << line;
    } else {
      EXPECT_EQ(counter, 0) << "a connection's first request counts 0: " << line;
    }
    lastRequest[key] = counter;
  }
  EXPECT_GT(requests, 100u) << rows.substr(0, 2000);
  EXPECT_GT(acks, 100u);
  EXPECT_GE(lastRequest.size(), 4u) << "a connection per request through zentd";

  // Heartbeats: zentd's CONNECTIONSTATE_REQUESTs to the slow gateway, each
  // answered with status 0 on the same channel.
  const std::string beats =
      tshark("-Y 'knxip.service == 0x0207 || knxip.service == 0x0208' -T fields -E separator=' ' -e ip.src -e "
             "ip.dst -e knxip.service -e knxip.channel -e knxip.status");
  std::map<std::string, int> asked, answered;  // by channel
  std::istringstream beatLines(beats);
  for (std::string line; std::getline(beatLines, line);) {
    std::istringstream f(line);
    std::string src, dst, service, channel, status;
    f >> src >> dst >> service >> channel >> status;
    if (service == "0x0207" && dst == slow.ip) ++asked[channel];
    if (service == "0x0208" && src == slow.ip) {
      EXPECT_EQ(status, "0x00") << line;
      ++answered[channel];
    }
  }
  int slowBeats = 0;
  for (const auto& [channel, n] : asked) {
    slowBeats = std::max(slowBeats, n);
    EXPECT_GE(answered[channel], n - 1) << "channel " << channel << ": every check but the last is answered";
  }
  EXPECT_GE(slowBeats, 2) << "a check a second while a get of several seconds runs:\n" << beats;
}

}  // namespace
