// zentd's parts in-process: the Zent server library with the KNXnet/IP back
// end (time-outs shortened) against virtual gateways on KNXnet/IP at
// 127.0.0.2 and 127.0.0.3 on free ports. Frames go over a raw Zent client;
// every wait is bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "CKnxipBackend.h"
#include "CSimKnxip.h"
#include "CZentServer.h"
#include "SimTestUtil.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ZentdInstall.h"
#include "ZentdOptions.h"

namespace {

using namespace simtest;
using namespace std::chrono_literals;
using zentd::CKnxipBackend;
using zentd::KnxipOptions;

const Bytes kFirmwareRead = {0xFC, 0x00, 0x00, 0x01, 201, 0x10, 0x01};
const Bytes kFirmwareAnswer = {0xFB, 0x00, 0x00, 0x01, 201, 0x10, 0x01, 1, 3, 0, 0};

sim::CSimGatewayConfig gatewayAt(const std::string& name, const std::string& ip) {
  sim::CSimGatewayConfig g = sim::makeDefaultGateway();
  g.name = name;
  g.ip = ip;
  g.port = 0;  // a free port, chosen when the gateway starts
  return g;
}

// Sends one request and collects its acknowledgement and the device's answer
// in whichever order they come (the answer may overtake a repeated request's
// acknowledgement); nothing for what does not come within `wait`.
struct Outcome {
  std::optional<std::int32_t> ack;
  std::optional<Bytes> answer;
};
Outcome request(RawClient& c, std::uint32_t item, std::uint32_t channel, const Bytes& cemi,
                std::chrono::milliseconds wait) {
  Outcome o;
  if (!c.send(configRequest(item, channel, cemi))) return o;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while ((!o.ack || (*o.ack == 0 && !o.answer)) && std::chrono::steady_clock::now() < deadline) {
    auto f = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!f) break;
    if (f->service == tovik::DM_CONFIG_ACK) {
      tovik::DmConfigAck a;
      if (readBody(*f, [&](tovik::CStc& in) { return tovik::readDmConfigAck(in, a); }) == 0) o.ack = a.result;
    } else if (f->service == tovik::DM_CONFIG_IND) {
      tovik::DmConfigInd d;
      if (readBody(*f, [&](tovik::CStc& in) { return tovik::readDmConfigInd(in, d); }) == 0) o.answer = d.data;
    }
  }
  return o;
}

// Two virtual gateways on KNXnet/IP and zentd's server in front of them.
class Zentd : public ::testing::Test {
 protected:
  void SetUp() override { startAll(KnxipOptions{}); }
  void TearDown() override { stopAll(); }

  void startAll(KnxipOptions knxip, int maxConnections = 4) {
    gateways_.clear();
    gateways_.push_back(std::make_unique<sim::CSimGateway>(gatewayAt("Office", "127.0.0.2")));
    gateways_.push_back(std::make_unique<sim::CSimGateway>(gatewayAt("Workshop", "127.0.0.3")));
    sim::CSimKnxipOptions simOptions;
    simOptions.multicast = false;
    simOptions.ackTimeout = 300ms;
    simOptions.maxConnections = maxConnections;
    knxip_ = std::make_unique<sim::CSimKnxip>(std::vector<sim::CSimGateway*>{gateways_[0].get(), gateways_[1].get()},
                                              simOptions, [] {});
    ASSERT_TRUE(knxip_->start()) << knxip_->error();
    knxip.onlyLoopback = true;
    knxip.searchTime = 1000ms;
    knxip.connectTimeout = 500ms;
    knxip.ackTimeout = 300ms;
    knxip.disconnectTimeout = 500ms;
    knxip.unicast = {knxip_->endpoint(0), knxip_->endpoint(1), knxip_->endpoint(0)};  // one twice
    backend_ = std::make_unique<CKnxipBackend>(knxip);
    zentserver::ServerOptions server;
    server.name = "zentd";
    server.closeWait = 2000ms;
    server_ = std::make_unique<zentserver::CZentServer>(server, *backend_);
    ASSERT_TRUE(server_->start()) << server_->error();
  }
  void stopAll() {
    if (server_) server_->stop();
    if (knxip_) knxip_->stop();
  }

