// The service as a process under load and at stop, against the simulated Zent
// server running in the test process (so that the test sees every request
// that reaches a gateway): segment size, bursts, idle clients, the session
// limit, the per-gateway queue, clients that leave while queued, the orderly
// stop, the document pre-scan and put's gateway.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CEMIDeviceFamily.h"
#include "CEMIFrame.h"
#include "CSimServer.h"
#include "CSimGateway.h"
#include "CSimGatewayConfig.h"
#include "ServiceProcess.h"

namespace {

using namespace qvtest;
using namespace std::chrono_literals;

const std::string kBusyIp = "192.168.1.11";  // the gateway that the queue tests load
// Logged once for each operation that stands in the busy gateway's queue.
const std::string kQueuedLine = "Gateway " + kBusyIp + ":3671 is busy with another request: this one waits";

class FrontEndLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::CSimOptions options;
    options.searchTime = 200ms;
    options.gateways.push_back(sim::makeDefaultGateway());
    options.gateways.push_back(sim::makeDefaultGateway());
    options.gateways.back().name = "busy";
    options.gateways.back().ip = kBusyIp;
    zent_ = std::make_unique<sim::CSimServer>(options);
    ASSERT_TRUE(zent_->start()) << zent_->error();
    port_ = unusedPort();
  }

  void TearDown() override {
    if (service_.started()) {
      service_.signal(SIGTERM);
      const int status = service_.waitExit(milliseconds(75000));
      EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string console = service_.console();
    EXPECT_EQ(console.find("Sanitizer"), std::string::npos) << console;
    EXPECT_EQ(console.find("runtime error"), std::string::npos) << console;
    zent_->stop();
  }

  void start(const std::string& extra = "") {
    dir_.write("Orvel.ini", "[CONFIG]\nOrvelWebIP=127.0.0.1\nOrvelWebPort=" + std::to_string(port_) +
                                "\nOrvelServerIP=127.0.0.1\nOrvelServerPort=" + std::to_string(zent_->port()) + "\n" +
                                extra);
    ASSERT_TRUE(service_.start({"log=8"}));
    ASSERT_TRUE(service_.waitForLog("Startup on ")) << service_.log() << service_.console();
  }

  std::unique_ptr<Client> connect() { return Client::connectWithin(port_, milliseconds(5000)); }

  /// Sends `request` on a new connection and returns it, still open.
  std::unique_ptr<Client> send(const std::string& request) {
    auto client = connect();
    EXPECT_TRUE(client->connected());
    client->send(request);
    return client;
  }

  std::size_t count(const std::string& text) const {
    const std::string log = service_.log();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  bool waitForCount(const std::string& text, std::size_t n, milliseconds limit = milliseconds(20000)) const {
    return eventually([&] { return count(text) >= n; }, limit);
  }

  sim::CSimGateway& gateway(const std::string& ip) { return *zent_->gateway(ip, 3671); }
  /// Download-marker writes of `value` that reached the gateway at `ip`.
  std::size_t markerWrites(const std::string& ip, std::uint8_t value) {
    std::size_t n = 0;
    for (const auto& r : gateway(ip).requests()) {
      cemi::CEMIFrameHeader h;
      if (cemi::readHeader(r.frame, h) == cemi::CEMI_OK && h.messageCode == cemi::CEMI_PROP_WRITE_REQ &&
          h.key() == cemi::PROP_DOWNLOAD_MARKER && r.frame.back() == value)
        ++n;
    }
    return n;
  }
  /// A set request of the full example configuration, for the gateway at `ip`.
  static std::string setRequest(const std::string& ip) {
    std::string document = readFile(QV_SOURCE_DIR "/examples/gateway-full.xml");
    const auto at = document.find("192.168.1.10");
    if (at != std::string::npos) document.replace(at, 12, ip);
    return "QVXML:set:" + std::to_string(document.size()) + "\n" + document;
  }

  TempDir dir_;
  std::unique_ptr<sim::CSimServer> zent_;
  ServiceProcess service_{dir_};
  std::uint16_t port_ = 0;
};

const std::string kProbe = "QVXML:peek:gw:10.0.0.5\n";  // answered at once, without the Zent server
const std::string kProbeReply = "ERROR: PROPERTY UPLOAD FAILS\n";

TEST_F(FrontEndLimits, SessionsUseTheSystemSegmentSizeAndABurstOf100IsAllAnswered) {
  start();
  auto one = connect();
  int segment = 0;
  socklen_t length = sizeof segment;
  ASSERT_EQ(::getsockopt(one->fd(), IPPROTO_TCP, TCP_MAXSEG, &segment, &length), 0);
  EXPECT_GT(segment, 1400);  // loopback allows far more; a cap would show as 500 or so
  one.reset();

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 100; ++i) {
    const auto begin = Clock::now();
    clients.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(clients.back()->connected()) << i;
    EXPECT_LT(Clock::now() - begin, 900ms) << i;  // never the 1 s of a full backlog
  }
  for (auto& client : clients) client->send(kProbe);
  for (auto& client : clients) {
    bool closed = false;
    EXPECT_EQ(client->readAll(milliseconds(20000), &closed), kProbeReply);
    EXPECT_TRUE(closed);
  }
}

