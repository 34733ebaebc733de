// The gateway side on one UDP endpoint, driven by hand with a fake clock:
// searches, descriptions, connection rules, the counter rule, heartbeats,
// repeats of its own answers, and datagrams that must be dropped.
#include <gtest/gtest.h>

#include "CGatewayEndpoint.h"
#include "KnxipTestUtil.h"

using namespace knxip;
using knxiptest::bytesOf;
using knxiptest::CFakeDevice;
using knxiptest::hex;
using knxiptest::loopback;
using knxiptest::readReq;
using knxiptest::toHex;

namespace {

std::vector<std::string> texts(const GatewayOutput& out) { return knxiptest::describeAll(out.send); }

Bytes hpaiFrame(std::uint16_t service, const Endpoint& hpai) {
  return bytesOf([&](CWriter& w) {
    if (service == SVC_SEARCH_REQ) return writeSearchRequest(w, SearchRequest{Hpai{HP_IPV4_UDP, hpai}});
    return writeDescriptionRequest(w, DescriptionRequest{Hpai{HP_IPV4_UDP, hpai}});
  });
}
Bytes searchExt(const Endpoint& hpai, std::vector<Srp> parameters) {
  return bytesOf(
      [&](CWriter& w) { return writeSearchRequestExt(w, SearchRequestExt{Hpai{HP_IPV4_UDP, hpai}, parameters}); });
}
Bytes connectRequest(const Endpoint& control, const Endpoint& data, std::uint8_t type = CT_DEVICE_MGMT,
                     std::uint8_t protocol = HP_IPV4_UDP) {
  return bytesOf([&](CWriter& w) {
    return writeConnectRequest(
        w, ConnectRequest{Hpai{protocol, control}, Hpai{protocol, data}, ConnectionInfo{type, {}}});
  });
}
Bytes configRequest(std::uint8_t channel, std::uint8_t seq, const Bytes& cemi) {
  return bytesOf([&](CWriter& w) { return writeConfigRequest(w, ConfigRequest{channel, seq, cemi}); });
}
Bytes configAck(std::uint8_t channel, std::uint8_t seq, std::uint8_t status = ST_NO_ERROR) {
  return bytesOf([&](CWriter& w) { return writeConfigAck(w, ConfigAck{channel, seq, status}); });
}
Bytes channelRequest(std::uint16_t service, std::uint8_t channel, const Endpoint& control) {
  return bytesOf([&](CWriter& w) {
    return writeChannelRequest(w, service, ChannelRequest{channel, Hpai{HP_IPV4_UDP, control}});
  });
}

GatewayIdentity simIdentity() {
  GatewayIdentity id;
  id.name = "SimGateway";
  id.knxAddress = 0x1101;
  id.serial = {0x00, 0xC5, 0x10, 0x00, 0x00, 0x01};
  id.mac = {0x02, 0x51, 0x56, 0x00, 0x00, 0x01};
  id.projectId = 0x0123;
  id.families = {{SF_CORE, 1}, {SF_DEVICE_MGMT, 1}, {SF_TUNNELLING, 1}};
  return id;
}

class KnxipGateway : public ::testing::Test {
 protected:
  const Endpoint self_ = loopback(2, 3671);
  const Endpoint client_ = loopback(1, 40000);
  CFakeDevice device_;
  GatewayOptions options() {
    GatewayOptions o;
    o.self = self_;
    return o;
  }
  CGatewayEndpoint gateway_{simIdentity(), device_, options()};
  Millis t_{1000};
  GatewayOutput out_;