  std::string ipOf(std::size_t i) const { return zentserver::ipText(knxip_->endpoint(i).address); }
  int portOf(std::size_t i) const { return knxip_->endpoint(i).port; }
  // Opens gateway i on a raw client; the channel once connected, 0 otherwise.
  std::uint32_t connect(RawClient& c, std::uint32_t item, std::size_t i) {
    const std::uint32_t channel = openChannel(c, item, ipOf(i), portOf(i));
    if (channel == 0 || !c.nextOf(tovik::DM_STATUS_CONNECTED)) return 0;
    return channel;
  }

  std::vector<std::unique_ptr<sim::CSimGateway>> gateways_;
  std::unique_ptr<sim::CSimKnxip> knxip_;
  std::unique_ptr<CKnxipBackend> backend_;
  std::unique_ptr<zentserver::CZentServer> server_;
};

TEST_F(Zentd, SearchReportsEachGatewayOnceWithItsEndpointAndDeviceInformation) {
  RawClient c(server_->port());
  ASSERT_TRUE(c.send(frame([](tovik::CStc& out) { return tovik::writeDiscOpenReq(out, tovik::DiscOpenReq{7, 0}); })));
  std::vector<std::uint32_t> handles;
  auto open = c.nextOf(tovik::DISC_OPEN_RES);
  ASSERT_TRUE(open);
  while (auto f = c.next(2000ms)) {
    if (f->service == tovik::DISC_STATUS_STOPPED) break;
    ASSERT_EQ(f->service, tovik::DISC_DEVICE_FOUND);
    tovik::DiscDeviceFound d;
    ASSERT_EQ(readBody(*f, [&](tovik::CStc& in) { return tovik::readDiscDeviceFound(in, d); }), 0);
    handles.push_back(d.handle);
  }
  ASSERT_EQ(handles.size(), 2u) << "the gateway asked twice is reported once";
  std::map<std::string, tovik::CDiscoveryItem> byName;
  for (std::uint32_t handle : handles) {
    ASSERT_TRUE(c.send(frame([&](tovik::CStc& out) {
      return tovik::writeDiscInfoReq(out, tovik::DiscInfoReq{7, tovik::discoveryInfoRecords(handle)});
    })));
    auto info = c.nextOf(tovik::DISC_INFO_RES);
    ASSERT_TRUE(info);
    tovik::DiscInfoRes answer;
    ASSERT_EQ(readBody(*info, [&](tovik::CStc& in) { return tovik::readDiscInfoRes(in, answer); }), 0);
    ASSERT_EQ(answer.result, 0);
    tovik::CDiscoveryItem item = tovik::discoveryItemFromValues(answer.values);
    ASSERT_NE(item.udpEndpoint(), nullptr);
    ASSERT_NE(item.deviceDib(), nullptr);
    byName[item.deviceDib()->friendlyName] = item;
  }
  ASSERT_EQ(byName.count("Office"), 1u);
  const tovik::CDiscoveryItem& office = byName["Office"];
  EXPECT_EQ(office.udpEndpoint()->addressText(), "127.0.0.2");
  EXPECT_EQ(office.udpEndpoint()->portNumber(), portOf(0));
  EXPECT_EQ(office.deviceDib()->individualAddress.toString(), "1.1.10");
  EXPECT_EQ(office.deviceDib()->serialNumber, (Bytes{0x00, 0xC5, 0x10, 0x00, 0x00, 0x01}));
  EXPECT_EQ(office.deviceDib()->macAddress, (Bytes{0x02, 0x51, 0x56, 0x00, 0x00, 0x0A}));
  EXPECT_EQ(office.deviceDib()->routingMulticast, htonl(0xE000170C));
  EXPECT_EQ(office.deviceDib()->medium, 2);
  EXPECT_EQ(byName["Workshop"].udpEndpoint()->portNumber(), portOf(1));
}

