// The simulated server on the wire: interleaved sessions, frames split at any
// byte, and bad input that must neither crash it nor stop it serving others.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "CSimServer.h"
#include "SimTestUtil.h"

namespace sim {
namespace {

using namespace simtest;

const Bytes kFirmwareRead = {0xFC, 0x00, 0x00, 0x01, 201, 0x10, 0x01};
const Bytes kFirmwareAnswer = {0xFB, 0x00, 0x00, 0x01, 201, 0x10, 0x01, 1, 3, 0, 0};

CSimOptions twoGateways() {
  CSimOptions o;
  o.searchTime = std::chrono::milliseconds(200);
  o.gateways.push_back(makeDefaultGateway());
  CSimGatewayConfig second = makeDefaultGateway();
  second.ip = "192.168.1.11";
  (void)second.properties.setElements(cemi::PROP_FIRMWARE, Bytes{2, 0, 0, 9});
  o.gateways.push_back(second);
  return o;
}

// A fresh connection can still open a session and read the firmware.
void expectServing(std::uint16_t port) {
  RawClient c(port);
  ASSERT_TRUE(c.connected());
  std::uint32_t channel = openChannel(c, 77, "192.168.1.10", 3671);
  ASSERT_NE(channel, 0u);
  ASSERT_TRUE(c.nextOf(tovik::DM_STATUS_CONNECTED));
  auto answer = exchange(c, 77, channel, kFirmwareRead);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, kFirmwareAnswer);
}

TEST(SimServerRaw, OpenIsAnsweredWithResultChannelAndBothStatusReports) {
  CSimServer server(twoGateways());
  ASSERT_TRUE(server.start()) << server.error();
  RawClient c(server.port());
  ASSERT_TRUE(c.send(openRequest(5, "192.168.1.10", 3671)));
  auto res = c.next();
  ASSERT_TRUE(res);
  ASSERT_EQ(res->service, tovik::DM_OPEN_RES);
  tovik::DmOpenRes open;
  ASSERT_EQ(readBody(*res, [&](tovik::CStc& in) { return tovik::readOpenRes(in, open); }), 0);
  EXPECT_EQ(open.itemId, 5u);
  EXPECT_EQ(open.result, 0);
  EXPECT_NE(open.channel, 0u);
  for (std::uint16_t service : {tovik::DM_STATUS_CONNECTING, tovik::DM_STATUS_CONNECTED}) {
    auto status = c.next();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->service, service);
    std::uint32_t channel = 0;
    ASSERT_EQ(readBody(*status, [&](tovik::CStc& in) { return tovik::readChannelFrame(in, channel); }), 0);
    EXPECT_EQ(channel, open.channel);
  }
}

TEST(SimServerRaw, InterleavedSessionsAreAnsweredOnTheirOwnChannels) {
  CSimServer server(twoGateways());
  ASSERT_TRUE(server.start()) << server.error();
  RawClient c(server.port());
  const std::uint32_t a = openChannel(c, 1, "192.168.1.10", 3671);
  const std::uint32_t b = openChannel(c, 2, "192.168.1.11", 3671);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(a, b);
  // Both requests in one segment; the answers are told apart by item and channel.
  Bytes both = configRequest(1, a, kFirmwareRead);
  Bytes second = configRequest(2, b, kFirmwareRead);
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(c.send(both));
  std::map<std::uint32_t, Bytes> byChannel;
  std::set<std::uint32_t> ackedItems;
  for (int i = 0; i < 12 && (byChannel.size() < 2 || ackedItems.size() < 2); ++i) {
    auto f = c.next();
    ASSERT_TRUE(f);
    if (f->service == tovik::DM_CONFIG_IND) {
      tovik::DmConfigInd ind;
      ASSERT_EQ(readBody(*f, [&](tovik::CStc& in) { return tovik::readDmConfigInd(in, ind); }), 0);
      byChannel[ind.channel] = ind.data;
    } else if (f->service == tovik::DM_CONFIG_ACK) {
      tovik::DmConfigAck ack;
      ASSERT_EQ(readBody(*f, [&](tovik::CStc& in) { return tovik::readDmConfigAck(in, ack); }), 0);
      EXPECT_EQ(ack.result, 0);
      ackedItems.insert(ack.itemId);
    }
  }
  EXPECT_EQ(ackedItems, (std::set<std::uint32_t>{1, 2}));
  EXPECT_EQ(byChannel[a], kFirmwareAnswer);
  EXPECT_EQ(byChannel[b], (Bytes{0xFB, 0x00, 0x00, 0x01, 201, 0x10, 0x01, 2, 0, 0, 9}));
}

