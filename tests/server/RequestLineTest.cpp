#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CEMIRequest.h"
#include "CEMISessionTracker.h"
#include "ServiceSettings.h"

namespace cemi {
namespace {

using Tokens = std::vector<std::string>;

TEST(CEMIRequest, SplitsAtRunsOfColonsAndTrims) {
  const std::pair<std::string, Tokens> cases[] = {
      {"QVXML:get:gw:10.0.0.5:3671", {"QVXML", "get", "gw", "10.0.0.5", "3671"}},
      {"QVXML::get:::gw", {"QVXML", "get", "gw"}},
      {" QVXML : get :  gw\t:\r", {"QVXML", "get", "gw", ""}},
      {"QVXML: :get", {"QVXML", "", "get"}},
      {":QVXML:search", {"", "QVXML", "search"}},
      {"QVXML:search:", {"QVXML", "search", ""}},
      {"QVXML:search::::", {"QVXML", "search", ""}},
      {"", {""}},
      {":::", {"", ""}},
      {"QVXML", {"QVXML"}},
  };
  for (const auto& [line, tokens] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(splitRequestLine(line), tokens);
  }
}

TEST(CEMIRequest, ReadsOneBoundedLine) {
  struct Case {
    std::string input;
    CEMIRequestLine::Status status;
    std::string text;
    std::string rest;  // what the next read sees
  };
  const std::string fits(1023, 'a');
  const Case cases[] = {
      {"QVXML:set:5\n<doc>", CEMIRequestLine::Complete, "QVXML:set:5", "<doc>"},
      {fits + "\nnext", CEMIRequestLine::Complete, fits, "next"},
      {fits + "b\nnext", CEMIRequestLine::TooLong, fits, "b\nnext"},
      {std::string(5000, 'c'), CEMIRequestLine::TooLong, std::string(1023, 'c'), std::string(3977, 'c')},
      {fits, CEMIRequestLine::Complete, fits, ""},  // the stream ends right after 1023 characters
      {"QVXML:se", CEMIRequestLine::Complete, "QVXML:se", ""},
      {std::string("QVXML\0:get\n", 11), CEMIRequestLine::Complete, "QVXML", ""},
      {"", CEMIRequestLine::Complete, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    std::istringstream in(c.input);
    const CEMIRequestLine line = readRequestLine(in);
    EXPECT_EQ(line.status, c.status);
    EXPECT_EQ(line.text, c.text);
    EXPECT_FALSE(in.fail());
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(ServiceSettings, AllowedClientList) {
  std::vector<std::string> rejected;
  const auto networks = parseAllowedClients(
      " 192.168.1.10 ,10.0.0.0/8,,\f172.16.5.4/12\v, 0.0.0.0/0x, 1.2.3.4/33, 300.1.1.1, host.example, 5.6.7.8/",
      &rejected);
  ASSERT_EQ(networks.size(), 3u);
  EXPECT_EQ(networks[0].address, 0xC0A8010Au);
  EXPECT_EQ(networks[0].mask, 0xFFFFFFFFu);
  EXPECT_EQ(networks[1].mask, 0xFF000000u);
  EXPECT_EQ(networks[2].mask, 0xFFF00000u);
  EXPECT_EQ(rejected, (std::vector<std::string>{"0.0.0.0/0x", "1.2.3.4/33", "300.1.1.1", "host.example", "5.6.7.8/"}));

  ServiceSettings settings;
  settings.allowedClients = networks;
  EXPECT_TRUE(isAllowedClient(0xC0A8010Au, settings));
  EXPECT_FALSE(isAllowedClient(0xC0A8010Bu, settings));
  EXPECT_TRUE(isAllowedClient(0x0AFFFFFFu, settings));
  EXPECT_TRUE(isAllowedClient(0xAC1F0001u, settings));  // 172.31.0.1 in 172.16.0.0/12
  EXPECT_FALSE(isAllowedClient(0xAC200001u, settings));
  EXPECT_FALSE(isAllowedClient(0x7F000001u, settings));

  settings.allowedClients = parseAllowedClients("0.0.0.0/0");
  EXPECT_TRUE(isAllowedClient(0x08080808u, settings));

  settings.allowedClients.reset();  // loopback and the attached networks
  EXPECT_TRUE(isAllowedClient(0x7F000001u, settings));
  EXPECT_TRUE(isAllowedClient(0x7F0000FEu, settings));
  for (const auto& network : attachedNetworks()) EXPECT_TRUE(isAllowedClient(network.address, settings));
}

TEST(CEMISessionTracker, StopCutsOnlyConnectionsWaitingForTheirLine) {
  CEMISessionTracker tracker;
  int waiting[2];
  int working[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, waiting), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, working), 0);
  tracker.add();
  tracker.add();
  ASSERT_TRUE(tracker.beginWaiting(waiting[0]));
  ASSERT_TRUE(tracker.beginWaiting(working[0]));
  EXPECT_TRUE(tracker.endWaiting(working[0]));  // its line has arrived

  // A session blocked on its line wakes up when the stop cuts the connection.
  std::thread blocked([&] {
    char c;
    EXPECT_EQ(::recv(waiting[0], &c, 1, 0), 0);
    EXPECT_FALSE(tracker.endWaiting(waiting[0]));
    tracker.remove();
  });
  tracker.stop();
  blocked.join();
  EXPECT_EQ(::send(working[1], "x", 1, MSG_NOSIGNAL), 1);  // untouched
  EXPECT_FALSE(tracker.beginWaiting(working[0]));        // no new requests after a stop

  EXPECT_FALSE(tracker.waitIdle(std::chrono::milliseconds(50)));
  EXPECT_EQ(tracker.count(), 1u);
  std::thread finisher([&] { tracker.remove(); });
  EXPECT_TRUE(tracker.waitIdle(std::chrono::milliseconds(10000)));
  finisher.join();
  for (int fd : {waiting[0], waiting[1], working[0], working[1]}) ::close(fd);
}

}  // namespace
}  // namespace cemi