  void deliver(const Endpoint& from, const Bytes& bytes) { gateway_.receive(from, bytes, t_, out_); }
  void at(Millis when) {
    t_ = when;
    gateway_.tick(t_, out_);
  }
  GatewayOutput take() {
    GatewayOutput o = std::move(out_);
    out_ = {};
    return o;
  }
  // Opens a connection for `client` and returns its channel.
  std::uint8_t connect(const Endpoint& client) {
    deliver(client, connectRequest(client, client));
    const GatewayOutput o = take();
    EXPECT_EQ(o.send.size(), 1u);
    if (o.send.empty()) return 0;
    ConnectResponse response;
    Header header;
    CReader body(std::span<const std::uint8_t>{});
    EXPECT_EQ(openFrame(o.send[0].bytes, header, body), 0);
    EXPECT_EQ(readConnectResponse(body, response), 0);
    EXPECT_EQ(response.status, ST_NO_ERROR);
    return response.channel;
  }
};

const std::string kDevice =
    " | device medium=02 status=00 ia=1.1.1 project=0123 serial=00c510000001 mcast=224.0.23.12 mac=025156000001 "
    "name=\"SimGateway\" | families 02v1 03v1 04v1";

TEST_F(KnxipGateway, SearchAnswersTheDiscoveryEndpoint) {
  deliver(client_, hpaiFrame(SVC_SEARCH_REQ, loopback(1, 40001)));
  GatewayOutput o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"SearchRes udp 127.0.0.2:3671" + kDevice});
  EXPECT_EQ(o.send[0].to, loopback(1, 40001));
  EXPECT_EQ(o.send[0].bytes.size(), 76u);
  deliver(client_, hpaiFrame(SVC_SEARCH_REQ, Endpoint{}));  // route back
  o = take();
  ASSERT_EQ(o.send.size(), 1u);
  EXPECT_EQ(o.send[0].to, client_);
}

