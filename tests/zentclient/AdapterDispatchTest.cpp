// Frame handling of the adapters, fed with byte tables and no socket.
#include <gtest/gtest.h>

#include <stdexcept>

#include "CDeviceManagement.h"
#include "CDeviceManagementAdapter.h"
#include "CDiscovery.h"
#include "CDiscoveryAdapter.h"
#include "CZentClient.h"
#include "DeviceManagementFrames.h"
#include "DiscoveryFrames.h"
#include "RecordingListeners.h"
#include "ZentTestUtil.h"

using namespace tovik;
using zenttest::Bytes;
using zenttest::cat;
using zenttest::fromHex;
using zenttest::Reader;

namespace {

Bytes u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Offers one frame body to the adapters in order, as the connection does.
bool deliver(CZentClient& client, std::uint16_t service, const Bytes& body) {
  for (const auto& adapter : client.adapters()) {
    Reader r(body);
    if (adapter->handleFrame(service, r.cursor)) return true;
  }
  return false;
}

class DeviceManagementDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    item.addListener(&first);
    item.addListener(&second);
    client.addItem(&item);
  }
  void TearDown() override { client.removeItem(&item); }
  void open(std::uint32_t channel) {
    ASSERT_TRUE(deliver(client, DM_OPEN_RES, cat({u32(item.id()), u32(0), u32(channel), {3}})));
  }
  zenttest::RecordingDmListener first, second;  // outlive the item, which detaches them
  CZentClient client{"127.0.0.1", 3011};
  CDeviceManagement item{CHPAIUDP("192.168.1.10", 3671)};
};

TEST_F(DeviceManagementDispatch, OpenResponseSetsTheItemAndCallsNoListener) {
  EXPECT_EQ(item.connection(), &client);
  EXPECT_EQ(item.state(), CZentItem::Closed);
  open(7);
  EXPECT_EQ(item.state(), CZentItem::Open);
  EXPECT_EQ(item.channel(), 7u);
  EXPECT_EQ(item.status(), 3);
  ASSERT_TRUE(deliver(client, DM_OPEN_RES, cat({u32(item.id()), u32(5)})));
  EXPECT_EQ(item.state(), CZentItem::Refused);
  EXPECT_EQ(item.channel(), 0u);
  EXPECT_EQ(item.status(), 0);
  EXPECT_FALSE(deliver(client, DM_STATUS_CONNECTED, u32(7))) << "a refused item leaves its channel";
  EXPECT_FALSE(deliver(client, DM_OPEN_RES, cat({u32(item.id() + 1000), u32(0), u32(1), {1}})));
  EXPECT_FALSE(deliver(client, DM_OPEN_RES, cat({u32(item.id()), u32(0), u32(1)}))) << "status byte missing";
  EXPECT_EQ(first.log.events(), std::vector<std::string>{"attach"});
}

TEST_F(DeviceManagementDispatch, StatusReportsReachEveryListenerOnce) {
  open(7);
  struct Case {
    std::uint16_t service;
    std::uint8_t status;
    const char* event;
  };
  for (const Case& c : {Case{DM_STATUS_CONNECTING, 1, "connecting"}, Case{DM_STATUS_CONNECTED, 5, "connected"},
                        Case{DM_STATUS_DISCONNECTED, 6, "disconnected"}}) {
    SCOPED_TRACE(c.event);
    ASSERT_TRUE(deliver(client, c.service, u32(7)));
    EXPECT_EQ(item.status(), c.status);
    EXPECT_EQ(first.log.count(c.event), 1u);
    EXPECT_EQ(second.log.count(c.event), 1u);
  }
  EXPECT_FALSE(deliver(client, DM_STATUS_CONNECTED, u32(8)));
  EXPECT_FALSE(deliver(client, DM_STATUS_CONNECTED, fromHex("00 00")));
  EXPECT_FALSE(deliver(client, DM_STATUS_RESERVED, u32(7)));
  EXPECT_FALSE(deliver(client, 0xA0FF, u32(7)));
  EXPECT_EQ(first.log.count("connected"), 1u);
}