TEST_F(Zentd, SessionsPassFramesUnchangedAndClosingTheClientClosesTheirConnections) {
  {
    RawClient c(server_->port());
    const std::uint32_t a = connect(c, 1, 0);
    const std::uint32_t b = connect(c, 2, 1);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_TRUE(qvtest::eventually([&] { return knxip_->connectionCount() == 2; }));
    std::int32_t ack = -1;
    for (int i = 0; i < 20; ++i) {
      auto answer = exchange(c, 1, a, kFirmwareRead, &ack);
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, kFirmwareAnswer);
      EXPECT_EQ(ack, 0);
    }
    // A write lands in the gateway's store; a refusal comes back as the device's negative answer.
    auto written = exchange(c, 2, b, Bytes{0xF6, 0xC3, 0x54, 0x01, 52, 0x10, 0x01, 0x01});
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, (Bytes{0xF5, 0xC3, 0x54, 0x01, 52, 0x10, 0x01}));
    EXPECT_EQ(gateways_[1]->property(cemi::PROP_DOWNLOAD_MARKER), Bytes{0x01});
    auto refused = exchange(c, 2, b, Bytes{0xFC, 0xC3, 0x54, 0x01, 99, 0x10, 0x01});
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (Bytes{0xFB, 0xC3, 0x54, 0x01, 99, 0x00, 0x01, 7}));
    // A frame cut short never reaches the gateway.
    ASSERT_TRUE(c.send(configRequest(1, a, Bytes{0xFC, 0x00})));
    auto bad = c.nextOf(tovik::DM_CONFIG_ACK);
    ASSERT_TRUE(bad);
    tovik::DmConfigAck decoded;
    ASSERT_EQ(readBody(*bad, [&](tovik::CStc& in) { return tovik::readDmConfigAck(in, decoded); }), 0);
    EXPECT_EQ(decoded.result, zentserver::RESULT_BAD_FRAME);
  }
  EXPECT_TRUE(qvtest::eventually([&] { return knxip_->connectionCount() == 0; }))
      << "each KNXnet/IP connection is closed with the client";
}

// The gateway's acknowledgement waits a moment for the answer, so that both
// reach the client in one write; when the answer is slow, the
// acknowledgement goes on alone, long before it, and always first.
TEST_F(Zentd, AnAcknowledgementWaitsForItsAnswerOnlyBriefly) {
  sim::CSimFaults slow;
  slow.knxip.answerDelay = knxip::Millis(400);
  gateways_[0]->setFaults(slow);
  RawClient c(server_->port());
  const std::uint32_t channel = connect(c, 1, 0);
  ASSERT_NE(channel, 0u);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.send(configRequest(1, channel, kFirmwareRead)));
  auto first = c.next(3000ms);
  const auto acknowledged = std::chrono::steady_clock::now();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->service, tovik::DM_CONFIG_ACK);
  EXPECT_LT(acknowledged - sent, 200ms) << "the acknowledgement does not wait for a slow answer";
  auto answer = c.nextOf(tovik::DM_CONFIG_IND, 3000ms);
  ASSERT_TRUE(answer);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
}

TEST_F(Zentd, OnlyLoopbackUdpDevicesAreOpened) {
  RawClient c(server_->port());
  struct {
    const char* name;
    Bytes request;
    std::int32_t result;
  } rows[] = {
      {"a gateway outside loopback", openRequest(1, "192.168.1.10", 3671), zentserver::RESULT_REFUSED_ADDRESS},
      {"a TCP endpoint", frame([](tovik::CStc& out) {
         return tovik::writeDmOpenReq(out, 2, tovik::CHPAITCP(0x7F000002, 3671));
       }),
       zentserver::RESULT_NO_TCP},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(c.send(row.request));
    auto res = c.nextOf(tovik::DM_OPEN_RES);
    ASSERT_TRUE(res);
    tovik::DmOpenRes open;
    ASSERT_EQ(readBody(*res, [&](tovik::CStc& in) { return tovik::readOpenRes(in, open); }), 0);
    EXPECT_EQ(open.result, row.result);
  }
}