TEST_F(KnxipGateway, ExtendedSearchStaysSilentOnWhatItCannotMeet) {
  const Bytes knxultimate = hex("0610020b0018 08017f0000019c40 04830901 060401020600");
  deliver(client_, knxultimate);
  EXPECT_TRUE(take().send.empty());
  EXPECT_EQ(gateway_.counters().silentSearches, 1u);

  struct Case {
    const char* name;
    std::vector<Srp> parameters;
    bool answered;
  };
  const Mac mac = simIdentity().mac;
  const Case cases[] = {
      {"no parameters", {}, true},
      {"device management v1", {Srp{true, SRP_SERVICE, {SF_DEVICE_MGMT, 1}}}, true},
      {"device management v2", {Srp{true, SRP_SERVICE, {SF_DEVICE_MGMT, 2}}}, false},
      {"routing", {Srp{true, SRP_SERVICE, {SF_ROUTING, 1}}}, false},
      {"routing, not mandatory", {Srp{false, SRP_SERVICE, {SF_ROUTING, 1}}}, true},
      {"programming mode", {Srp{true, SRP_PROG_MODE, {}}}, false},
      {"its MAC", {Srp{true, SRP_MAC, Bytes(mac.begin(), mac.end())}}, true},
      {"another MAC", {Srp{true, SRP_MAC, hex("025156000002")}}, false},
      {"MAC cut short", {Srp{true, SRP_MAC, hex("0251")}}, false},
      {"DIBs it has", {Srp{true, SRP_DIBS, {DIB_IP_CONFIG, DIB_KNX_ADDRESSES}}}, true},
      {"a DIB it does not have", {Srp{true, SRP_DIBS, {0x08, 0x00}}}, false},
      {"unknown type", {Srp{true, 0x55, {}}}, false},
      {"unknown type, not mandatory", {Srp{false, 0x55, {}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliver(client_, searchExt(client_, c.parameters));
    const GatewayOutput o = take();
    ASSERT_EQ(o.send.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(knxiptest::serviceOf(o.send[0].bytes), SVC_SEARCH_RES_EXT);
    }
  }

  deliver(client_, searchExt(client_, {Srp{false, SRP_DIBS, {DIB_IP_CUR_CONFIG, DIB_KNX_ADDRESSES}}}));
  EXPECT_EQ(texts(take()), std::vector<std::string>{
                               "SearchResExt udp 127.0.0.2:3671" + kDevice +
                               " | current ip 127.0.0.2/255.255.255.0 gw=0.0.0.0 dhcp=0.0.0.0 method=01"
                               " | addresses 1.1.1"});
}

TEST_F(KnxipGateway, DescriptionAnswersTheSource) {
  // knxultimate advertises port 3671 but listens on an ephemeral port.
  deliver(loopback(1, 45000), hpaiFrame(SVC_DESCRIPTION_REQ, loopback(1, 3671)));
  const GatewayOutput o = take();
  ASSERT_EQ(o.send.size(), 1u);
  EXPECT_EQ(o.send[0].to, loopback(1, 45000));
  EXPECT_EQ(describeFrame(o.send[0].bytes),
            "DescriptionRes" + kDevice +
                " | ip 127.0.0.2/255.255.255.0 gw=0.0.0.0 caps=00 method=01"
                " | current ip 127.0.0.2/255.255.255.0 gw=0.0.0.0 dhcp=0.0.0.0 method=01 | addresses 1.1.1");
}

TEST_F(KnxipGateway, ConnectRules) {
  deliver(client_, connectRequest(client_, client_, CT_TUNNEL));
  GatewayOutput o = take();
  ASSERT_EQ(o.send.size(), 1u);
  EXPECT_EQ(toHex(o.send[0].bytes), toHex(hex("0610020600080022")));
  EXPECT_EQ(o.send[0].to, client_);
  deliver(client_, connectRequest(Endpoint{}, Endpoint{}, CT_DEVICE_MGMT, HP_IPV4_TCP));
  EXPECT_EQ(texts(take()), std::vector<std::string>{"ConnectRes ch=00 E_HOST_PROTOCOL_TYPE"});

  std::vector<std::uint8_t> channels;
  for (std::uint8_t i = 0; i < MAX_CONNECTIONS; ++i) channels.push_back(connect(loopback(1, 40000 + i)));
  EXPECT_EQ(gateway_.connectionCount(), 4u);
  std::sort(channels.begin(), channels.end());
  EXPECT_EQ(std::adjacent_find(channels.begin(), channels.end()), channels.end()) << "distinct channels";
  EXPECT_NE(channels.front(), 0);

  deliver(loopback(1, 40009), connectRequest(loopback(1, 40009), loopback(1, 40009)));
  o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"ConnectRes ch=00 E_NO_MORE_CONNECTIONS"});
  EXPECT_TRUE(o.events.empty());

  deliver(loopback(1, 40000), channelRequest(SVC_DISCONNECT_REQ, channels[0], loopback(1, 40000)));
  take();
  EXPECT_NE(connect(loopback(1, 40009)), 0);
}

TEST_F(KnxipGateway, ConnectAnswersTheControlEndpoint) {
  // Control and data endpoints of the client differ; route-back HPAIs mean the source.
  deliver(client_, connectRequest(loopback(1, 41000), loopback(1, 42000)));
  GatewayOutput o = take();
  ASSERT_EQ(o.send.size(), 1u);
  EXPECT_EQ(o.send[0].to, loopback(1, 41000));
  EXPECT_EQ(describeFrame(o.send[0].bytes), "ConnectRes ch=01 E_NO_ERROR data=udp 127.0.0.2:3671 crd type=03");
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0], (GatewayEvent{GatewayEvent::Kind::Opened, 1, GatewayEvent::Reason::None}));
  deliver(loopback(1, 42000), configRequest(1, 0, readReq(52)));
  o = take();
  ASSERT_GE(o.send.size(), 1u);
  EXPECT_EQ(o.send[0].to, loopback(1, 42000));

  deliver(client_, connectRequest(Endpoint{}, Endpoint{}));
  o = take();
  ASSERT_EQ(o.send.size(), 1u);
  EXPECT_EQ(o.send[0].to, client_);
}

