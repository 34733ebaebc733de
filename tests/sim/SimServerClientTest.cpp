// The simulated server as the project's own client library sees it:
// device sessions, discovery, fault switches and the state file.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "CDeviceManagement.h"
#include "CDiscovery.h"
#include "CSimServer.h"
#include "CZentClient.h"
#include "SimTestUtil.h"
#include "TestFiles.h"

namespace sim {
namespace {

using namespace cemi;  // the frame functions and the family's property keys
using simtest::Bytes;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records every call-back of one device session.
class SessionRecorder : public tovik::CDeviceManagementListener {
 private:
  template <typename F>
  void update(F f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f();
      ++version_;
    }
    changed_.notify_all();
  }
  template <typename F>
  auto locked(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

 public:
  void onStatusConnecting(tovik::CDeviceManagement*) override { update([&] { ++connecting_; }); }
  void onStatusConnected(tovik::CDeviceManagement*) override { update([&] { ++connected_; }); }
  void onStatusDisconnected(tovik::CDeviceManagement*) override { update([&] { ++disconnected_; }); }
  void onDeviceConfigurationAck(tovik::CDeviceManagement*, std::int32_t result, void*) override {
    update([&] { acks_.push_back(result); });
  }
  void onDeviceConfiguration(tovik::CDeviceManagement*, const std::vector<std::uint8_t>& data) override {
    update([&] { frames_.push_back({data, Clock::now()}); });
  }

  /// Waits until `done` (which may call the accessors) holds, at most `wait`.
  template <typename Predicate>
  bool waitFor(Predicate done, std::chrono::milliseconds wait = 5000ms) {
    const auto deadline = Clock::now() + wait;
    while (true) {
      const std::uint64_t seen = locked([&] { return version_; });
      if (done()) return true;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [&] { return version_ != seen; })) {
        lock.unlock();
        return done();
      }
    }
  }
  bool waitConnected(std::chrono::milliseconds wait = 5000ms) { return waitFor([&] { return connected() > 0; }, wait); }

  int connecting() { return locked([&] { return connecting_; }); }
  int connected() { return locked([&] { return connected_; }); }
  int disconnected() { return locked([&] { return disconnected_; }); }
  std::vector<std::int32_t> acks() { return locked([&] { return acks_; }); }
  std::size_t frameCount() { return locked([&] { return frames_.size(); }); }

  /// Sends one frame and waits for the device's answer; nothing when none comes within `wait`.
  std::optional<Bytes> exchange(tovik::CDeviceManagement& dm, const Bytes& request,
                                std::chrono::milliseconds wait = 5000ms, Clock::time_point* answeredAt = nullptr) {
    std::size_t before = frameCount();
    (void)dm.sendDeviceConfiguration(request, nullptr);
    if (!waitFor([&] { return frameCount() > before; }, wait)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    if (answeredAt != nullptr) *answeredAt = frames_[before].at;
    return frames_[before].data;
  }

 private:
  struct Received {
    Bytes data;
    Clock::time_point at;
  };

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::uint64_t version_ = 0;  // counts call-backs
  int connecting_ = 0, connected_ = 0, disconnected_ = 0;
  std::vector<std::int32_t> acks_;
  std::vector<Received> frames_;
};

tovik::ZentClientOptions quickClient() {
  tovik::ZentClientOptions o;
  o.connectTimeout = 1000ms;
  o.retryPauseMax = 100ms;
  return o;
}

// One client connection with one device session to ip:port; closes both on
// destruction, in the order the service's controller does.
class Session {
 public:
  Session(std::uint16_t serverPort, const std::string& ip, int port)
      : client_("127.0.0.1", serverPort, nullptr, quickClient()), dm_(CHPAIUDP(ip, port)) {
    client_.start();
    dm_.addListener(&recorder);
    client_.addItem(&dm_);
  }
  ~Session() {
    dm_.removeListener(&recorder);
    client_.removeItem(&dm_);
    client_.stop();
  }
  std::optional<Bytes> exchange(const Bytes& request, std::chrono::milliseconds wait = 5000ms,
                                Clock::time_point* at = nullptr) {
    return recorder.exchange(dm_, request, wait, at);
  }
  tovik::CDeviceManagement& dm() { return dm_; }
  SessionRecorder recorder;