TEST_F(FrontEndLimits, IdleAndDripFeedingClientsAreClosedAfterTheTimeOutButDeviceTimeNeverCounts) {
  start("OrvelIdleTimeout=1\n");
  auto silent = connect();
  auto midLine = send("QVXML:se");
  auto midDocument = send("QVXML:set:1000000\n<qvxml><gateway name=\"x\" ");
  for (auto* client : {&silent, &midLine, &midDocument}) {
    bool closed = false;
    const auto begin = Clock::now();
    EXPECT_EQ((*client)->readAll(milliseconds(10000), &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - begin, 8s);
  }
  EXPECT_TRUE(waitForCount("Client idle for 1 s. Closing connection.", 3)) << service_.log();
  EXPECT_EQ(gateway("192.168.1.10").requests().size(), 0u);  // the broken set never ran

  // A client that sends its line a byte at a time, each within the time-out, is served.
  auto drip = connect();
  for (char c : kProbe) {
    drip->send(std::string(1, c));
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(drip->readAll(milliseconds(10000)), kProbeReply);

  // A get that takes longer than the time-out at the device is answered whole.
  sim::CSimFaults slow;
  slow.delayMs = 45;
  gateway("192.168.1.10").setFaults(slow);
  auto get = send("QVXML:get:gw:192.168.1.10:3671\n");
  const auto begin = Clock::now();
  const std::string report = get->readAll(milliseconds(60000));
  EXPECT_GT(Clock::now() - begin, 1500ms);
  EXPECT_NE(report.find("</gateway>"), std::string::npos) << report;
  EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
  EXPECT_EQ(count("Client idle for"), 3u);
}

TEST_F(FrontEndLimits, TheSessionLimitHoldsConnectionsInTheBacklogUntilASessionEnds) {
  start("OrvelMaxSessions=3\nOrvelIdleTimeout=0\n");
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(connect());
  ASSERT_TRUE(service_.waitForLog("Session limit of 3 reached")) << service_.log();
  auto waiting = send(kProbe);  // connected, in the backlog
  ASSERT_TRUE(waiting->connected());
  char byte = 0;
  EXPECT_EQ(waiting->receive(&byte, 1, milliseconds(500)), -1);  // nothing yet
  idle.front()->close();
  bool closed = false;
  EXPECT_EQ(waiting->readAll(milliseconds(10000), &closed), kProbeReply);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(service_.waitForLog("Below the session limit again")) << service_.log();
  // One line each time the limit is reached and left, not one per connection.
  const std::size_t reached = count("Session limit of 3 reached");
  const std::size_t left = count("Below the session limit again");
  EXPECT_LE(reached, 2u);
  EXPECT_TRUE(reached == left || reached == left + 1) << reached << " " << left;
}

TEST_F(FrontEndLimits, TheNinthWaiterForASilentGatewayIsRefusedAtOnceWhileAnotherIsServed) {
  sim::CSimFaults silent;
  silent.silent = true;
  gateway(kBusyIp).setFaults(silent);
  start();
  const std::string get = "QVXML:get:gw:" + kBusyIp + ":3671\n";
  std::vector<std::unique_ptr<Client>> queued;
  queued.push_back(send(get));  // runs: its device session is open before the others come
  ASSERT_TRUE(eventually([&] { return !gateway(kBusyIp).requests().empty(); }, milliseconds(10000)));
  for (int i = 1; i < 9; ++i) queued.push_back(send(get));  // eight wait
  ASSERT_TRUE(waitForCount(kQueuedLine, 8));
  const auto begin = Clock::now();
  auto refused = send(get);
  EXPECT_EQ(refused->readAll(milliseconds(10000)), "Gateway " + kBusyIp + ":3671 is busy\nERROR: UPLOAD FAILS\n");
  EXPECT_LT(Clock::now() - begin, 5s);
  EXPECT_TRUE(service_.waitForLog("Gateway " + kBusyIp + ":3671 is busy: 8 requests wait for it already."));
  auto other = send("QVXML:get:gw:192.168.1.10:3671\n");
  const std::string report = other->readAll(milliseconds(20000));
  EXPECT_NE(report.find("</gateway>"), std::string::npos) << report;
  // The stop ends the waiting ones at once, each with its failure line.
  service_.signal(SIGTERM);
  for (std::size_t i = 1; i < queued.size(); ++i)
    EXPECT_EQ(queued[i]->readAll(milliseconds(10000)), "ERROR: UPLOAD FAILS\n") << i;
}

TEST_F(FrontEndLimits, AQueuedSetWhoseClientLeftNeverReachesTheGateway) {
  sim::CSimFaults slow;
  slow.delayMs = 40;
  gateway(kBusyIp).setFaults(slow);
  start();
  auto running = send(setRequest(kBusyIp));
  ASSERT_TRUE(eventually([&] { return markerWrites(kBusyIp, 1) == 1; }, milliseconds(10000)));
  auto leaving = send(setRequest(kBusyIp));
  // A client that ends its sending side with its request still waits for the reply.
  auto halfClosed = connect();
  ASSERT_TRUE(halfClosed->sendAndEndSending(setRequest(kBusyIp)));
  // The documents are read and the two wait.
  ASSERT_TRUE(waitForCount(kQueuedLine, 2));
  leaving->close();
  const std::string first = running->readAll(milliseconds(60000));
  EXPECT_TRUE(first.starts_with("OK - Download time: ")) << first;
  const std::string third = halfClosed->readAll(milliseconds(60000));
  EXPECT_TRUE(third.starts_with("OK - Download time: ")) << third << service_.log();
  EXPECT_TRUE(service_.waitForLog("left while it waited: nothing is sent to the device"));
  EXPECT_EQ(markerWrites(kBusyIp, 1), 2u);  // the first and the third set
  EXPECT_EQ(gateway(kBusyIp).property(cemi::PROP_DOWNLOAD_MARKER), (std::vector<std::uint8_t>{0}));
}

TEST_F(FrontEndLimits, AStopStartsNoQueuedSetAnswersEveryClientAndLeavesNoMarker) {
  sim::CSimFaults slow;
  slow.delayMs = 20;
  gateway(kBusyIp).setFaults(slow);
  start();
  auto running = send(setRequest(kBusyIp));
  ASSERT_TRUE(eventually([&] { return markerWrites(kBusyIp, 1) == 1; }, milliseconds(10000)));
  std::vector<std::unique_ptr<Client>> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(send(setRequest(kBusyIp)));
  ASSERT_TRUE(waitForCount(kQueuedLine, 3));
  service_.signal(SIGTERM);
  for (auto& client : queued) {
    bool closed = false;
    EXPECT_EQ(client->readAll(milliseconds(10000), &closed), "ERROR: DOWNLOAD FAILS\n");
    EXPECT_TRUE(closed);
  }
  const std::string first = running->readAll(milliseconds(60000));
  EXPECT_TRUE(first.starts_with("OK - Download time: ")) << first;  // within the grace
  const int status = service_.waitExit(milliseconds(20000));
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(markerWrites(kBusyIp, 1), 1u);
  EXPECT_EQ(gateway(kBusyIp).property(cemi::PROP_DOWNLOAD_MARKER), (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(count("is not started"), 3u);
}

TEST_F(FrontEndLimits, AnAttributeFloodAndAPutForAnotherGatewayAreRefusedBeforeAnyDeviceWork) {
  start();
  std::string flood = "<qvxml><gateway name=\"gw\" ip=\"192.168.1.10\" port=\"3671\"";
  for (int i = 0; i < 100000; ++i) flood += " a" + std::to_string(i) + "=\"1\"";
  flood += "/></qvxml>";
  const auto begin = Clock::now();
  auto client = send("QVXML:set:" + std::to_string(flood.size()) + "\n" + flood);
  EXPECT_EQ(client->readAll(milliseconds(30000)), "ERROR: DOWNLOAD FAILS\n");
  EXPECT_LT(Clock::now() - begin, 5s);  // the library's pairwise check would take seconds
  EXPECT_TRUE(service_.waitForLog("QVXML refused: an element with more than 256 attributes"));

  const std::string schedules = readFile(QV_SOURCE_DIR "/examples/schedules.xml");
  ASSERT_NE(schedules.find("192.168.1.10"), std::string::npos);
  for (const char* line : {"QVXML:put:x:192.168.1.99:3671:schedules:", "QVXML:put:x:192.168.1.10:3672:schedules:"}) {
    auto put = send(line + std::to_string(schedules.size()) + "\n" + schedules);
    EXPECT_EQ(put->readAll(milliseconds(30000)), "ERROR: PROPERTY DOWNLOAD FAILS\n") << line;
  }
  EXPECT_TRUE(service_.waitForLog("put: the document names gateway 192.168.1.10:3671, the request line 192.168.1.99:3671"));
  EXPECT_EQ(gateway("192.168.1.10").requests().size(), 0u);
}

}  // namespace
