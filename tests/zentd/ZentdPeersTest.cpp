// zentd and zentsim --knxip against independent KNXnet/IP peers, each test
// inside a private network namespace (scripts/netns-run.sh), where
// 224.0.23.12 is routed over lo and port 3671 is free.
//
// knxd, a real KNXnet/IP server, with tshark capturing lo: a search
// through qveibnetipd and zentd finds knxd's device by multicast with the
// name and address of its configuration; a get of it fails cleanly with the
// upload failure line (knxd refuses the properties), and knxd sees a
// CONNECT, acknowledged requests and a DISCONNECT: it knows no channel
// afterwards. tshark finds no error or malformed frame among zentd's. The
// test re-runs itself inside the namespace; it skips when knxd or a
// namespace is not available.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "CKnxipBackend.h"
#include "CZentServer.h"
#include "KnxipText.h"
#include "SimTestUtil.h"
#include "PeerTestUtil.h"
#include "TestFiles.h"
#include "TestLoopback.h"
#include "TestProcess.h"
#include "TestWait.h"

namespace {

using namespace std::chrono_literals;
using namespace knxip;
using knxiptest::CUdpSocket;

// Runs inside the namespace.
void againstKnxd() {
  qvtest::TempDir dir("zentd-knxd");
  const std::string capture = dir.file("lo.pcap");
  qvtest::ChildProcess tshark;
  const bool capturing = knxiptest::haveTool("tshark") &&
                         tshark.start({"/usr/bin/tshark", "-i", "lo", "-f", "udp port 3671", "-w", capture},
                                      dir.file("tshark.log"));
  qvtest::ChildProcess knxd;
  ASSERT_TRUE(knxd.start({"/usr/bin/knxd", dir.write("knxd.ini", knxiptest::kKnxdIni)}, dir.file("knxd.log")));
  // knxd listens once it answers a unicast search (at most 10 s).
  CUdpSocket probe;
  Bytes search;
  CWriter w(search);
  ASSERT_EQ(writeSearchRequest(w, SearchRequest{Hpai{HP_IPV4_UDP, probe.local()}}), 0);
  bool up = false;
  for (int i = 0; i < 40 && !up; ++i) {
    probe.send(Datagram{Endpoint{0x7F000001, KNXIP_PORT}, search});
    up = probe.receive(Millis(250)).has_value();
  }
  ASSERT_TRUE(up) << qvtest::readFile(dir.file("knxd.log"));
  if (capturing) {
    ASSERT_TRUE(qvtest::fileGets(dir.file("tshark.log"), "Capturing", 15s)) << qvtest::readFile(dir.file("tshark.log"));
  }

  qvtest::ChildProcess zentd;
  ASSERT_TRUE(zentd.start({qvtest::binaryPath("zentd"), "--listen", "127.0.0.1:0", "--only-loopback", "--interface",
                           "lo", "--search-time", "2", "-v"},
                          dir.file("zentd.log")));
  std::smatch m;
  std::string log;
  ASSERT_TRUE(qvtest::eventually(
      [&] {
        log = qvtest::readFile(dir.file("zentd.log"));
        return std::regex_search(log, m, std::regex("zentd listening on 127\\.0\\.0\\.1:([0-9]+)"));
      },
      10s));
  const std::string zentdPort = m[1];
  const std::uint16_t servicePort = qvtest::unusedPort();
  qvtest::ChildProcess service;
  ASSERT_TRUE(service.start({qvtest::binaryPath("qveibnetipd"), "cemiip=127.0.0.1:" + std::to_string(servicePort),
                             "czentip=127.0.0.1:" + zentdPort, "log=2"},
                            dir.file("service.log")));
  ASSERT_TRUE(qvtest::eventually([&] { return qvtest::acceptsConnections(servicePort); }, 10s));
  auto qvxml = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {qvtest::binaryPath("qvxml"), "--server", "127.0.0.1:" + std::to_string(servicePort)});
    return qvtest::runProcess(args, {}, 120s);
  };

  const qvtest::ProcessResult found = qvxml({"search", "--xml"});
  ASSERT_EQ(found.exitCode, 0) << found.err;
  EXPECT_NE(found.out.find("name=\"knxd-test\" ip=\"127.0.0.1\" port=\"3671\""), std::string::npos) << found.out;
  EXPECT_NE(log.size(), 0u);

  const qvtest::ProcessResult get = qvxml({"get", "knxd-test", "127.0.0.1", "3671"});
  EXPECT_NE(get.exitCode, 0);
  EXPECT_NE(get.err.find("ERROR: UPLOAD FAILS\n"), std::string::npos) << get.out << get.err;

  // zentd closed its connection: knxd knows channel 1 no more.
  const Endpoint knxdControl{0x7F000001, KNXIP_PORT};
  EXPECT_TRUE(qvtest::eventually(
      [&] {
        Bytes state;
        CWriter sw(state);
        (void)writeChannelRequest(sw, SVC_CONNSTATE_REQ, ChannelRequest{1, Hpai{HP_IPV4_UDP, probe.local()}});
        probe.send(Datagram{knxdControl, state});
        auto answer = probe.receive(Millis(500));
        return answer && describeFrame(answer->second) == "ConnStateRes ch=01 E_CONNECTION_ID";
      },
      15s));
  // knxd answers zentd's disconnect before it answers the probe, so zentd
  // may log that answer a moment after the probe saw the channel gone.
  for (const char* line :
       {"ConnectRes ch=01 E_NO_ERROR", "DevCfgAck ch=01 seq=0 E_NO_ERROR", "DisconnectRes ch=01 E_NO_ERROR"}) {
    EXPECT_TRUE(qvtest::fileGets(dir.file("zentd.log"), line)) << line << "\n" << qvtest::readFile(dir.file("zentd.log"));
  }

  service.stop();
  zentd.stop();
  knxd.stop();
  if (!capturing) return;
  std::this_thread::sleep_for(1s);
  tshark.signal(SIGINT);
  (void)tshark.waitExit(10s);
  // zentd's frames (those not sent from knxd's port) dissect without error or warning.
  const std::string bad = knxiptest::runCommand("tshark -r " + capture +
                                                " -Y '(knxip.error || knxip.warning || _ws.malformed) && udp.srcport != 3671' 2>/dev/null");
  EXPECT_EQ(bad, "");
  const std::string errors = knxiptest::runCommand("tshark -r " + capture + " -Y 'knxip.error || _ws.malformed' 2>/dev/null");
  EXPECT_EQ(errors, "");
  // Who sent what: zentd connects, its request (counter 0) is ACKed by knxd,
  // knxd's negative confirmation (its counter 0) is ACKed by zentd, and
  // zentd's DISCONNECT_REQUEST is answered.
  const std::string fields = knxiptest::runCommand(
      "tshark -r " + capture +
      " -T fields -E separator=';' -e udp.srcport -e knxip.service -e knxip.seqctr -e knxip.status 2>/dev/null | "
      "sed -e 's/^3671;/knxd;/' -e 's/^[0-9]*;/zentd;/'");
  for (const char* row : {"zentd;0x0205;;\n", "knxd;0x0206;;0x00\n", "zentd;0x0310;0;\n", "knxd;0x0311;0;0x00\n",
                          "knxd;0x0310;0;\n", "zentd;0x0311;0;0x00\n", "zentd;0x0209;;\n", "knxd;0x020a;;0x00\n"}) {
    EXPECT_NE(fields.find(row), std::string::npos) << row << "\n" << fields;
  }
}

