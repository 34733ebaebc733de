// Discovery sessions against the scripted fake server.
#include <gtest/gtest.h>

#include <set>

#include "CDiscovery.h"
#include "CDiscoveryAdapter.h"
#include "CDeviceManagement.h"
#include "CZentClient.h"
#include "FakeZentServer.h"
#include "RecordingListeners.h"
#include "TestFrames.h"

using namespace tovik;
using namespace zenttest;

namespace {

std::vector<CVTListEntry> valuesFor(std::uint32_t handle) {
  DeviceDib device;
  device.friendlyName = "GW" + std::to_string(handle);
  return discoveryInfoValues(CHPAIUDP("10.0.0." + std::to_string(handle), 3671), device);
}

// The handle asked for in a DISC_INFO_REQ (instance of record 0).
std::uint32_t handleOf(const ReceivedFrame& f) {
  DiscInfoReq req;
  Reader r(f.body);
  if (readDiscInfoReq(r.cursor, req) != 0 || req.records.size() != 16) return 0;
  return req.records[0].instance;
}

class DiscoveryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server.respond(DISC_OPEN_REQ, [](const ReceivedFrame& f) {
      return std::vector<Bytes>{openRes(DISC_OPEN_RES, firstU32(f.body), 0, 4, 0), deviceFound(4, 5), deviceFound(4, 9)};
    });
    session.addListener(&listener);
    client.start();
    ASSERT_TRUE(client.waitConnected(std::chrono::milliseconds(5000)));
  }
  void TearDown() override {
    client.removeItem(&session);
    client.stop();
  }
  FakeZentServer server;
  CZentClient client{"127.0.0.1", server.port(), nullptr, fastOptions()};
  CDiscovery session;
  RecordingDiscoveryListener listener;
};

TEST_F(DiscoveryFixture, EveryFoundDeviceIsAskedForAndReported) {
  server.respond(DISC_INFO_REQ, [](const ReceivedFrame& f) {
    const std::uint32_t handle = handleOf(f);
    std::vector<Bytes> out{infoRes(firstU32(f.body), 0, valuesFor(handle))};
    if (handle == 9) out.push_back(channelFrame(DISC_STATUS_STOPPED, 4));
    return out;
  });
  client.addItem(&session);
  ASSERT_TRUE(listener.log.waitFor("stopped"));
  const auto requests = server.received(DISC_INFO_REQ);
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    DiscInfoReq req;
    Reader r(requests[i].body);
    ASSERT_EQ(readDiscInfoReq(r.cursor, req), 0);
    EXPECT_EQ(requests[i].bytes.size(), 170u);
    EXPECT_EQ(req.records[0].instance, i == 0 ? 5u : 9u);
    EXPECT_EQ(req.records[5].instance, i == 0 ? 5u : 9u);
  }
  EXPECT_EQ(listener.log.events(),
            (std::vector<std::string>{"attach", "device 0 endpoint GW5", "device 1 endpoint GW9", "stopped"}));
  const auto devices = session.devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].udpEndpoint()->addressText(), "10.0.0.9");
  EXPECT_EQ(client.buffers().freeCount(), client.buffers().count());
}

TEST_F(DiscoveryFixture, RefusedAnswersReportNothingAndFreeTheirBuffers) {
  server.respond(DISC_INFO_REQ, [](const ReceivedFrame& f) {
    return std::vector<Bytes>{infoRes(firstU32(f.body), 7, {}), channelFrame(DISC_STATUS_STOPPED, 4)};
  });
  client.addItem(&session);
  ASSERT_TRUE(listener.log.waitFor("stopped", 2));
  EXPECT_EQ(listener.log.count("device"), 0u);
  EXPECT_TRUE(eventually([&] { return client.buffers().freeCount() == client.buffers().count(); }));
}

// With every send buffer waiting for an answer, further devices wait in a
// queue instead of blocking the connection thread, and are all reported.
TEST_F(DiscoveryFixture, DevicesBeyondTheFreeBuffersAreQueued) {
  server.respond(DISC_OPEN_REQ, [](const ReceivedFrame& f) {
    std::vector<Bytes> out{openRes(DISC_OPEN_RES, firstU32(f.body), 0, 4, 0)};
    for (std::uint32_t h = 1; h <= 12; ++h) out.push_back(deviceFound(4, h));
    return out;
  });
  client.addItem(&session);
  ASSERT_TRUE(server.waitForFrames(DISC_INFO_REQ, 10));
  auto* adapter = dynamic_cast<CDiscoveryAdapter*>(client.adapters()[1].get());
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(eventually([&] { return adapter->queuedRequests() == 2; }));
  EXPECT_EQ(server.received(DISC_INFO_REQ).size(), 10u);
  EXPECT_EQ(client.buffers().freeCount(), 0);

  for (const auto& f : server.received(DISC_INFO_REQ)) server.send(infoRes(session.id(), 0, valuesFor(handleOf(f))));
  ASSERT_TRUE(server.waitForFrames(DISC_INFO_REQ, 12));
  const auto all = server.received(DISC_INFO_REQ);
  for (std::size_t i = 10; i < all.size(); ++i) server.send(infoRes(session.id(), 0, valuesFor(handleOf(all[i]))));
  ASSERT_TRUE(listener.log.waitFor("device", 12));
  std::set<std::uint32_t> handles;
  for (const auto& f : all) handles.insert(handleOf(f));
  EXPECT_EQ(handles.size(), 12u) << "every device asked for once";
  EXPECT_EQ(adapter->queuedRequests(), 0u);
  EXPECT_TRUE(eventually([&] { return client.buffers().freeCount() == client.buffers().count(); }));
}

TEST(DiscoverySession, SessionAddedBeforeTheConnectionIsNeverOpened) {
  FakeZentServer server;
  CZentClient client("127.0.0.1", server.port(), nullptr, fastOptions());
  CDiscovery session;
  CDeviceManagement device{CHPAIUDP("10.0.0.1", 3671)};
  client.addItem(&session);
  client.addItem(&device);
  client.start();
  ASSERT_TRUE(server.waitForFrames(DM_OPEN_REQ, 1));  // the re-open thread has run
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(server.received(DISC_OPEN_REQ).empty());
  client.removeItem(&session);
  client.removeItem(&device);
  client.stop();
}

}  // namespace