TEST_F(Zentd, AGatewayThatNeverConnectsReportsDisconnectedAndLeavesNothingOpen) {
  struct {
    const char* name;
    knxip::GatewayFaults faults;
  } rows[] = {{"no CONNECT_RESPONSE", knxip::GatewayFaults{0, 0, 0, 0, knxip::Millis(0), 0, true, false}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim::CSimFaults f;
    f.knxip = row.faults;
    gateways_[0]->setFaults(f);
    RawClient c(server_->port());
    const std::uint32_t channel = openChannel(c, 1, ipOf(0), portOf(0));
    ASSERT_NE(channel, 0u);
    ASSERT_TRUE(c.nextOf(tovik::DM_STATUS_DISCONNECTED));
    std::int32_t ack = 0;
    EXPECT_FALSE(exchange(c, 1, channel, kFirmwareRead, &ack, 500ms));
    EXPECT_EQ(ack, zentserver::RESULT_NOT_CONNECTED);
    EXPECT_EQ(knxip_->connectionCount(), 0u);
  }
}

TEST(ZentdLimits, AGatewayWithoutRoomForAnotherConnectionRefusesItAndTheOthersGoOn) {
  sim::CSimGateway gateway(gatewayAt("Office", "127.0.0.2"));
  sim::CSimKnxipOptions simOptions;
  simOptions.multicast = false;
  simOptions.maxConnections = 1;
  sim::CSimKnxip knxip({&gateway}, simOptions, [] {});
  ASSERT_TRUE(knxip.start()) << knxip.error();
  KnxipOptions options;
  options.onlyLoopback = true;
  CKnxipBackend backend(options);
  zentserver::CZentServer server(zentserver::ServerOptions{}, backend);
  ASSERT_TRUE(server.start());
  const std::string ip = zentserver::ipText(knxip.endpoint(0).address);
  RawClient first(server.port());
  const std::uint32_t a = openChannel(first, 1, ip, knxip.endpoint(0).port);
  ASSERT_TRUE(first.nextOf(tovik::DM_STATUS_CONNECTED));
  RawClient second(server.port());
  ASSERT_NE(openChannel(second, 2, ip, knxip.endpoint(0).port), 0u);
  EXPECT_TRUE(second.nextOf(tovik::DM_STATUS_DISCONNECTED)) << "E_NO_MORE_CONNECTIONS: the device does not come up";
  auto answer = exchange(first, 1, a, kFirmwareRead);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, kFirmwareAnswer);
  server.stop();
  EXPECT_EQ(knxip.connectionCount(), 0u);
  knxip.stop();
}

// Every KNXnet/IP fault switch of a gateway: a run of requests ends with
// every answer, or with a failed acknowledgement; the connection the
// gateway dropped is made again; nothing stays open.
TEST_F(Zentd, EveryKnxipFaultEndsInAnswersOrAFailedRequestAndNothingStaysOpen) {
  enum class Expect {
    AllAnswered,
    // The gateway drops its connection after the 2nd request: a request
    // still unacknowledged at that moment fails (whether one is depends on
    // timing), and the last one goes over the connection made again.
    OneMayFailThenAnswered,
    NotAll,
  };
  struct {
    const char* name;
    knxip::GatewayFaults faults;
    Expect expect;
  } rows[] = {
      {"lose the 2nd ACK", {2, 0, 0, 0, knxip::Millis(0), 0, false, false}, Expect::AllAnswered},
      {"lose the 2nd answer", {0, 2, 0, 0, knxip::Millis(0), 0, false, false}, Expect::AllAnswered},
      {"repeat the 2nd answer", {0, 0, 2, 0, knxip::Millis(0), 0, false, false}, Expect::AllAnswered},
      {"answer after 100 ms", {0, 0, 0, 0, knxip::Millis(100), 0, false, false}, Expect::AllAnswered},
      {"wrong counter in the 2nd answer", {0, 0, 0, 2, knxip::Millis(0), 0, false, false}, Expect::NotAll},
      {"disconnect after the 2nd request", {0, 0, 0, 0, knxip::Millis(0), 2, false, false},
       Expect::OneMayFailThenAnswered},
      {"silent after CONNECT", {0, 0, 0, 0, knxip::Millis(0), 0, false, true}, Expect::NotAll},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim::CSimFaults f;
    f.knxip = row.faults;
    gateways_[0]->setFaults(f);
    {
      RawClient c(server_->port());
      const std::uint32_t channel = connect(c, 1, 0);
      ASSERT_NE(channel, 0u);
      int answered = 0, failed = 0;
      bool lastAnswered = false;
      for (int i = 0; i < 4; ++i) {
        const Outcome o = request(c, 1, channel, kFirmwareRead, 2500ms);
        ASSERT_TRUE(o.ack.has_value()) << "every request is acknowledged, well or not";
        lastAnswered = o.answer.has_value();
        if (o.answer) {
          EXPECT_EQ(*o.answer, kFirmwareAnswer);
          ++answered;
        }
        if (*o.ack != 0) ++failed;
      }
      switch (row.expect) {
        case Expect::AllAnswered:
          EXPECT_EQ(answered, 4);
          EXPECT_EQ(failed, 0);
          break;
        case Expect::OneMayFailThenAnswered:
          EXPECT_GE(answered, 3);
          EXPECT_LE(failed, 1);
          EXPECT_EQ(answered + failed, 4) << "a request is answered or fails, never both or neither";
          EXPECT_TRUE(lastAnswered) << "the connection is made again";
          break;
        case Expect::NotAll:
          EXPECT_LT(answered, 4);
          break;
      }
    }
    EXPECT_TRUE(qvtest::eventually([&] { return knxip_->connectionCount() == 0; }, 5000ms));
    gateways_[0]->setFaults(sim::CSimFaults{});
  }
}

