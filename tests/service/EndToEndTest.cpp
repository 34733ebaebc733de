// Every command of the front-end protocol through the service, against the
// simulated Zent server and its built-in gateway (all on loopback).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>

#include "ServiceProcess.h"

namespace {

using namespace qvtest;

const std::string kGateway = "sim-gateway-1:192.168.1.10:3671";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = unusedPort();
    const std::uint16_t zentPort = unusedPort();
    ASSERT_TRUE(zent_.start({"--listen", "127.0.0.1:" + std::to_string(zentPort), "--search-time", "250ms"}));
    ASSERT_TRUE(zent_.waitForConsole("listening")) << zent_.console();
    dir_.write("Orvel.ini", "[CONFIG]\nOrvelWebIP=127.0.0.1\nOrvelWebPort=" + std::to_string(port_) +
                                "\nOrvelServerIP=127.0.0.1\nOrvelServerPort=" + std::to_string(zentPort) + "\n");
    ASSERT_TRUE(service_.start({"log=7"}));
    ASSERT_TRUE(service_.waitForLog("Startup on ")) << service_.log();
  }

  void TearDown() override {
    service_.signal(SIGTERM);
    const int status = service_.waitExit(milliseconds(75000));
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(service_.console().find("Sanitizer"), std::string::npos) << service_.console();
    zent_.signal(SIGTERM);
    zent_.waitExit(milliseconds(10000));
  }

  /// The whole reply to `request` (the sending side ends after it).
  std::string exchange(const std::string& request) {
    const auto client = Client::connectWithin(port_, milliseconds(5000));
    EXPECT_TRUE(client->connected());
    client->send(request);
    client->endSending();
    bool closed = false;
    std::string reply = client->readAll(milliseconds(120000), &closed);
    EXPECT_TRUE(closed);
    return reply;
  }

  std::string document(const std::string& name) { return readFile(QV_SOURCE_DIR "/examples/" + name); }

  TempDir dir_;
  ServiceProcess zent_{dir_, "zentsim"};
  ServiceProcess service_{dir_};
  std::uint16_t port_ = 0;
};

TEST_F(EndToEnd, EveryCommand) {
  const std::string full = document("gateway-full.xml");
  ASSERT_FALSE(full.empty());
  std::string reply = exchange("QVXML:set:" + std::to_string(full.size()) + "\n" + full);
  EXPECT_TRUE(reply.starts_with("OK - Download time: ")) << reply;
  EXPECT_TRUE(reply.ends_with("\n")) << reply;

  reply = exchange("QVXML:get:" + kGateway + "\n");
  EXPECT_NE(reply.find("sim-gateway-1"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("ERROR"), std::string::npos) << reply;

  const std::string schedules = document("schedules.xml");
  reply = exchange("QVXML:put:" + kGateway + ":schedules:" + std::to_string(schedules.size()) + "\n" + schedules);
  EXPECT_NE(reply.find("<schedule"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("ERROR"), std::string::npos) << reply;

  reply = exchange("QVXML:peek:" + kGateway + ":schedules\n");
  EXPECT_NE(reply.find("<schedule"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("ERROR"), std::string::npos) << reply;

  const std::string route = document("route-table.xml");
  EXPECT_EQ(exchange("QVXML:dlr:" + std::to_string(route.size()) + "\n" + route),
            "OK - Route table download successful\n");

  reply = exchange("QVXML:upr:" + kGateway + "\n");
  EXPECT_NE(reply.find("route"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("ERROR"), std::string::npos) << reply;

  reply = exchange("QVXML:search\n");
  EXPECT_NE(reply.find("sim-gateway-1"), std::string::npos) << reply;

  // A gateway the server does not know: the failure line.
  reply = exchange("QVXML:upr:nobody:127.0.0.1\n");
  EXPECT_TRUE(reply.ends_with("ERROR: ROUTE TABLE UPLOAD FAILS\n")) << reply;
}

}  // namespace
