// The connection against a scripted fake server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "CDeviceManagement.h"
#include "CZentClient.h"
#include "FakeZentServer.h"
#include "RecordingListeners.h"
#include "TestLoopback.h"
#include "TestFrames.h"

using namespace tovik;
using namespace zenttest;
using namespace std::chrono_literals;

namespace {

// A device session whose opens the server accepts on channel 7.
class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server.respond(DM_OPEN_REQ, [](const ReceivedFrame& f) {
      return std::vector<Bytes>{openRes(DM_OPEN_RES, firstU32(f.body), 0, 7)};
    });
    item.addListener(&listener);
  }
  void TearDown() override {
    client.removeItem(&item);
    client.stop();
  }
  FakeZentServer server;
  RecordingDmListener listener;  // outlives the item, which detaches it
  CZentClient client{"127.0.0.1", server.port(), nullptr, fastOptions()};
  CDeviceManagement item{CHPAIUDP("192.168.1.10", 3671)};
};

TEST_F(ClientFixture, ItemAddedBeforeTheConnectionIsOpenedAfterIt) {
  client.addItem(&item);
  client.start();
  client.start();
  ASSERT_TRUE(server.waitForFrames(DM_OPEN_REQ, 1));
  const auto open = server.received(DM_OPEN_REQ).front();
  const std::uint8_t id[4] = {static_cast<std::uint8_t>(item.id() >> 24), static_cast<std::uint8_t>(item.id() >> 16),
                              static_cast<std::uint8_t>(item.id() >> 8), static_cast<std::uint8_t>(item.id())};
  EXPECT_EQ(toHex(open.bytes), "00 0C A0 00 " + toHex(Bytes(id, id + 4)) + " 08 01 C0 A8 01 0A 0E 57");
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  EXPECT_EQ(item.channel(), 7u);
  EXPECT_EQ(client.state(), CZentClient::Connected);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.connections(), 1) << "start twice runs one connection";
  EXPECT_EQ(server.received(DM_OPEN_REQ).size(), 1u) << "an item is opened once";
  client.stop();
  client.stop();
  EXPECT_EQ(client.state(), CZentClient::Stopped);
}

TEST_F(ClientFixture, StartsAgainAfterStop) {
  client.addItem(&item);
  client.start();
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  client.stop();
  EXPECT_EQ(item.state(), CZentItem::Closed) << "a broken connection closes its items";
  EXPECT_EQ(item.channel(), 0u);
  client.start();
  ASSERT_TRUE(server.waitForConnections(2));
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  EXPECT_GT(item.sendDeviceConfiguration({1}, nullptr), 0) << "the pool serves again after a stop";
}

TEST(CZentClientItems, OutlivingItemsForgetTheirConnection) {
  CDeviceManagement item{CHPAIUDP("10.0.0.1", 1)};
  {
    CZentClient client("127.0.0.1", 1);
    client.addItem(&item);
    EXPECT_EQ(item.connection(), &client);
  }
  EXPECT_EQ(item.connection(), nullptr);
  EXPECT_EQ(item.sendDeviceConfiguration({1}, nullptr), 0);
}

TEST_F(ClientFixture, OddFramesAreReadWholeAndDropped) {
  client.addItem(&item);
  client.start();
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  server.send(rawFrame(0x1234, {}));                        // length 0, unassigned service
  server.send(rawFrame(0x3020, channelFrame(DM_STATUS_CONNECTED, 7)));  // consumed by the connection
  server.send(rawFrame(0xA0FF, fromHex("00 00 00 07")));        // unknown code of the block
  server.send(rawFrame(DM_CONFIG_IND, fromHex("00 00 00 07 00 09 01")));  // ends inside its bytes
  server.send(configAck(item.id(), 0));                     // nothing waits for it
  server.sendInPieces(channelFrame(DM_STATUS_CONNECTED, 7), 2);  // header in two segments
  ASSERT_TRUE(listener.log.waitFor("connected"));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(listener.log.events(), (std::vector<std::string>{"attach", "connected"}));
  EXPECT_EQ(server.connections(), 1) << "the connection survives";
}