TEST_F(DeviceManagementDispatch, DeviceFrames) {
  open(7);
  ASSERT_TRUE(deliver(client, DM_CONFIG_IND, fromHex("00 00 00 07 00 00")));
  ASSERT_TRUE(deliver(client, DM_CONFIG_IND, fromHex("00 00 00 07 00 02 FC 01")));
  EXPECT_EQ(first.log.count("data"), 2u);
  EXPECT_EQ(first.log.events().back(), "data 252 1");
  EXPECT_FALSE(deliver(client, DM_CONFIG_IND, fromHex("00 00 00 07 00 05 01 02")));  // ends inside the bytes
  EXPECT_FALSE(deliver(client, DM_CONFIG_IND, fromHex("00 00 00")));
  EXPECT_FALSE(deliver(client, DM_CONFIG_IND, fromHex("00 00 00 09 00 00")));
  EXPECT_EQ(first.log.count("data"), 2u);
}

TEST_F(DeviceManagementDispatch, AcknowledgementsMatchTheWaitingBuffer) {
  open(7);
  auto& pool = client.buffers();
  EXPECT_FALSE(deliver(client, DM_CONFIG_ACK, cat({u32(item.id()), u32(0)}))) << "nothing waits";

  CNBuffer* request = pool.acquire(item.id());
  ASSERT_TRUE(pool.expectReply(request, item.id(), 1234));
  pool.sendDone(request);
  ASSERT_TRUE(deliver(client, DM_CONFIG_ACK, cat({u32(item.id()), u32(0)})));
  EXPECT_EQ(first.log.events().back(), "ack 0 1234");
  EXPECT_EQ(pool.freeCount(), pool.count());

  request = pool.acquire(item.id());
  ASSERT_TRUE(pool.expectReply(request, item.id(), 99));
  pool.sendDone(request);
  ASSERT_TRUE(deliver(client, DM_CONFIG_ACK, u32(item.id())));
  EXPECT_EQ(second.log.events().back(), "ack 1 99") << "a missing result reports 1";
  EXPECT_EQ(pool.freeCount(), pool.count());

  EXPECT_FALSE(deliver(client, DM_CONFIG_ACK, cat({u32(item.id() + 1000), u32(0)})));
  EXPECT_FALSE(deliver(client, DM_CONFIG_ACK, fromHex("00")));
}

TEST_F(DeviceManagementDispatch, SendingWithoutAConnectionGivesTheBufferBack) {
  EXPECT_EQ(item.sendDeviceConfiguration({1, 2, 3}, nullptr), -1);
  EXPECT_EQ(client.buffers().freeCount(), client.buffers().count());
  CDeviceManagement loose{CHPAIUDP("10.0.0.1", 1)};
  EXPECT_EQ(loose.sendDeviceConfiguration({1}, nullptr), 0) << "not added to a connection";
  EXPECT_EQ(item.sendDeviceConfiguration(Bytes(0xFFF8), nullptr), ERR_SPACE);
  EXPECT_EQ(client.buffers().freeCount(), client.buffers().count());
}

TEST_F(DeviceManagementDispatch, RemovedItemsReceiveNothing) {
  open(7);
  client.removeItem(&item);
  EXPECT_FALSE(deliver(client, DM_STATUS_CONNECTED, u32(7)));
  EXPECT_FALSE(deliver(client, DM_OPEN_RES, cat({u32(item.id()), u32(0), u32(7), {1}})));
  EXPECT_EQ(client.itemCount(), 0u);
}