TEST(ZentdPeers, KnxdIsFoundAndAFailingGetLeavesItNoConnection) {
  if (knxiptest::insideNamespace()) return againstKnxd();
  if (!knxiptest::haveTool("knxd")) GTEST_SKIP() << "knxd is not installed (scripts/install-deps.sh installs it)";
  const int status = knxiptest::rerunInNamespace("ZentdPeers.KnxdIsFoundAndAFailingGetLeavesItNoConnection");
  if (status == 125) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(status, 0) << "the run inside the namespace failed (its output is above)";
}

// Three gateways of zentsim --knxip at 127.0.0.2, 127.0.0.3 and (not a local
// address, so at its default) 127.0.0.4, all on port 3671.
const char* const kGateways =
    "[gateway]\nname = Office\nip = 127.0.0.2\n"
    "[gateway]\nname = Workshop\nip = 127.0.0.3\nserial = 00C5 2000 0042\nknx-address = 1.2.3\n"
    "[gateway]\nname = Cellar\nip = 192.168.1.12\n";

struct Zentsim {
  explicit Zentsim(const qvtest::TempDir& dir) {
    EXPECT_TRUE(process.start({qvtest::binaryPath("zentsim"), "--listen", "127.0.0.1:0", "--config",
                               dir.write("gateways.ini", kGateways), "--knxip"},
                              dir.file("zentsim.log")));
    EXPECT_TRUE(qvtest::fileGets(dir.file("zentsim.log"), "KNXnet/IP: ", 10s));
  }
  qvtest::ChildProcess process;
};