// Heartbeats keep an idle connection open past the gateway's alive time.
TEST(ZentdHeartbeat, AnIdleSessionStaysConnectedThroughTheGatewaysAliveTime) {
  sim::CSimGateway gateway(gatewayAt("Office", "127.0.0.2"));
  sim::CSimKnxipOptions simOptions;
  simOptions.multicast = false;
  simOptions.aliveTime = 1000ms;
  sim::CSimKnxip knxip({&gateway}, simOptions, [] {});
  ASSERT_TRUE(knxip.start()) << knxip.error();
  KnxipOptions options;
  options.onlyLoopback = true;
  options.heartbeatInterval = 200ms;
  options.heartbeatTimeout = 500ms;
  CKnxipBackend backend(options);
  zentserver::CZentServer server(zentserver::ServerOptions{}, backend);
  ASSERT_TRUE(server.start());
  RawClient c(server.port());
  const std::uint32_t channel =
      openChannel(c, 1, zentserver::ipText(knxip.endpoint(0).address), knxip.endpoint(0).port);
  ASSERT_TRUE(c.nextOf(tovik::DM_STATUS_CONNECTED));
  std::this_thread::sleep_for(2500ms);  // idle for more than twice the alive time
  EXPECT_FALSE(c.next(50ms)) << "no DM_STATUS_DISCONNECTED";
  auto answer = exchange(c, 1, channel, kFirmwareRead);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, kFirmwareAnswer);
  EXPECT_EQ(knxip.connectionCount(), 1u) << "the first connection, never dropped";
  server.stop();
  EXPECT_EQ(knxip.connectionCount(), 0u);
  knxip.stop();
}

TEST(ZentdAllowList, ClientsOutsideTheAllowedNetworksAreClosedAtOnce) {
  std::vector<cemi::CEMINetwork> networks;
  std::string bad;
  ASSERT_TRUE(cemi::parseNetworks("10.0.0.0/8, 192.168.1.5", networks, bad));
  ASSERT_EQ(networks.size(), 2u);
  EXPECT_TRUE(cemi::inNetworks(networks, 0x0A010203));
  EXPECT_FALSE(cemi::inNetworks(networks, 0xC0A80106));
  EXPECT_TRUE(cemi::inNetworks(networks, 0xC0A80105));
  for (const char* wrong : {"10.0.0.0/33", "10.0.0", "300.1.1.1", "1.2.3.4/x"}) {
    EXPECT_FALSE(cemi::parseNetworks(wrong, networks, bad)) << wrong;
    EXPECT_EQ(bad, wrong);
  }
  CKnxipBackend backend(KnxipOptions{});
  zentserver::ServerOptions options;
  ASSERT_TRUE(cemi::parseNetworks("10.0.0.0/8", networks, bad));
  options.allowed = networks;
  zentserver::CZentServer server(options, backend);
  ASSERT_TRUE(server.start());
  RawClient c(server.port());
  ASSERT_TRUE(c.connected());
  EXPECT_FALSE(c.next(2000ms));
  EXPECT_TRUE(c.closedByPeer());
}