TEST(CDeviceManagement, ListenerSet) {
  zenttest::RecordingDmListener a, b;
  {
    CDeviceManagement item{CHPAIUDP("10.0.0.1", 1)};
    item.addListener(&a);
    item.addListener(&a);
    EXPECT_EQ(a.log.count("attach"), 1u);
    item.removeListener(&b);
    EXPECT_TRUE(b.log.events().empty());
    item.addListener(&b);
    item.removeListener(&b);
    EXPECT_EQ(b.log.count("detach"), 1u);
    item.addListener(&b);
  }
  EXPECT_EQ(a.log.count("detach"), 1u) << "destroying the item detaches every listener";
  EXPECT_EQ(b.log.count("detach"), 2u);
}

TEST(CZentClient, ConstructionAndItems) {
  EXPECT_NO_THROW(CZentClient("1.2.3", 1));
  for (const char* bad : {"1.2.3.x", "255.255.255.255", "", "host.example"}) {
    SCOPED_TRACE(bad);
    try {
      CZentClient c(bad, 1);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "CZentClient.setServerIP");
    }
  }
  CZentClient client("127.0.0.1", 1);
  EXPECT_EQ(client.state(), CZentClient::Stopped);
  struct Foreign : CZentItem {};
  Foreign foreign;
  client.addItem(&foreign);
  EXPECT_EQ(client.itemCount(), 0u);
  EXPECT_EQ(foreign.connection(), nullptr);
  CDiscovery a, b;
  EXPECT_NE(a.id(), 0u);
  EXPECT_NE(a.id(), b.id());
  client.addItem(&a);
  client.addItem(&a);
  EXPECT_EQ(client.itemCount(), 1u) << "an id is accepted once";
  client.removeItem(&a);
  EXPECT_EQ(client.itemCount(), 0u);
}

class DiscoveryDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    session.addListener(&listener);
    client.addItem(&session);
    ASSERT_TRUE(deliver(client, DISC_OPEN_RES, cat({u32(session.id()), u32(0), u32(4), {0}})));
  }
  void TearDown() override { client.removeItem(&session); }
  // A buffer waiting for an answer about `handle`, as a sent DISC_INFO_REQ leaves it.
  void expectAnswer(std::uint32_t handle) {
    CNBuffer* b = client.buffers().acquire(session.id());
    ASSERT_TRUE(client.buffers().expectReply(b, session.id(), handle));
    client.buffers().sendDone(b);
  }
  static Bytes answer(std::uint32_t id, const std::vector<CVTListEntry>& values) {
    Bytes frame = zenttest::bytesOf([&](CStc& o) { return writeDiscInfoRes(o, {id, 0, values}); });
    return Bytes(frame.begin() + 4, frame.end());
  }
  CZentClient client{"127.0.0.1", 3011};
  CDiscovery session;
  zenttest::RecordingDiscoveryListener listener;
};

TEST_F(DiscoveryDispatch, StatusReports) {
  EXPECT_EQ(session.state(), CZentItem::Open);
  ASSERT_TRUE(deliver(client, DISC_STATUS_CONNECTING, u32(4)));
  ASSERT_TRUE(deliver(client, DISC_STATUS_RESERVED, u32(4)));
  ASSERT_TRUE(deliver(client, DISC_STATUS_STOPPED, u32(4)));
  EXPECT_FALSE(deliver(client, DISC_STATUS_STOPPED, u32(5)));
  EXPECT_FALSE(deliver(client, DISC_PASSED_ON, u32(4)));
  EXPECT_EQ(listener.log.events(), (std::vector<std::string>{"attach", "connecting", "reserved", "stopped"}));
  EXPECT_EQ(session.status(), 0) << "status reports leave the status byte";
  ASSERT_TRUE(deliver(client, DISC_OPEN_RES, cat({u32(session.id()), u32(0), u32(4)})));
  EXPECT_EQ(session.state(), CZentItem::Refused) << "accepted without channel and status";
}