void knxultimateFindsZentsimGateways() {
  qvtest::TempDir dir("zentsim-knxultimate");
  Zentsim zentsim(dir);
  int status = 0;
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/knxip/knxultimate/discover.js";
  const std::string output = knxiptest::runCommand("timeout 30 node '" + script + "' 224.0.23.12 3671 1500 2>&1", &status);
  ASSERT_EQ(status, 0) << output;
  for (const char* line : {
           R"({"kind":"search","host":"127.0.0.2:3671","name":"Office","address":"1.1.10","serial":"00c510000001","mac":"02515600000a","medium":2,"families":[2,3]})",
           R"({"kind":"search","host":"127.0.0.3:3671","name":"Workshop","address":"1.2.3","serial":"00c520000042","mac":"02515600000b","medium":2,"families":[2,3]})",
           R"({"kind":"search","host":"127.0.0.4:3671","name":"Cellar","address":"1.1.12","serial":"00c510000003","mac":"02515600000c","medium":2,"families":[2,3]})",
       }) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
}

// zentd's multicast search (lo only, no unicast addresses) finds every
// gateway of zentsim --knxip once.
void zentdSearchesByMulticast() {
  qvtest::TempDir dir("zentd-multicast");
  Zentsim zentsim(dir);
  zentd::KnxipOptions options;
  options.onlyLoopback = true;
  options.interface = "lo";
  options.searchTime = 1000ms;
  zentd::CKnxipBackend backend(options);
  zentserver::CZentServer server(zentserver::ServerOptions{}, backend);
  ASSERT_TRUE(server.start());
  simtest::RawClient c(server.port());
  ASSERT_TRUE(c.send(simtest::frame([](tovik::CStc& out) { return tovik::writeDiscOpenReq(out, tovik::DiscOpenReq{1, 0}); })));
  std::vector<std::string> names;
  while (auto f = c.next(3000ms)) {
    if (f->service == tovik::DISC_STATUS_STOPPED) break;
    if (f->service != tovik::DISC_DEVICE_FOUND) continue;
    tovik::DiscDeviceFound d;
    ASSERT_EQ(simtest::readBody(*f, [&](tovik::CStc& in) { return tovik::readDiscDeviceFound(in, d); }), 0);
    const auto device = backend.describe(d.handle);
    ASSERT_TRUE(device.has_value());
    names.push_back(device->device.friendlyName);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Cellar", "Office", "Workshop"}));
}

TEST(ZentdPeers, KnxultimateDiscoversTheGatewaysOfZentsimKnxip) {
  if (knxiptest::insideNamespace()) return knxultimateFindsZentsimGateways();
  if (!knxiptest::haveTool("node")) GTEST_SKIP() << "node is not installed";
  if (!std::filesystem::exists(std::string(QV_SOURCE_DIR) + "/tests/knxip/knxultimate/node_modules/knxultimate"))
    GTEST_SKIP() << "knxultimate is not installed (scripts/install-deps.sh installs it)";
  const int status = knxiptest::rerunInNamespace("ZentdPeers.KnxultimateDiscoversTheGatewaysOfZentsimKnxip");
  if (status == 125) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(status, 0) << "the run inside the namespace failed (its output is above)";
}

TEST(ZentdPeers, AMulticastSearchFindsEveryGatewayOfZentsimKnxipOnce) {
  if (knxiptest::insideNamespace()) return zentdSearchesByMulticast();
  const int status = knxiptest::rerunInNamespace("ZentdPeers.AMulticastSearchFindsEveryGatewayOfZentsimKnxipOnce");
  if (status == 125) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(status, 0) << "the run inside the namespace failed (its output is above)";
}

}  // namespace