TEST(ZentdCommand, OptionsAreReadAndMistakesRefused) {
  zentd::ZentdCommand command;
  std::string error;
  ASSERT_TRUE(zentd::parseCommand({"--listen", "127.0.0.1:0", "--allow", "127.0.0.0/8", "--search-time", "250ms",
                                   "--search-unicast", "127.0.0.2,127.0.0.3:3700", "--interface", "lo", "--nat",
                                   "--heartbeat", "1.5", "--only-loopback", "-v"},
                                  command, error))
      << error;
  EXPECT_EQ(command.server.host, "127.0.0.1");
  EXPECT_EQ(command.server.port, 0);
  EXPECT_EQ(command.knxip.searchTime, 250ms);
  EXPECT_EQ(command.knxip.heartbeatInterval, 1500ms);
  ASSERT_EQ(command.knxip.unicast.size(), 2u);
  EXPECT_EQ(command.knxip.unicast[0], (knxip::Endpoint{0x7F000002, 3671}));
  EXPECT_EQ(command.knxip.unicast[1], (knxip::Endpoint{0x7F000003, 3700}));
  EXPECT_EQ(command.knxip.interface, "lo");
  EXPECT_TRUE(command.knxip.nat && command.knxip.onlyLoopback && command.verbose);
  ASSERT_TRUE(zentd::parseCommand({}, command, error));
  EXPECT_EQ(command.server.port, 3011);
  ASSERT_TRUE(command.server.allowed.has_value());
  EXPECT_TRUE(cemi::inNetworks(*command.server.allowed, 0x7F000001)) << "loopback is allowed by default";
  for (const auto& args : std::vector<std::vector<std::string>>{{"--listen", "127.0.0.1:70000"},
                                                                 {"--listen", "somewhere"},
                                                                 {"--allow", "everyone"},
                                                                 {"--search-time", "soon"},
                                                                 {"--heartbeat", "0"},
                                                                 {"--heartbeat", "120"},
                                                                 {"--search-unicast", "127.0.0.2:0"},
                                                                 {"--search-unicast", "127.0.0.02"},
                                                                 {"--listen", "127.0.0.010:3011"},
                                                                 {"--interface"},
                                                                 {"--bogus"},
                                                                 {"-uninstall", "-v"}}) {
    EXPECT_FALSE(zentd::parseCommand(args, command, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(ZentdUnit, InstallWritesTheUnitWithItsOptionsAndUninstallRemovesIt) {
  qvtest::TempDir dir("zentd-unit");
  ::setenv("QV_SYSTEMD_DIR", dir.path().c_str(), 1);
  std::string message;
  ASSERT_EQ(zentd::installUnit("/opt/zentd/zentd", {"--listen", "10.0.0.5:3011", "--nat"}, message), 0) << message;
  const std::string unit = qvtest::readFile(dir.file("zentd.service"));
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=\"/opt/zentd/zentd\" \"--listen\" \"10.0.0.5:3011\" \"--nat\"\n"), std::string::npos)
      << unit;
  EXPECT_FALSE(qvtest::readFile(dir.file("multi-user.target.wants/zentd.service")).empty());
  EXPECT_NE(zentd::installUnit("/opt/zentd/zentd", {}, message), 0) << "an installed unit is left alone";
  EXPECT_TRUE(zentd::unitText("/opt/zentd/zentd", {"a\nb"}).empty());
  ASSERT_EQ(zentd::uninstallUnit(message), 0) << message;
  EXPECT_TRUE(qvtest::readFile(dir.file("zentd.service")).empty());
  EXPECT_NE(zentd::uninstallUnit(message), 0);
  ::unsetenv("QV_SYSTEMD_DIR");
}

}  // namespace