TEST_F(KnxipGateway, RequestsAreAckedAndAnsweredWithItsOwnCounter) {
  const std::uint8_t ch = connect(client_);
  device_.store[(0x0B << 8) | 52] = 0x42;
  deliver(client_, configRequest(ch, 0, readReq(52)));
  GatewayOutput o = take();
  EXPECT_EQ(texts(o), (std::vector<std::string>{"DevCfgAck ch=01 seq=0 E_NO_ERROR",
                                                 "DevCfgReq ch=01 seq=0 cemi=fb000b0134100142"}));
  EXPECT_EQ(o.send[1].to, client_);
  // The client's request again (its ACK was lost): ACK only.
  deliver(client_, configRequest(ch, 0, readReq(52)));
  EXPECT_EQ(texts(take()), std::vector<std::string>{"DevCfgAck ch=01 seq=0 E_NO_ERROR"});
  EXPECT_EQ(device_.received.size(), 1u);
  // Out of order: no ACK, nothing processed.
  deliver(client_, configRequest(ch, 5, readReq(52)));
  EXPECT_TRUE(take().send.empty());
  // The next request waits for the client's ACK of the first answer before its answer goes out.
  deliver(client_, configRequest(ch, 1, readReq(53)));
  EXPECT_EQ(texts(take()), std::vector<std::string>{"DevCfgAck ch=01 seq=1 E_NO_ERROR"});
  deliver(client_, configAck(ch, 1));  // wrong counter
  EXPECT_TRUE(take().send.empty());
  EXPECT_EQ(gateway_.counters().unexpectedAck, 1u);
  deliver(client_, configAck(ch, 0));
  EXPECT_EQ(texts(take()), std::vector<std::string>{"DevCfgReq ch=01 seq=1 cemi=fb000b0135100100"});
  deliver(client_, configAck(ch, 1));
  EXPECT_TRUE(take().send.empty());
  EXPECT_EQ(device_.received.size(), 2u);
  EXPECT_EQ(device_.channels, (std::vector<std::uint8_t>{ch, ch}));
}

TEST_F(KnxipGateway, UnacknowledgedAnswerIsRepeatedOnceThenTheConnectionCloses) {
  const std::uint8_t ch = connect(client_);
  deliver(client_, configRequest(ch, 0, readReq(52)));
  const Bytes answer = take().send.at(1).bytes;
  const Millis sent = t_;
  at(sent + TO_DEVCFG_ACK - Millis(1));
  EXPECT_TRUE(take().send.empty());
  at(sent + TO_DEVCFG_ACK);
  GatewayOutput o = take();
  ASSERT_EQ(o.send.size(), 1u);
  EXPECT_EQ(toHex(o.send[0].bytes), toHex(answer));
  at(sent + 2 * TO_DEVCFG_ACK);
  o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"DisconnectReq ch=01 control=udp 127.0.0.2:3671"});
  EXPECT_EQ(o.send[0].to, client_);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0], (GatewayEvent{GatewayEvent::Kind::Closed, ch, GatewayEvent::Reason::NoAck}));
  EXPECT_EQ(gateway_.connectionCount(), 0u);
  EXPECT_EQ(device_.closed, std::vector<std::uint8_t>{ch});
}

TEST_F(KnxipGateway, ConnectionStateAndDisconnect) {
  const std::uint8_t ch = connect(client_);
  deliver(client_, channelRequest(SVC_CONNSTATE_REQ, ch, client_));
  EXPECT_EQ(texts(take()), std::vector<std::string>{"ConnStateRes ch=01 E_NO_ERROR"});
  deliver(client_, channelRequest(SVC_CONNSTATE_REQ, ch + 1, client_));
  EXPECT_EQ(texts(take()), std::vector<std::string>{"ConnStateRes ch=02 E_CONNECTION_ID"});
  // A stranger naming the channel learns nothing else, and is answered at its source only.
  const Endpoint stranger = loopback(66, 1234);
  deliver(stranger, channelRequest(SVC_CONNSTATE_REQ, ch, loopback(1, 40000)));
  GatewayOutput o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"ConnStateRes ch=01 E_CONNECTION_ID"});
  EXPECT_EQ(o.send[0].to, stranger);
  deliver(stranger, channelRequest(SVC_DISCONNECT_REQ, ch, stranger));
  EXPECT_EQ(texts(take()), std::vector<std::string>{"DisconnectRes ch=01 E_CONNECTION_ID"});
  EXPECT_EQ(gateway_.connectionCount(), 1u);

  deliver(client_, channelRequest(SVC_DISCONNECT_REQ, ch, client_));
  o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"DisconnectRes ch=01 E_NO_ERROR"});
  EXPECT_EQ(o.events.at(0), (GatewayEvent{GatewayEvent::Kind::Closed, ch, GatewayEvent::Reason::ByClient}));
  EXPECT_EQ(gateway_.connectionCount(), 0u);
  EXPECT_EQ(device_.closed, std::vector<std::uint8_t>{ch});
  deliver(client_, channelRequest(SVC_DISCONNECT_REQ, ch, client_));
  EXPECT_EQ(texts(take()), std::vector<std::string>{"DisconnectRes ch=01 E_CONNECTION_ID"});
}

