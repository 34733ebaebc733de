// A whole device management exchange against the scripted fake server.
#include <gtest/gtest.h>

#include "CDeviceManagement.h"
#include "CZentClient.h"
#include "FakeZentServer.h"
#include "RecordingListeners.h"
#include "TestFrames.h"

using namespace tovik;
using namespace zenttest;

namespace {

TEST(DeviceManagementSession, ExchangeAsTheControllerRunsIt) {
  FakeZentServer server;
  server.respond(DM_OPEN_REQ, [](const ReceivedFrame& f) {
    return std::vector<Bytes>{openRes(DM_OPEN_RES, firstU32(f.body), 0, 7, 1), channelFrame(DM_STATUS_CONNECTING, 7),
                              channelFrame(DM_STATUS_CONNECTED, 7)};
  });
  server.respond(DM_CONFIG_REQ, [](const ReceivedFrame& f) {
    DmConfigReq req;
    Reader r(f.body);
    if (readDmConfigReq(r.cursor, req) != 0) return std::vector<Bytes>{};
    Bytes answer(req.data.rbegin(), req.data.rend());
    return std::vector<Bytes>{configAck(req.itemId, 0), configInd(req.channel, answer)};
  });

  RecordingDmListener listener;
  CZentClient client("127.0.0.1", server.port(), nullptr, fastOptions());
  CDeviceManagement item{CHPAIUDP("192.168.1.10", 3671)};
  int context = 0;
  const Bytes request{0x11, 0x00, 0xBC, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x01};
  // Like the controller: the first request goes out from onStatusConnected,
  // on the connection thread.
  listener.whenConnected = [&](CDeviceManagement* session) { session->sendDeviceConfiguration(request, &context); };

  client.start();
  item.addListener(&listener);
  client.addItem(&item);
  ASSERT_TRUE(listener.log.waitFor("data"));
  const auto expectedAck = "ack 0 " + std::to_string(reinterpret_cast<std::uintptr_t>(&context));
  EXPECT_EQ(listener.log.events(),
            (std::vector<std::string>{"attach", "connecting", "connected", expectedAck, "data 1 0 0 0 0 224 188 0 17"}));
  EXPECT_EQ(item.status(), DM_DEVICE_CONNECTED);

  const auto sent = server.received(DM_CONFIG_REQ);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes.size(), 23u);
  EXPECT_EQ(toHex(Bytes(sent[0].bytes.begin(), sent[0].bytes.begin() + 4)), "00 13 A0 12");
  EXPECT_EQ(firstU32(Bytes(sent[0].body.begin() + 4, sent[0].body.end())), 7u) << "the item's channel";
  EXPECT_EQ(client.buffers().freeCount(), client.buffers().count());

  server.send(channelFrame(DM_STATUS_DISCONNECTED, 7));
  ASSERT_TRUE(listener.log.waitFor("disconnected"));
  EXPECT_EQ(item.status(), DM_DEVICE_DISCONNECTED);

  item.removeListener(&listener);
  client.removeItem(&item);
  client.stop();
  EXPECT_EQ(listener.log.events().back(), "detach");
}

TEST(DeviceManagementSession, RefusedOpenIsRetriedAfterAReconnection) {
  FakeZentServer server;
  server.respond(DM_OPEN_REQ, [](const ReceivedFrame& f) {
    const std::int32_t result = f.connection == 1 ? 5 : 0;
    return std::vector<Bytes>{openRes(DM_OPEN_RES, firstU32(f.body), result, 9)};
  });
  CZentClient client("127.0.0.1", server.port(), nullptr, fastOptions());
  CDeviceManagement item{CHPAIUDP("192.168.1.10", 3671)};
  client.addItem(&item);
  client.start();
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Refused; }));
  EXPECT_EQ(item.channel(), 0u);
  server.dropConnection();
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  EXPECT_EQ(item.channel(), 9u);
  client.removeItem(&item);
  client.stop();
}

TEST(DeviceManagementSession, ItemWithoutAddressIsNeverOpened) {
  FakeZentServer server;
  CZentClient client("127.0.0.1", server.port(), nullptr, fastOptions());
  CHPAIUDP odd;
  odd.hostProtocol = 4;
  CDeviceManagement item{odd};
  CDeviceManagement good{CHPAIUDP("10.0.0.2", 3671)};
  client.addItem(&item);
  client.addItem(&good);
  client.start();
  ASSERT_TRUE(server.waitForFrames(DM_OPEN_REQ, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(server.received(DM_OPEN_REQ).size(), 1u);
  EXPECT_EQ(firstU32(server.received(DM_OPEN_REQ)[0].body), good.id());
  EXPECT_EQ(item.state(), CZentItem::Closed);
  client.removeItem(&item);
  client.removeItem(&good);
  client.stop();
}

}  // namespace