TEST(SimServerRaw, FramesSplitIntoSingleBytesAreReadWhole) {
  CSimServer server(twoGateways());
  ASSERT_TRUE(server.start()) << server.error();
  RawClient c(server.port());
  Bytes open = openRequest(9, "192.168.1.10", 3671);
  for (std::uint8_t b : open) {
    ASSERT_TRUE(c.send(Bytes{b}));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto res = c.nextOf(tovik::DM_OPEN_RES);
  ASSERT_TRUE(res);
  tovik::DmOpenRes r;
  ASSERT_EQ(readBody(*res, [&](tovik::CStc& in) { return tovik::readOpenRes(in, r); }), 0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.itemId, 9u);
}

TEST(SimServerRaw, SearchAndInformationAnswerOverTheWire) {
  // The search lasts long enough for the information round trips to come
  // first: the stop report would overtake them otherwise.
  CSimOptions options = twoGateways();
  options.searchTime = std::chrono::milliseconds(2000);
  CSimServer server(options);
  ASSERT_TRUE(server.start()) << server.error();
  RawClient c(server.port());
  ASSERT_TRUE(c.send(frame([](tovik::CStc& out) { return tovik::writeDiscOpenReq(out, tovik::DiscOpenReq{3, 0}); })));
  auto res = c.next();
  ASSERT_TRUE(res);
  ASSERT_EQ(res->service, tovik::DISC_OPEN_RES);
  std::vector<std::uint32_t> handles;
  for (int i = 0; i < 2; ++i) {
    auto found = c.next();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->service, tovik::DISC_DEVICE_FOUND);
    tovik::DiscDeviceFound d;
    ASSERT_EQ(readBody(*found, [&](tovik::CStc& in) { return tovik::readDiscDeviceFound(in, d); }), 0);
    handles.push_back(d.handle);
  }
  ASSERT_TRUE(c.send(frame([&](tovik::CStc& out) {
    return tovik::writeDiscInfoReq(out, tovik::DiscInfoReq{3, tovik::discoveryInfoRecords(handles[1])});
  })));
  auto info = c.nextOf(tovik::DISC_INFO_RES);
  ASSERT_TRUE(info);
  tovik::DiscInfoRes answer;
  ASSERT_EQ(readBody(*info, [&](tovik::CStc& in) { return tovik::readDiscInfoRes(in, answer); }), 0);
  EXPECT_EQ(answer.result, 0);
  ASSERT_EQ(answer.values.size(), 16u);
  tovik::CDiscoveryItem item = tovik::discoveryItemFromValues(answer.values);
  ASSERT_NE(item.udpEndpoint(), nullptr);
  EXPECT_EQ(item.udpEndpoint()->addressText(), "192.168.1.11");
  ASSERT_NE(item.deviceDib(), nullptr);
  EXPECT_EQ(item.deviceDib()->individualAddress.toString(), "1.1.10");

  // An unknown handle is answered with a non-zero result and no values.
  ASSERT_TRUE(c.send(frame([&](tovik::CStc& out) {
    return tovik::writeDiscInfoReq(out, tovik::DiscInfoReq{4, tovik::discoveryInfoRecords(99)});
  })));
  auto unknown = c.nextOf(tovik::DISC_INFO_RES);
  ASSERT_TRUE(unknown);
  tovik::DiscInfoRes refused;
  ASSERT_EQ(readBody(*unknown, [&](tovik::CStc& in) { return tovik::readDiscInfoRes(in, refused); }), 0);
  EXPECT_NE(refused.result, 0);
  EXPECT_TRUE(c.nextOf(tovik::DISC_STATUS_STOPPED));
}