TEST_F(KnxipGateway, DropsAConnectionWithoutHeartbeat) {
  const std::uint8_t ch = connect(client_);
  const Millis opened = t_;
  at(opened + TO_HEARTBEAT);
  deliver(client_, channelRequest(SVC_CONNSTATE_REQ, ch, client_));
  take();
  // Device management traffic is no heartbeat.
  at(opened + TO_HEARTBEAT + TO_ALIVE - Millis(1));
  deliver(client_, configRequest(ch, 0, readReq(52)));
  deliver(client_, configAck(ch, 0));
  take();
  EXPECT_EQ(gateway_.connectionCount(), 1u);
  EXPECT_EQ(gateway_.nextDeadline(), opened + TO_HEARTBEAT + TO_ALIVE);
  at(opened + TO_HEARTBEAT + TO_ALIVE);
  const GatewayOutput o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"DisconnectReq ch=01 control=udp 127.0.0.2:3671"});
  EXPECT_EQ(o.events.at(0).reason, GatewayEvent::Reason::NoHeartbeat);
  EXPECT_EQ(gateway_.connectionCount(), 0u);
  EXPECT_EQ(gateway_.nextDeadline(), std::nullopt);
}

TEST_F(KnxipGateway, BadDatagramsAreDroppedAndCounted) {
  const std::uint8_t ch = connect(client_);
  const Endpoint stranger = loopback(66, 40000);
  struct Bad {
    const char* name;
    Endpoint from;
    Bytes bytes;
  };
  const Bad bad[] = {
      {"header length", client_, hex("05100201000e 08017f0000019c40")},
      {"version", client_, hex("06200201000e 08017f0000019c40")},
      {"total length", client_, hex("06100201000e 08017f0000019c")},
      {"hpai of 7 bytes", client_, hex("06100201000d 07017f0000019c")},
      {"hpai of 10 bytes", client_, hex("061002010010 0a017f0000019c400000")},
      {"search with a TCP address", client_, hex("06100201000e 08027f0000019c40")},
      {"cEMI cut short", client_, hex("061003100010 04010000 fc000b013410")},
      {"no cEMI", client_, hex("06100310000a 04010000")},
      {"connect without CRI", client_, hex("061002050016 08017f0000019c40 08017f0000019c40")},
      {"unknown service", client_, hex("061004200006")},
      {"tunnelling request", client_, hex("061004200016 04010000 1100bce011010a0301008000")},
      {"stranger on the channel", stranger, configRequest(ch, 0, readReq(52))},
      {"unknown channel", client_, configRequest(ch + 7, 0, readReq(52))},
      {"stranger's ack", stranger, configAck(ch, 0)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    for (int i = 0; i < 50; ++i) deliver(b.from, b.bytes);
    const GatewayOutput o = take();
    EXPECT_TRUE(o.send.empty());
    EXPECT_TRUE(o.events.empty());
  }
  EXPECT_TRUE(device_.received.empty());
  const GatewayCounters& c = gateway_.counters();
  EXPECT_EQ(c.malformed + c.unknownService + c.stranger + c.unknownChannel, 50 * std::size(bad));
  // The connection still expects counter 0.
  deliver(client_, configRequest(ch, 0, readReq(52)));
  EXPECT_EQ(take().send.size(), 2u);
}

}  // namespace