 private:
  tovik::CZentClient client_;
  tovik::CDeviceManagement dm_;
};

Bytes frame(std::uint8_t code, PropertyKey key, unsigned start, unsigned n, const Bytes& data = {}) {
  Bytes f;
  EXPECT_EQ(appendFrame(f, {code, key.objectType, 1, key.pid, static_cast<std::uint8_t>(n),
                            static_cast<std::uint16_t>(start)}, data),
            CEMI_OK);
  return f;
}
Bytes readCount(PropertyKey key) { return frame(CEMI_PROP_READ_REQ, key, 0, 1); }
Bytes readElements(PropertyKey key, unsigned start, unsigned n) { return frame(CEMI_PROP_READ_REQ, key, start, n); }
Bytes writeElements(PropertyKey key, unsigned start, unsigned n, const Bytes& data) {
  return frame(CEMI_PROP_WRITE_REQ, key, start, n, data);
}

CSimOptions quickOptions() {
  CSimOptions o;
  o.searchTime = 300ms;
  return o;
}

TEST(SimServerClient, SessionReadsIdentityRoundTripsSchedulesAndGetsNegativeResponses) {
  CSimServer server(quickOptions());
  ASSERT_TRUE(server.start()) << server.error();
  Session s(server.port(), "192.168.1.10", 3671);
  ASSERT_TRUE(s.recorder.waitConnected());
  EXPECT_EQ(s.recorder.connecting(), 1);

  // Firmware 1.3.0 and the serial number, one element each.
  auto fw = s.exchange(readElements(PROP_FIRMWARE, 1, 1));
  ASSERT_TRUE(fw);
  EXPECT_EQ(*fw, (Bytes{0xFB, 0x00, 0x00, 0x01, 201, 0x10, 0x01, 1, 3, 0, 0}));
  auto serial = s.exchange(readElements(PROP_SERIAL_NUMBER, 1, 1));
  ASSERT_TRUE(serial);
  EXPECT_EQ(*serial, (Bytes{0xFB, 0x00, 0x00, 0x01, 11, 0x10, 0x01, 0x00, 0xC5, 0x10, 0x00, 0x00, 0x01}));

  // 31 schedules: the count, then chunks of 15, 15 and 1, each confirmed with 7 bytes.
  Bytes all(310);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 3 + 1);
  auto confirm = s.exchange(writeElements(PROP_SCHEDULES, 0, 1, Bytes{0, 31}));
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->size(), 7u);
  for (unsigned start = 1; start <= 31; start += 15) {
    const unsigned n = std::min(15u, 32 - start);
    auto c = s.exchange(writeElements(PROP_SCHEDULES, start, n,
                                      Bytes(all.begin() + (start - 1) * 10, all.begin() + (start - 1 + n) * 10)));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->size(), 7u) << "chunk at " << start;
  }
  auto count = s.exchange(readCount(PROP_SCHEDULES));
  ASSERT_TRUE(count);
  ASSERT_EQ(count->size(), 9u);
  EXPECT_EQ((*count)[7] << 8 | (*count)[8], 31);
  Bytes back;
  for (unsigned start = 1; start <= 31; start += 15) {
    auto r = s.exchange(readElements(PROP_SCHEDULES, start, std::min(15u, 32 - start)));
    ASSERT_TRUE(r);
    back.insert(back.end(), r->begin() + 7, r->end());
  }
  EXPECT_EQ(back, all);
  EXPECT_EQ(server.gateway("192.168.1.10", 3671)->property(PROP_SCHEDULES), all);

  // Refusals: unknown property 7, index past the end 9, read-only 5.
  auto unknown = s.exchange(readElements(PropertyKey{OBJ_SCHEDULER, 99}, 1, 1));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, (Bytes{0xFB, 0xC3, 0x54, 0x01, 99, 0x00, 0x01, 7}));
  auto past = s.exchange(readElements(PROP_SCHEDULES, 32, 1));
  ASSERT_TRUE(past);
  EXPECT_EQ(past->back(), 9);
  auto readOnly = s.exchange(writeElements(PROP_FIRMWARE, 1, 1, Bytes{9, 9, 9, 9}));
  ASSERT_TRUE(readOnly);
  EXPECT_EQ(readOnly->back(), 5);

  // Every acknowledgement said 0, and the gateway recorded every request in order.
  for (std::int32_t ack : s.recorder.acks()) EXPECT_EQ(ack, 0);
  auto requests = server.gateway("192.168.1.10", 3671)->requests();
  ASSERT_EQ(requests.size(), 13u);
  EXPECT_EQ(requests.front().frame, readElements(PROP_FIRMWARE, 1, 1));
  EXPECT_EQ(requests.back().frame, writeElements(PROP_FIRMWARE, 1, 1, Bytes{9, 9, 9, 9}));
  EXPECT_EQ(requests.front().channel, s.dm().channel());
}