TEST_F(ClientFixture, FramesArriveWholeHoweverTheStreamIsCut) {
  client.addItem(&item);
  client.start();
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  Bytes big(6000);  // larger than what one receive takes in
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  server.send(cat({configInd(7, {1, 2, 3}), configInd(7, big), configInd(7, {4, 5})}));  // three frames in one write
  server.sendInPieces(configInd(7, {6, 7}), 3);  // one frame in pieces
  ASSERT_TRUE(listener.log.waitFor("data", 4));
  std::string bigText = "data";
  for (auto b : big) bigText.append(" ").append(std::to_string(b));
  EXPECT_EQ(listener.log.events(),
            (std::vector<std::string>{"attach", "data 1 2 3", bigText, "data 4 5", "data 6 7"}));
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(ClientFixture, ReconnectsAfterTheServerClosesAndReopensTheItem) {
  client.addItem(&item);
  client.start();
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  ASSERT_GT(item.sendDeviceConfiguration({1, 2, 3}, nullptr), 0);  // never acknowledged
  ASSERT_TRUE(server.waitForFrames(DM_CONFIG_REQ, 1));
  EXPECT_EQ(client.buffers().freeCount(), 9);
  server.dropConnection();
  ASSERT_TRUE(server.waitForConnections(2));
  ASSERT_TRUE(server.waitForFrames(DM_OPEN_REQ, 2));
  EXPECT_EQ(server.received(DM_OPEN_REQ).back().connection, 2);
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  EXPECT_EQ(client.buffers().freeCount(), 10) << "the unanswered request's buffer was given back";
  EXPECT_EQ(client.state(), CZentClient::Connected);
}

TEST_F(ClientFixture, FramesCutShortEndTheConnectionOnly) {
  client.addItem(&item);
  client.start();
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  Bytes cut = rawFrame(DM_CONFIG_IND, Bytes(100, 0));
  cut.resize(20);  // the length announces more than is sent
  server.send(cut);
  server.dropConnection();
  ASSERT_TRUE(server.waitForConnections(2));
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  server.send(Bytes{0x00, 0x04, 0xA0});  // closes inside a header
  server.dropConnection();
  ASSERT_TRUE(server.waitForConnections(3));
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  server.send(channelFrame(DM_STATUS_CONNECTED, 7));
  ASSERT_TRUE(listener.log.waitFor("connected"));
  EXPECT_EQ(listener.log.count("data"), 0u);
}

TEST_F(ClientFixture, StopEndsABlockedReceivePromptly) {
  client.start();
  ASSERT_TRUE(server.waitForConnections(1));
  ASSERT_TRUE(eventually([&] { return client.state() == CZentClient::Connected; }));
  const auto begin = std::chrono::steady_clock::now();
  client.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_TRUE(server.waitDisconnected());
}

TEST_F(ClientFixture, StopWakesASenderWaitingForABuffer) {
  CZentClient small("127.0.0.1", server.port(), nullptr, fastOptions(2));
  small.addItem(&item);
  small.start();
  ASSERT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  ASSERT_GT(item.sendDeviceConfiguration({1}, nullptr), 0);
  ASSERT_GT(item.sendDeviceConfiguration({2}, nullptr), 0);
  auto third = std::async(std::launch::async, [&] { return item.sendDeviceConfiguration({3}, nullptr); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  small.stop();
  ASSERT_EQ(third.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(third.get(), -1);
  small.removeItem(&item);
}

TEST_F(ClientFixture, AnOpenThatFindsNoFreeBufferGoesOutWhenOneIsFreed) {
  // The open requests after connecting go out at once when buffers are free;
  // when none is, they wait for one instead of being dropped.
  CZentClient small("127.0.0.1", server.port(), nullptr, fastOptions(2));
  CNBuffer* first = small.buffers().acquire(1);
  CNBuffer* second = small.buffers().acquire(2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  small.addItem(&item);
  small.start();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server.received(DM_OPEN_REQ).empty());
  small.buffers().release(first);
  ASSERT_TRUE(server.waitForFrames(DM_OPEN_REQ, 1));
  EXPECT_TRUE(eventually([&] { return item.state() == CZentItem::Open; }));
  small.buffers().release(second);
  small.removeItem(&item);
  small.stop();
}

TEST(CZentClientConnect, RetriesUntilTheServerListensAndStopsPromptly) {
  // A port that nothing listens on yet.
  qvtest::LoopbackListener probe(-1);

  CZentClient client("127.0.0.1", probe.port(), nullptr, fastOptions());
  client.start();
  EXPECT_FALSE(client.waitConnected(100ms));  // refused attempts, with pauses
  EXPECT_EQ(client.state(), CZentClient::Connecting);
  ASSERT_TRUE(probe.listen(1));
  EXPECT_TRUE(client.waitConnected(5s));
  client.stop();
  EXPECT_FALSE(client.waitConnected(5s)) << "returns at once when stopped";

  CZentClient refused("127.0.0.1", qvtest::unusedPort(), nullptr, fastOptions());
  refused.start();
  std::this_thread::sleep_for(50ms);
  const auto begin = std::chrono::steady_clock::now();
  refused.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

TEST(CZentClientConnect, NoAddressStopsAtOnce) {
  CZentClient client("0.0.0.0", 3011, nullptr, fastOptions());
  client.start();
  EXPECT_TRUE(eventually([&] { return client.state() == CZentClient::Stopped; }));
}

TEST_F(ClientFixture, ConcurrentSendersNeverInterleaveFrames) {
  server.respond(DM_CONFIG_REQ, [](const ReceivedFrame& f) {
    return std::vector<Bytes>{configAck(firstU32(f.body), 0)};
  });
  constexpr int kItems = 3, kRequests = 40;
  std::vector<std::unique_ptr<RecordingDmListener>> listeners;  // outlive the items, which detach them
  std::vector<std::unique_ptr<CDeviceManagement>> items;
  for (int i = 0; i < kItems; ++i) {
    items.push_back(std::make_unique<CDeviceManagement>(CHPAIUDP("10.0.0.1", 3671)));
    listeners.push_back(std::make_unique<RecordingDmListener>());
    items.back()->addListener(listeners.back().get());
    client.addItem(items.back().get());
  }
  client.start();
  for (auto& i : items) ASSERT_TRUE(eventually([&] { return i->state() == CZentItem::Open; }));
  std::vector<std::thread> senders;
  for (int i = 0; i < kItems; ++i) {
    senders.emplace_back([&, i] {
      for (int r = 0; r < kRequests; ++r) {
        const Bytes frame(static_cast<std::size_t>(1 + (r * 37 + i) % 200), static_cast<std::uint8_t>(i));
        if (items[i]->sendDeviceConfiguration(frame, reinterpret_cast<void*>(static_cast<std::uintptr_t>(r))) <= 0) return;
        if (!listeners[i]->log.waitFor("ack 0 " + std::to_string(r) + "", 1)) return;
      }
    });
  }
  for (auto& s : senders) s.join();
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(listeners[i]->log.count("ack 0"), std::size_t{kRequests}) << i;
  for (const auto& f : server.received()) {
    ASSERT_TRUE(f.service == DM_OPEN_REQ || f.service == DM_CONFIG_REQ) << toHex(f.bytes);
    if (f.service == DM_CONFIG_REQ) {
      DmConfigReq req;
      Reader r(f.body);
      ASSERT_EQ(readDmConfigReq(r.cursor, req), 0);
      ASSERT_EQ(r.cursor.remaining(), 0);
      for (auto b : req.data) ASSERT_EQ(b, req.data[0]) << "bytes of two frames mixed";
    }
  }
  for (auto& i : items) client.removeItem(i.get());
}

}  // namespace
