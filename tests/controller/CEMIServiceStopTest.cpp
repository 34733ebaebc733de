// A forced stop cuts a running operation off: it fails at once, and a
// download puts the gateway's download marker back when the gateway answers
// within the short wait. Through the Zent client library against the
// in-process simulated server.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "CEMIControl.h"
#include "CEMIDeviceFamily.h"
#include "CEMIFrame.h"
#include "CEMIServiceStop.h"
#include "CEMIXmlParser.h"
#include "CSimServer.h"

namespace cemi {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

class ForcedStop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xmlInitParser(); }

  void SetUp() override {
    sim::CSimOptions options;
    server = std::make_unique<sim::CSimServer>(options);
    ASSERT_TRUE(server->start()) << server->error();
    gateway = server->gateway("192.168.1.10", 3671);
    ASSERT_NE(gateway, nullptr);
  }
  void TearDown() override { server->stop(); }

  /// A controller holding the full example configuration, with `stop`.
  std::unique_ptr<CEMIControl> loaded() {
    ControlOptions o;
    o.serverIP = "127.0.0.1";
    o.serverPort = server->port();
    o.timeoutMs = 20000;
    o.stop = &stop;
    auto control = std::make_unique<CEMIControl>(o);
    std::ifstream file(QV_SOURCE_DIR "/examples/gateway-full.xml");
    std::stringstream document;
    document << file.rdbuf();
    std::ostringstream said;
    EXPECT_EQ(CEMIXmlParser().parse(document, document.str().size(), *control, said), CEMIXmlParser::Parsed);
    return control;
  }
  std::size_t requestCount() const { return gateway->requests().size(); }

  std::unique_ptr<sim::CSimServer> server;
  sim::CSimGateway* gateway = nullptr;
  CEMIServiceStop stop;
};

TEST_F(ForcedStop, ARunningDownloadFailsAtOnceAndPutsTheMarkerBack) {
  sim::CSimFaults slow;
  slow.delayMs = 50;
  gateway->setFaults(slow);
  auto control = loaded();
  std::atomic<bool> result{true};
  std::ostringstream reply;
  std::thread download([&] { result = control->download(&reply); });
  // Well into the download: the marker is 1 and tables are being written.
  const auto deadline = Clock::now() + 20s;
  while (requestCount() < 10 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_GE(requestCount(), 10u);
  EXPECT_EQ(gateway->property(PROP_DOWNLOAD_MARKER), Bytes{1});
  const auto begin = Clock::now();
  stop.force();
  download.join();
  EXPECT_LT(Clock::now() - begin, 5s);  // not the 20 s of a step's time-out
  EXPECT_FALSE(result.load());
  EXPECT_EQ(gateway->property(PROP_DOWNLOAD_MARKER), Bytes{0});
  // Nothing more reaches the gateway once the marker is back.
  const std::size_t after = requestCount();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(requestCount(), after);
}

TEST_F(ForcedStop, AGatewayThatNoLongerAnswersHoldsTheCutOffForTheShortWaitOnly) {
  sim::CSimFaults slow;
  slow.delayMs = 50;
  gateway->setFaults(slow);
  auto control = loaded();
  std::atomic<bool> result{true};
  std::thread download([&] { result = control->download(nullptr); });
  const auto deadline = Clock::now() + 20s;
  while (requestCount() < 10 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_GE(requestCount(), 10u);
  sim::CSimFaults silent;
  silent.silent = true;
  gateway->setFaults(silent);
  const auto begin = Clock::now();
  stop.force();
  download.join();
  const auto took = Clock::now() - begin;
  EXPECT_LT(took, 6s);  // the 2 s marker wait and closing, not 20 s
  EXPECT_FALSE(result.load());
}

TEST_F(ForcedStop, AStoppingServiceStartsNoOperation) {
  stop.requestStop();
  auto control = loaded();
  EXPECT_FALSE(control->download(nullptr));
  auto get = std::make_unique<CEMIControl>(ControlOptions{"127.0.0.1", server->port(), 20000, 60000, 8, 2000,
                                                          30000, 1000, &stop, {}});
  get->setConnection("gw", "192.168.1.10", "3671");
  EXPECT_FALSE(get->upload(nullptr));
  EXPECT_EQ(requestCount(), 0u);
}

}  // namespace
}  // namespace cemi