TEST(SimServerRaw, BadFramesAreDroppedAndTheConnectionGoesOn) {
  CSimServer server(twoGateways());
  ASSERT_TRUE(server.start()) << server.error();
  RawClient c(server.port());
  const std::uint32_t channel = openChannel(c, 1, "192.168.1.10", 3671);
  ASSERT_NE(channel, 0u);
  ASSERT_TRUE(c.nextOf(tovik::DM_STATUS_CONNECTED));
  c.skipped.clear();
  const struct {
    const char* name;
    Bytes frame;
  } bad[] = {
      {"unknown service with a body", rawFrame(3, 0x1234, {1, 2, 3})},
      {"empty unknown service", rawFrame(0, 0xBEEF, {})},
      {"open request ending inside the address", rawFrame(6, tovik::DM_OPEN_REQ, {0, 0, 0, 1, 8, 1})},
      {"config request whose byte count exceeds the body",
       rawFrame(12, tovik::DM_CONFIG_REQ, {0, 0, 0, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFC, 0})},
      {"config request without its bytes", rawFrame(8, tovik::DM_CONFIG_REQ, {0, 0, 0, 1, 0, 0, 0, 1})},
      {"search request ending early", rawFrame(2, tovik::DISC_OPEN_REQ, {0, 0})},
      {"information request with 65535 records in 6 bytes",
       rawFrame(6, tovik::DISC_INFO_REQ, {0, 0, 0, 1, 0xFF, 0xFF})},
      {"a server-to-client code sent to the server", rawFrame(4, tovik::DM_STATUS_CONNECTED, {0, 0, 0, 1})},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    ASSERT_TRUE(c.send(b.frame));
    // Nothing comes back for a dropped frame; the next good one is answered.
    auto answer = exchange(c, 1, channel, kFirmwareRead);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, kFirmwareAnswer);
    EXPECT_TRUE(c.skipped.empty());
    c.skipped.clear();
  }
  // A request on a channel this connection never opened is acknowledged with an error.
  std::int32_t ack = 0;
  ASSERT_TRUE(c.send(configRequest(1, channel + 1000, kFirmwareRead)));
  auto a = c.nextOf(tovik::DM_CONFIG_ACK);
  ASSERT_TRUE(a);
  tovik::DmConfigAck decoded;
  ASSERT_EQ(readBody(*a, [&](tovik::CStc& in) { return tovik::readDmConfigAck(in, decoded); }), 0);
  ack = decoded.result;
  EXPECT_NE(ack, 0);
  // A cEMI frame too short for its header gets a negative response, not a crash.
  auto shortFrame = exchange(c, 1, channel, Bytes{0xFC, 0x00});
  ASSERT_TRUE(shortFrame);
  EXPECT_EQ(*shortFrame, (Bytes{0xFB, 0x00, 0x00, 0, 0, 0, 0, 6}));
}

TEST(SimServerRaw, GarbageTruncationAndSilentClientsDoNotStopTheServer) {
  CSimServer server(twoGateways());
  ASSERT_TRUE(server.start()) << server.error();
  std::mt19937 random(1234);
  {
    RawClient garbage(server.port());
    Bytes noise(5000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    ASSERT_TRUE(garbage.send(noise));
  }
  {
    RawClient truncated(server.port());  // announces 100 body bytes, sends 10, leaves
    ASSERT_TRUE(truncated.send(rawFrame(100, tovik::DM_CONFIG_REQ, Bytes(10, 0xAA))));
  }
  RawClient silent(server.port());  // connects and says nothing
  ASSERT_TRUE(silent.connected());
  RawClient longest(server.port());  // the largest length, then nothing more
  ASSERT_TRUE(longest.send(rawFrame(0xFFFF, tovik::DM_CONFIG_REQ, Bytes(1000, 0))));
  expectServing(server.port());
  // Stopping with those clients still connected returns promptly.
  const auto before = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_FALSE(silent.next(std::chrono::milliseconds(500)));
  EXPECT_TRUE(silent.closedByPeer());
}

TEST(SimServerRaw, StartFailsCleanlyOnABadListenAddressAndOnAPortInUse) {
  CSimOptions bad;
  bad.host = "not-an-address";
  CSimServer a(bad);
  EXPECT_FALSE(a.start());
  EXPECT_FALSE(a.error().empty());

  CSimServer first(CSimOptions{});
  ASSERT_TRUE(first.start()) << first.error();
  CSimOptions same;
  same.port = first.port();
  CSimServer second(same);
  EXPECT_FALSE(second.start());
  EXPECT_NE(second.error().find("cannot listen"), std::string::npos);
  expectServing(first.port());
}

TEST(SimServerRaw, StartupLineNamesTheAddressAndEveryGateway) {
  CSimServer server(twoGateways());
  ASSERT_TRUE(server.start()) << server.error();
  const std::string line = server.startupLine();
  EXPECT_NE(line.find("127.0.0.1:" + std::to_string(server.port())), std::string::npos) << line;
  EXPECT_NE(line.find("2 gateways"), std::string::npos) << line;
  EXPECT_NE(line.find("192.168.1.10:3671"), std::string::npos) << line;
  EXPECT_NE(line.find("192.168.1.11:3671"), std::string::npos) << line;
}

}  // namespace
}  // namespace sim