// Records a discovery session.
class SearchRecorder : public tovik::CDiscoveryListener {
 public:
  void onStatusStopped(tovik::CDiscovery*) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stoppedAt_ = Clock::now();
      stopped_ = true;
    }
    changed_.notify_all();
  }
  bool waitStopped(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return stopped_; });
  }
  Clock::time_point stoppedAt() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stoppedAt_;
  }

 private:
  std::mutex mutex_;  // guards stopped_ and stoppedAt_
  std::condition_variable changed_;
  bool stopped_ = false;
  Clock::time_point stoppedAt_;
};

TEST(SimServerClient, SearchReportsEveryGatewayWithEndpointAndDeviceInformation) {
  CSimOptions options = quickOptions();
  options.gateways.push_back(makeDefaultGateway());
  CSimGatewayConfig second = makeDefaultGateway();
  second.name = "upstairs";
  second.ip = "192.168.1.11";
  second.port = 3672;
  (void)second.properties.setElements(PROP_SERIAL_NUMBER, Bytes{1, 2, 3, 4, 5, 6});
  options.gateways.push_back(second);
  CSimServer server(options);
  ASSERT_TRUE(server.start()) << server.error();

  tovik::CZentClient client("127.0.0.1", server.port(), nullptr, quickClient());
  tovik::CDiscovery search;
  SearchRecorder recorder;
  search.addListener(&recorder);
  client.start();
  // The session must be added while connected, or its open is never sent.
  const auto until = Clock::now() + 5s;
  while (client.state() != tovik::CZentClient::Connected && Clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(client.state(), tovik::CZentClient::Connected);
  const auto started = Clock::now();
  client.addItem(&search);
  ASSERT_TRUE(recorder.waitStopped(5s));
  EXPECT_GE(recorder.stoppedAt() - started, 250ms);
  const auto devicesUntil = Clock::now() + 2s;
  while (search.deviceCount() < 2 && Clock::now() < devicesUntil) std::this_thread::sleep_for(5ms);
  auto devices = search.devices();
  search.removeListener(&recorder);
  client.removeItem(&search);
  client.stop();

  ASSERT_EQ(devices.size(), 2u);
  std::map<std::string, const tovik::CDiscoveryItem*> byName;
  for (const auto& d : devices) {
    ASSERT_NE(d.udpEndpoint(), nullptr);
    ASSERT_NE(d.deviceDib(), nullptr);
    byName[d.deviceDib()->friendlyName] = &d;
  }
  ASSERT_EQ(byName.count("sim-gateway-1"), 1u);
  ASSERT_EQ(byName.count("upstairs"), 1u);
  const auto* a = byName["sim-gateway-1"];
  EXPECT_EQ(a->udpEndpoint()->addressText(), "192.168.1.10");
  EXPECT_EQ(a->udpEndpoint()->portNumber(), 3671);
  EXPECT_EQ(a->deviceDib()->serialNumber, (Bytes{0x00, 0xC5, 0x10, 0x00, 0x00, 0x01}));
  EXPECT_EQ(a->deviceDib()->macAddress, (Bytes{0x02, 0x51, 0x56, 0x00, 0x00, 0x0A}));
  EXPECT_EQ(a->deviceDib()->routingMulticast, htonl(0xE000170C));  // 224.0.23.12
  const auto* b = byName["upstairs"];
  EXPECT_EQ(b->udpEndpoint()->addressText(), "192.168.1.11");
  EXPECT_EQ(b->udpEndpoint()->portNumber(), 3672);
  EXPECT_EQ(b->deviceDib()->serialNumber, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(SimServerClient, AnOpenForAnAddressWithoutAGatewayNeverConnects) {
  CSimServer server(quickOptions());
  ASSERT_TRUE(server.start()) << server.error();
  Session s(server.port(), "192.168.1.99", 3671);
  ASSERT_TRUE(s.recorder.waitFor([&] { return s.recorder.connecting() > 0; }));
  EXPECT_EQ(s.dm().state(), tovik::CZentItem::Open);
  EXPECT_FALSE(s.recorder.waitConnected(400ms));
}

// Each fault switch, seen through the client library.
TEST(SimServerClient, EachFaultSwitchProducesItsFault) {
  CSimServer server(quickOptions());
  ASSERT_TRUE(server.start()) << server.error();
  CSimGateway* g = server.gateway("192.168.1.10", 3671);
  ASSERT_NE(g, nullptr);
  const Bytes firmware = readElements(PROP_FIRMWARE, 1, 1);

  {
    SCOPED_TRACE("never answer the open");
    CSimFaults f;
    f.open = CSimFaults::Open::Never;
    g->setFaults(f);
    Session s(server.port(), "192.168.1.10", 3671);
    EXPECT_FALSE(s.recorder.waitFor([&] { return s.recorder.connecting() > 0; }, 400ms));
    EXPECT_EQ(s.dm().state(), tovik::CZentItem::Opening);
  }
  {
    SCOPED_TRACE("refuse the open");
    CSimFaults f;
    f.open = CSimFaults::Open::Refuse;
    g->setFaults(f);
    Session s(server.port(), "192.168.1.10", 3671);
    const auto until = Clock::now() + 3s;
    while (s.dm().state() != tovik::CZentItem::Refused && Clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(s.dm().state(), tovik::CZentItem::Refused);
    EXPECT_EQ(s.recorder.connected(), 0);
  }
  {
    SCOPED_TRACE("non-zero acknowledgement");
    CSimFaults f;
    f.ackResult = 42;
    g->setFaults(f);
    Session s(server.port(), "192.168.1.10", 3671);
    ASSERT_TRUE(s.recorder.waitConnected());
    EXPECT_FALSE(s.exchange(firmware, 300ms));
    EXPECT_TRUE(s.recorder.waitFor([&] { return !s.recorder.acks().empty(); }));
    EXPECT_EQ(s.recorder.acks(), std::vector<std::int32_t>{42});
  }
  {
    SCOPED_TRACE("negative response for a chosen property");
    CSimFaults f;
    f.negative = true;
    f.negativeProperty = PROP_SCHEDULES;
    f.negativeCode = DEVICE_ERR_MEMORY;
    g->setFaults(f);
    Session s(server.port(), "192.168.1.10", 3671);
    ASSERT_TRUE(s.recorder.waitConnected());
    auto refused = s.exchange(readCount(PROP_SCHEDULES));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (Bytes{0xFB, 0xC3, 0x54, 0x01, 60, 0x00, 0x00, 4}));
    auto other = s.exchange(readCount(PROP_SCENES));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->size(), 9u);
  }
  {
    SCOPED_TRACE("drop after the second request");
    CSimFaults f;
    f.dropAfter = 2;
    g->setFaults(f);
    Session s(server.port(), "192.168.1.10", 3671);
    ASSERT_TRUE(s.recorder.waitConnected());
    EXPECT_TRUE(s.exchange(firmware));
    EXPECT_EQ(s.recorder.disconnected(), 0);
    EXPECT_TRUE(s.exchange(firmware));
    EXPECT_TRUE(s.recorder.waitFor([&] { return s.recorder.disconnected() == 1; }));
    EXPECT_FALSE(s.exchange(firmware, 300ms));
    EXPECT_TRUE(s.recorder.waitFor([&] { return s.recorder.acks().size() >= 3; }));
    auto acks = s.recorder.acks();
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_NE(acks[2], 0);
  }
  {
    SCOPED_TRACE("silent device");
    CSimFaults f;
    f.silent = true;
    g->setFaults(f);
    Session s(server.port(), "192.168.1.10", 3671);
    ASSERT_TRUE(s.recorder.waitConnected());
    EXPECT_FALSE(s.exchange(firmware, 300ms));
    EXPECT_TRUE(s.recorder.waitFor([&] { return !s.recorder.acks().empty(); }));
    EXPECT_EQ(s.recorder.acks(), std::vector<std::int32_t>{0});
  }
  {
    SCOPED_TRACE("delay every answer");
    CSimFaults f;
    f.delayMs = 300;
    g->setFaults(f);
    const auto opened = Clock::now();
    Session s(server.port(), "192.168.1.10", 3671);
    ASSERT_TRUE(s.recorder.waitConnected());
    EXPECT_GE(Clock::now() - opened, 300ms);
    const auto sent = Clock::now();
    Clock::time_point answered;
    EXPECT_TRUE(s.exchange(firmware, 5000ms, &answered));
    EXPECT_GE(answered - sent, 300ms);
  }
  g->setFaults(CSimFaults{});
  Session s(server.port(), "192.168.1.10", 3671);
  ASSERT_TRUE(s.recorder.waitConnected());
  EXPECT_TRUE(s.exchange(firmware));
}

TEST(SimServerClient, SessionsOfSeveralClientsRunAtTheSameTime) {
  CSimOptions options = quickOptions();
  options.gateways.push_back(makeDefaultGateway());
  CSimGatewayConfig second = makeDefaultGateway();
  second.ip = "192.168.1.11";
  (void)second.properties.setElements(PROP_FIRMWARE, Bytes{2, 0, 0, 1});
  options.gateways.push_back(second);
  CSimServer server(options);
  ASSERT_TRUE(server.start()) << server.error();

  auto worker = [&](const std::string& ip, Bytes expected, int* good) {
    Session s(server.port(), ip, 3671);
    if (!s.recorder.waitConnected()) return;
    for (int i = 0; i < 25; ++i) {
      auto r = s.exchange(readElements(PROP_FIRMWARE, 1, 1));
      if (r && Bytes(r->begin() + 7, r->end()) == expected) ++*good;
    }
  };
  int good[4] = {};
  std::thread t1(worker, "192.168.1.10", Bytes{1, 3, 0, 0}, &good[0]);
  std::thread t2(worker, "192.168.1.11", Bytes{2, 0, 0, 1}, &good[1]);
  std::thread t3(worker, "192.168.1.10", Bytes{1, 3, 0, 0}, &good[2]);
  std::thread t4(worker, "192.168.1.11", Bytes{2, 0, 0, 1}, &good[3]);
  t1.join();
  t2.join();
  t3.join();
  t4.join();
  for (int n : good) EXPECT_EQ(n, 25);
}

class SimServerState : public ::testing::Test {
 protected:
  qvtest::TempDir dir_{"zentsim-state"};
  std::string path_ = dir_.file("state.txt");
};

TEST_F(SimServerState, AWriteSessionIsSavedWhenItEndsAndSurvivesARestart) {
  const Bytes schedule = {0x01, 0x08, 0x15, 0x7F, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
  {
    CSimOptions options = quickOptions();
    options.stateFile = path_;
    CSimServer server(options);
    ASSERT_TRUE(server.start()) << server.error();
    Session s(server.port(), "192.168.1.10", 3671);
    ASSERT_TRUE(s.recorder.waitConnected());
    ASSERT_TRUE(s.exchange(writeElements(PROP_DOWNLOAD_MARKER, 1, 1, Bytes{1})));
    ASSERT_TRUE(s.exchange(writeElements(PROP_SCHEDULES, 0, 1, Bytes{0, 1})));
    ASSERT_TRUE(s.exchange(writeElements(PROP_SCHEDULES, 1, 1, schedule)));
    EXPECT_FALSE(std::filesystem::exists(path_));  // the session has not ended yet
    ASSERT_TRUE(s.exchange(writeElements(PROP_DOWNLOAD_MARKER, 1, 1, Bytes{0})));
    EXPECT_TRUE(std::filesystem::exists(path_));   // saved when the marker went back to 0
  }
  CSimOptions options = quickOptions();
  options.stateFile = path_;
  CSimServer restarted(options);
  ASSERT_TRUE(restarted.start()) << restarted.error();
  EXPECT_EQ(restarted.gateway("192.168.1.10", 3671)->property(PROP_SCHEDULES), schedule);
  Session s(restarted.port(), "192.168.1.10", 3671);
  ASSERT_TRUE(s.recorder.waitConnected());
  auto r = s.exchange(readElements(PROP_SCHEDULES, 1, 1));
  ASSERT_TRUE(r);
  EXPECT_EQ(Bytes(r->begin() + 7, r->end()), schedule);
}

}  // namespace
}  // namespace sim
