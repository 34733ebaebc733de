// The client machine against knxd, a real KNXnet/IP server, over UDP on
// loopback inside a private network namespace (scripts/netns-run.sh): a
// multicast search finds it with the name and address of its
// configuration, a device management connection opens, requests are ACKed
// and answered (knxd refuses the properties with negative confirmations),
// and the connection closes with knxd's DISCONNECT_RESPONSE. The test
// re-runs itself inside the namespace; it skips when knxd or a namespace is
// not available.
#include <gtest/gtest.h>

#include "KnxipTestUtil.h"
#include "PeerTestUtil.h"
#include "TestFiles.h"
#include "TestProcess.h"

using namespace knxip;
using knxiptest::bytesOf;
using knxiptest::clockNow;
using knxiptest::CUdpSocket;
using Kind = ClientEvent::Kind;
using Reason = ClientEvent::Reason;

namespace {

// The first answer of `service` to `request` sent to `to`, within 3 s.
std::optional<Bytes> ask(const CUdpSocket& socket, const Endpoint& to, const Bytes& request, std::uint16_t service) {
  socket.send(Datagram{to, request});
  const Millis deadline = clockNow() + Millis(3000);
  while (clockNow() < deadline) {
    auto got = socket.receive(deadline - clockNow());
    if (got && knxiptest::serviceOf(got->second) == service) return got->second;
  }
  return std::nullopt;
}

// Runs inside the namespace.
void againstKnxd() {
  qvtest::TempDir dir("knxip-knxd");
  qvtest::ChildProcess knxd;
  ASSERT_TRUE(knxd.start({"/usr/bin/knxd", dir.write("knxd.ini", knxiptest::kKnxdIni)}, dir.file("knxd.log")));

  CUdpSocket socket;
  ASSERT_NE(socket.local().port, 0);
  const Endpoint server{0x7F000001, KNXIP_PORT};
  const Bytes search =
      bytesOf([&](CWriter& w) { return writeSearchRequest(w, SearchRequest{Hpai{HP_IPV4_UDP, socket.local()}}); });
  // knxd needs a moment to listen: unicast searches until it answers (at most 10 s).
  std::optional<Bytes> answer;
  for (int i = 0; i < 20 && !answer; ++i) answer = ask(socket, server, search, SVC_SEARCH_RES);
  ASSERT_TRUE(answer.has_value()) << "knxd did not answer:\n" << qvtest::readFile(dir.file("knxd.log"));

  // By multicast, as a search on a network does.
  answer = ask(socket, Endpoint{KNXIP_MULTICAST, KNXIP_PORT}, search, SVC_SEARCH_RES);
  ASSERT_TRUE(answer.has_value());
  Header header;
  CReader body(std::span<const std::uint8_t>{});
  SearchResponse found;
  ASSERT_EQ(openFrame(*answer, header, body), 0);
  ASSERT_EQ(readSearchResponse(body, found), 0);
  EXPECT_EQ(found.dibs.device->name, "knxd-test");
  EXPECT_EQ(knxAddressText(found.dibs.device->knxAddress), "1.1.250");
  EXPECT_EQ(found.control.endpoint.port, KNXIP_PORT);

  // Its description lists device management.
  const Bytes describe = bytesOf(
      [&](CWriter& w) { return writeDescriptionRequest(w, DescriptionRequest{Hpai{HP_IPV4_UDP, socket.local()}}); });
  answer = ask(socket, found.control.endpoint, describe, SVC_DESCRIPTION_RES);
  ASSERT_TRUE(answer.has_value());
  DescriptionResponse description;
  ASSERT_EQ(openFrame(*answer, header, body), 0);
  ASSERT_EQ(readDescriptionResponse(body, description), 0);
  const auto& families = *description.dibs.families;
  EXPECT_TRUE(std::any_of(families.begin(), families.end(),
                          [](const ServiceFamily& f) { return f.id == SF_DEVICE_MGMT; }));

  // A device management connection driven by the client machine over real UDP.
  ClientOptions options;
  options.local = socket.local();
  CClientConnection client(found.control.endpoint, options);
  std::vector<ClientEvent> events;
  auto drive = [&](ClientOutput& out) {
    for (const Datagram& d : out.send) socket.send(d);
    events.insert(events.end(), out.events.begin(), out.events.end());
    out = {};
  };
  // Runs until `count` events are in, or 15 s pass.
  auto runUntilEvents = [&](std::size_t count) {
    const Millis deadline = clockNow() + Millis(15000);
    while (events.size() < count && clockNow() < deadline) {
      ClientOutput out;
      Millis wait = deadline - clockNow();
      if (auto next = client.nextDeadline()) wait = std::min(wait, std::max(Millis(0), *next - clockNow()));
      if (auto got = socket.receive(wait)) client.receive(got->first, got->second, clockNow(), out);
      client.tick(clockNow(), out);
      drive(out);
    }
  };
  ClientOutput out;
  client.connect(clockNow(), out);
  drive(out);
  runUntilEvents(1);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].kind, Kind::Connected);

  // Serial number (device object) and individual address (KNXnet/IP object): refused.
  const Bytes requests[] = {Bytes{0xFC, 0x00, 0x00, 0x01, 0x0B, 0x10, 0x01}, knxiptest::readReq(52)};
  for (const Bytes& request : requests) {
    ASSERT_TRUE(client.send(request, clockNow(), out));
    drive(out);
  }
  runUntilEvents(5);
  ASSERT_EQ(events.size(), 5u);
  std::vector<Bytes> answers;
  for (const ClientEvent& e : events) {
    if (e.kind == Kind::Received) answers.push_back(e.cemi);
  }
  ASSERT_EQ(answers.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(answers[i].size(), 8u);
    EXPECT_EQ(answers[i][0], 0xFB);
    EXPECT_EQ(answers[i][4], requests[i][4]) << "the same property";
    EXPECT_EQ(answers[i][5] >> 4, 0) << "no elements: a negative confirmation";
  }
  EXPECT_EQ(client.counters().outOfSequence + client.counters().stranger + client.counters().malformed, 0u);

  const Millis closing = clockNow();
  client.close(clockNow(), out);
  drive(out);
  runUntilEvents(6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[5].kind, Kind::Disconnected);
  EXPECT_EQ(events[5].reason, Reason::Closed);
  EXPECT_LT(clockNow() - closing, TO_DISCONNECT) << "knxd answered the DISCONNECT_REQUEST";

  // knxd knows the channel no more.
  const Bytes state = bytesOf([&](CWriter& w) {
    return writeChannelRequest(w, SVC_CONNSTATE_REQ, ChannelRequest{client.channel(), Hpai{HP_IPV4_UDP, socket.local()}});
  });
  answer = ask(socket, found.control.endpoint, state, SVC_CONNSTATE_RES);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(describeFrame(*answer), "ConnStateRes ch=01 E_CONNECTION_ID");
}

TEST(KnxipKnxd, ClientMachineAgainstKnxd) {
  if (knxiptest::insideNamespace()) return againstKnxd();
  if (!knxiptest::haveTool("knxd")) GTEST_SKIP() << "knxd is not installed (scripts/install-deps.sh installs it)";
  const int status = knxiptest::rerunInNamespace("KnxipKnxd.ClientMachineAgainstKnxd");
  if (status == 125) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(status, 0) << "the run inside the namespace failed (its output is above)";
}

}  // namespace