TEST_F(DiscoveryDispatch, AnswersBecomeDevices) {
  const auto values = discoveryInfoValues(CHPAIUDP("10.0.0.5", 3671), [] {
    DeviceDib d;
    d.friendlyName = "GW";
    return d;
  }());
  EXPECT_FALSE(deliver(client, DISC_INFO_RES, answer(session.id(), values))) << "nothing waits";
  expectAnswer(5);
  expectAnswer(9);
  ASSERT_TRUE(deliver(client, DISC_INFO_RES, answer(session.id(), values)));
  auto tcp = values;
  tcp[2] = CVTListEntry::scalar(FT_UINT8, 2);
  ASSERT_TRUE(deliver(client, DISC_INFO_RES, answer(session.id(), tcp)));
  EXPECT_EQ(listener.log.count("device"), 2u);
  EXPECT_EQ(listener.log.events()[1], "device 0 endpoint GW");
  EXPECT_EQ(listener.log.events()[2], "device 1 - GW");
  EXPECT_EQ(session.deviceCount(), 2u);
  EXPECT_EQ(client.buffers().freeCount(), client.buffers().count());
}

TEST_F(DiscoveryDispatch, FailedAnswersFreeTheBufferAndReportNothing) {
  const Bytes cases[] = {
      cat({u32(session.id()), u32(3)}),                    // non-zero result
      cat({u32(session.id()), u32(0), fromHex("00 10 00 0A")}),  // values cut short
      cat({u32(session.id()), fromHex("00 00")}),              // result cut short
  };
  for (const auto& body : cases) {
    expectAnswer(1);
    ASSERT_TRUE(deliver(client, DISC_INFO_RES, body));
    EXPECT_EQ(client.buffers().freeCount(), client.buffers().count());
  }
  EXPECT_EQ(listener.log.count("device"), 0u);
  EXPECT_FALSE(deliver(client, DISC_INFO_RES, cat({u32(session.id() + 1000), u32(0)})));
}

}  // namespace

namespace {

// Random bodies for every code of both blocks: nothing crashes (the
// sanitizer builds check the memory), and the pool never counts more free
// buffers than it has.
TEST(AdapterDispatch, RandomBodiesAreHandledSafely) {
  zenttest::RecordingDmListener dmListener;
  zenttest::RecordingDiscoveryListener discListener;
  CZentClient client("127.0.0.1", 3011);
  CDeviceManagement device{CHPAIUDP("10.0.0.1", 3671)};
  CDiscovery search;
  device.addListener(&dmListener);
  search.addListener(&discListener);
  client.addItem(&device);
  client.addItem(&search);
  ASSERT_TRUE(deliver(client, DM_OPEN_RES, cat({u32(device.id()), u32(0), u32(1), {5}})));
  ASSERT_TRUE(deliver(client, DISC_OPEN_RES, cat({u32(search.id()), u32(0), u32(1), {0}})));
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  std::vector<std::uint16_t> codes;
  for (std::uint16_t c = 0xA000; c <= 0xA02F; ++c) codes.push_back(c);
  codes.push_back(DISC_INFO_REQ);
  codes.push_back(DISC_INFO_RES);
  auto& pool = client.buffers();
  for (int round = 0; round < 3000; ++round) {
    if (pool.freeCount() > 1 && round % 7 == 0) {  // one stays free: a found device takes it here
      const std::uint32_t owner = round % 2 ? device.id() : search.id();
      CNBuffer* b = pool.acquire(owner);
      ASSERT_TRUE(pool.expectReply(b, owner, 0));
      pool.sendDone(b);
    }
    Bytes body(next() % 48);
    for (auto& b : body) b = next() % 4 == 0 ? 0 : next();
    // Often aim at the known item ids and channel 1.
    if (body.size() >= 4 && next() % 2) {
      const Bytes id = u32(next() % 3 == 0 ? 1 : (next() % 2 ? device.id() : search.id()));
      std::copy(id.begin(), id.end(), body.begin());
    }
    (void)deliver(client, codes[next() % codes.size()], body);
    ASSERT_LE(pool.freeCount(), pool.count());
  }
  client.removeItem(&device);
  client.removeItem(&search);
  EXPECT_EQ(pool.freeCount(), pool.count()) << "removing the items frees what they waited for";
}

}  // namespace
