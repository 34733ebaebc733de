// The client side of a device management connection, driven by hand with a
// fake clock: connect, counters, repeats, heartbeats, closing, NAT, and
// datagrams that must never reach the connection.
#include <gtest/gtest.h>

#include "CClientConnection.h"
#include "KnxipSequence.h"
#include "KnxipTestUtil.h"

using namespace knxip;
using knxiptest::bytesOf;
using knxiptest::hex;
using knxiptest::loopback;
using knxiptest::readReq;
using knxiptest::toHex;
using Kind = ClientEvent::Kind;
using Reason = ClientEvent::Reason;

namespace {

TEST(KnxipSequence, ReceiveRule) {
  struct Case {
    std::uint8_t expected, received;
    SeqAction action;
  };
  const Case cases[] = {
      {0, 0, SeqAction::Process},     {0, 255, SeqAction::AckOnly},   {0, 1, SeqAction::Discard},
      {5, 5, SeqAction::Process},     {5, 4, SeqAction::AckOnly},     {5, 6, SeqAction::Discard},
      {5, 3, SeqAction::Discard},     {255, 255, SeqAction::Process}, {255, 254, SeqAction::AckOnly},
      {255, 0, SeqAction::Discard},   {1, 0, SeqAction::AckOnly},     {128, 0, SeqAction::Discard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.expected) + " <- " + std::to_string(c.received));
    EXPECT_EQ(checkSequence(c.expected, c.received), c.action);
  }
}

Bytes connectResponse(std::uint8_t channel, std::uint8_t status, const Endpoint& data,
                      std::uint8_t type = CT_DEVICE_MGMT) {
  return bytesOf([&](CWriter& w) {
    return writeConnectResponse(w, ConnectResponse{channel, status, Hpai{HP_IPV4_UDP, data}, ConnectionInfo{type, {}}});
  });
}
Bytes configRequest(std::uint8_t channel, std::uint8_t seq, const Bytes& cemi) {
  return bytesOf([&](CWriter& w) { return writeConfigRequest(w, ConfigRequest{channel, seq, cemi}); });
}
Bytes configAck(std::uint8_t channel, std::uint8_t seq, std::uint8_t status = ST_NO_ERROR) {
  return bytesOf([&](CWriter& w) { return writeConfigAck(w, ConfigAck{channel, seq, status}); });
}
Bytes channelResponse(std::uint16_t service, std::uint8_t channel, std::uint8_t status = ST_NO_ERROR) {
  return bytesOf([&](CWriter& w) { return writeChannelResponse(w, service, ChannelResponse{channel, status}); });
}
Bytes disconnectRequest(std::uint8_t channel, const Endpoint& control) {
  return bytesOf([&](CWriter& w) {
    return writeChannelRequest(w, SVC_DISCONNECT_REQ, ChannelRequest{channel, Hpai{HP_IPV4_UDP, control}});
  });
}

std::vector<std::string> texts(const ClientOutput& out) { return knxiptest::describeAll(out.send); }

class KnxipClient : public ::testing::Test {
 protected:
  const Endpoint self_ = loopback(1, 40000);
  const Endpoint control_ = loopback(2, 3671);
  const Endpoint data_ = loopback(2, 3672);
  static constexpr std::uint8_t kChannel = 0x15;

  ClientOptions options(bool nat = false) {
    ClientOptions o;
    o.local = self_;
    o.nat = nat;
    return o;
  }
  CClientConnection client_{control_, options()};
  Millis t_{1000};
  ClientOutput out_;

  void deliver(const Endpoint& from, const Bytes& bytes) { client_.receive(from, bytes, t_, out_); }
  void at(Millis when) {
    t_ = when;
    client_.tick(t_, out_);
  }
  ClientOutput take() {
    ClientOutput o = std::move(out_);
    out_ = {};
    return o;
  }
  void connect() {
    client_.connect(t_, out_);
    deliver(control_, connectResponse(kChannel, ST_NO_ERROR, data_));
    const ClientOutput o = take();
    ASSERT_EQ(o.events.size(), 1u);
    ASSERT_EQ(o.events[0].kind, Kind::Connected);
    ASSERT_EQ(client_.state(), CClientConnection::State::Connected);
  }
};

TEST_F(KnxipClient, ConnectAsksForDeviceManagement) {
  client_.connect(t_, out_);
  ClientOutput o = take();
  ASSERT_EQ(o.send.size(), 1u);
  EXPECT_EQ(o.send[0].to, control_);
  EXPECT_EQ(toHex(o.send[0].bytes), toHex(hex("061002050018 08017f0000019c40 08017f0000019c40 0203")));
  EXPECT_EQ(client_.nextDeadline(), t_ + TO_CONNECT);

  deliver(control_, connectResponse(kChannel, ST_NO_ERROR, data_));
  o = take();
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].kind, Kind::Connected);
  EXPECT_TRUE(o.send.empty());
  EXPECT_EQ(client_.channel(), kChannel);
  EXPECT_EQ(client_.dataEndpoint(), data_);
  EXPECT_EQ(client_.nextDeadline(), t_ + TO_HEARTBEAT);
}

TEST_F(KnxipClient, ConnectFailures) {
  struct Case {
    const char* name;
    Bytes response;
    Reason reason;
    std::uint8_t status;
    std::vector<std::string> sent;  // after the response
  };
  const Case cases[] = {
      {"no more connections", hex("0610020600080024"), Reason::Refused, ST_NO_MORE_CONNECTIONS, {}},
      {"connection type", hex("0610020600080022"), Reason::Refused, ST_CONNECTION_TYPE, {}},
      {"a tunnel instead", connectResponse(7, ST_NO_ERROR, data_, CT_TUNNEL), Reason::Refused, ST_CONNECTION_TYPE,
       {"DisconnectReq ch=07 control=udp 127.0.0.1:40000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CClientConnection client(control_, options());
    ClientOutput out;
    client.connect(t_, out);
    out = {};
    client.receive(control_, c.response, t_, out);
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].kind, Kind::ConnectFailed);
    EXPECT_EQ(out.events[0].reason, c.reason);
    EXPECT_EQ(out.events[0].status, c.status);
    EXPECT_EQ(texts(out), c.sent);
    EXPECT_EQ(client.state(), CClientConnection::State::Closed);
    EXPECT_EQ(client.nextDeadline(), std::nullopt);
    EXPECT_FALSE(client.send(readReq(52), t_, out));
  }
}

TEST_F(KnxipClient, ConnectTimeoutClosesALateChannel) {
  client_.connect(t_, out_);
  take();
  deliver(loopback(3, 3671), connectResponse(kChannel, ST_NO_ERROR, data_));  // not the gateway
  EXPECT_EQ(client_.counters().stranger, 1u);
  at(t_ + TO_CONNECT - Millis(1));
  EXPECT_TRUE(take().events.empty());
  at(t_ + Millis(1));
  ClientOutput o = take();
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].kind, Kind::ConnectFailed);
  EXPECT_EQ(o.events[0].reason, Reason::Timeout);

  // The gateway answers after all: its channel is closed at once, once.
  deliver(control_, connectResponse(9, ST_NO_ERROR, data_));
  o = take();
  EXPECT_TRUE(o.events.empty());
  EXPECT_EQ(texts(o), std::vector<std::string>{"DisconnectReq ch=09 control=udp 127.0.0.1:40000"});
  EXPECT_EQ(o.send[0].to, control_);
  deliver(control_, connectResponse(9, ST_NO_ERROR, data_));
  EXPECT_TRUE(take().send.empty());
}

TEST_F(KnxipClient, OneRequestOutstandingAtATime) {
  connect();
  ASSERT_TRUE(client_.send(readReq(52), t_, out_));
  ASSERT_TRUE(client_.send(readReq(53), t_, out_));
  ASSERT_TRUE(client_.send(readReq(54), t_, out_));
  EXPECT_FALSE(client_.send(hex("fc000b"), t_, out_)) << "cut short";
  ClientOutput o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"DevCfgReq ch=15 seq=0 cemi=fc000b01341001"});
  EXPECT_EQ(o.send[0].to, data_);
  EXPECT_EQ(client_.pending(), 3u);

  deliver(data_, configAck(kChannel, 1));  // not the outstanding one
  EXPECT_TRUE(take().send.empty());
  EXPECT_EQ(client_.counters().unexpected, 1u);
  deliver(control_, configAck(kChannel, 0));  // not from the data endpoint
  EXPECT_TRUE(take().events.empty());
  deliver(data_, configAck(kChannel + 1, 0));  // another channel
  EXPECT_TRUE(take().events.empty());

  deliver(data_, configAck(kChannel, 0));
  o = take();
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].kind, Kind::Acknowledged);
  EXPECT_EQ(texts(o), std::vector<std::string>{"DevCfgReq ch=15 seq=1 cemi=fc000b01351001"});
  deliver(data_, configAck(kChannel, 1));
  EXPECT_EQ(texts(take()), std::vector<std::string>{"DevCfgReq ch=15 seq=2 cemi=fc000b01361001"});
  deliver(data_, configAck(kChannel, 2));
  o = take();
  EXPECT_TRUE(o.send.empty());
  EXPECT_EQ(o.events.size(), 1u);
  EXPECT_EQ(client_.pending(), 0u);
}

TEST_F(KnxipClient, UnacknowledgedRequestIsRepeatedThenTheConnectionEnds) {
  connect();
  const Millis sent = t_;
  ASSERT_TRUE(client_.send(readReq(52), t_, out_));
  const Bytes first = take().send.at(0).bytes;
  for (int repeat = 1; repeat <= MAX_DEVCFG_REPEATS; ++repeat) {
    at(sent + repeat * TO_DEVCFG_ACK - Millis(1));
    EXPECT_TRUE(take().send.empty());
    at(sent + repeat * TO_DEVCFG_ACK);
    ClientOutput o = take();
    ASSERT_EQ(o.send.size(), 1u) << repeat;
    EXPECT_EQ(toHex(o.send[0].bytes), toHex(first)) << "same frame, same counter";
    EXPECT_TRUE(o.events.empty());
  }
  at(sent + (MAX_DEVCFG_REPEATS + 1) * TO_DEVCFG_ACK);
  ClientOutput o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"DisconnectReq ch=15 control=udp 127.0.0.1:40000"});
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].kind, Kind::Disconnected);
  EXPECT_EQ(o.events[0].reason, Reason::NoAck);
  EXPECT_EQ(client_.state(), CClientConnection::State::Closed);
}

TEST_F(KnxipClient, LateAckAndErrorAck) {
  connect();
  const Millis sent = t_;
  ASSERT_TRUE(client_.send(readReq(52), t_, out_));
  take();
  at(sent + 2 * TO_DEVCFG_ACK);  // two repeats out
  take();
  deliver(data_, configAck(kChannel, 0, ST_DATA_CONNECTION));  // refused: the third repeat at once
  ClientOutput o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"DevCfgReq ch=15 seq=0 cemi=fc000b01341001"});
  deliver(data_, configAck(kChannel, 0));
  o = take();
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].kind, Kind::Acknowledged);
  at(t_ + 10 * TO_DEVCFG_ACK);
  EXPECT_EQ(client_.state(), CClientConnection::State::Connected);

  // Every attempt refused: the connection ends after the last repeat.
  ASSERT_TRUE(client_.send(readReq(53), t_, out_));
  for (int i = 0; i < MAX_DEVCFG_REPEATS; ++i) deliver(data_, configAck(kChannel, 1, ST_DATA_CONNECTION));
  EXPECT_EQ(client_.state(), CClientConnection::State::Connected);
  deliver(data_, configAck(kChannel, 1, ST_DATA_CONNECTION));
  EXPECT_EQ(client_.state(), CClientConnection::State::Closed);
  o = take();
  ASSERT_FALSE(o.events.empty());
  EXPECT_EQ(o.events.back().reason, Reason::NoAck);
}

TEST_F(KnxipClient, IncomingRequestsFollowTheCounterRule) {
  connect();
  struct Step {
    std::uint8_t seq;
    bool acked;
    bool passed;
  };
  const Step steps[] = {
      {0, true, true},    {0, true, false},  // a repeat: ACK again only
      {2, false, false},  {255, false, false}, {1, true, true}, {1, true, false}, {0, false, false}, {2, true, true},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    const Bytes cemi = hex("fb000b013410011101");
    deliver(data_, configRequest(kChannel, s.seq, cemi));
    ClientOutput o = take();
    if (s.acked) {
      ASSERT_EQ(o.send.size(), 1u);
      EXPECT_EQ(o.send[0].to, data_);
      EXPECT_EQ(toHex(o.send[0].bytes), toHex(configAck(kChannel, s.seq)));
    } else {
      EXPECT_TRUE(o.send.empty());
    }
    if (s.passed) {
      ASSERT_EQ(o.events.size(), 1u);
      EXPECT_EQ(o.events[0].kind, Kind::Received);
      EXPECT_EQ(o.events[0].cemi, cemi);
    } else {
      EXPECT_TRUE(o.events.empty());
    }
  }
  EXPECT_EQ(client_.counters().repeated, 2u);
  EXPECT_EQ(client_.counters().outOfSequence, 3u);
}

TEST_F(KnxipClient, CountersWrapAround) {
  connect();
  for (int i = 0; i < 600; ++i) {
    const auto seq = static_cast<std::uint8_t>(i);
    deliver(data_, configRequest(kChannel, seq, readReq(1)));
    ASSERT_TRUE(client_.send(readReq(2), t_, out_));
    ClientOutput o = take();
    ASSERT_EQ(o.send.size(), 2u) << i;
    EXPECT_EQ(toHex(o.send[0].bytes), toHex(configAck(kChannel, seq)));
    EXPECT_EQ(toHex(o.send[1].bytes), toHex(configRequest(kChannel, seq, readReq(2))));
    deliver(data_, configAck(kChannel, seq));
    o = take();
    ASSERT_EQ(o.events.size(), 1u);
    EXPECT_EQ(o.events[0].kind, Kind::Acknowledged);
  }
}

TEST_F(KnxipClient, HeartbeatEveryMinuteAndLostAfterThreeRepeats) {
  connect();
  const Millis start = t_;
  at(start + TO_HEARTBEAT - Millis(1));
  EXPECT_TRUE(take().send.empty());
  at(start + TO_HEARTBEAT);
  ClientOutput o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"ConnStateReq ch=15 control=udp 127.0.0.1:40000"});
  EXPECT_EQ(o.send[0].to, control_);
  t_ += Millis(300);
  deliver(control_, channelResponse(SVC_CONNSTATE_RES, kChannel));
  EXPECT_TRUE(take().events.empty());
  const Millis answered = t_;
  at(answered + TO_HEARTBEAT - Millis(1));
  EXPECT_TRUE(take().send.empty());

  // Unanswered: three repeats ten seconds apart, then lost.
  const Millis next = answered + TO_HEARTBEAT;
  for (int attempt = 0; attempt <= MAX_CONNSTATE_REPEATS; ++attempt) {
    at(next + attempt * TO_CONNSTATE);
    o = take();
    EXPECT_EQ(texts(o), std::vector<std::string>{"ConnStateReq ch=15 control=udp 127.0.0.1:40000"}) << attempt;
    EXPECT_TRUE(o.events.empty());
  }
  at(next + (MAX_CONNSTATE_REPEATS + 1) * TO_CONNSTATE);
  o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"DisconnectReq ch=15 control=udp 127.0.0.1:40000"});
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].reason, Reason::HeartbeatLost);
}

TEST_F(KnxipClient, HeartbeatRefusedIsLost) {
  connect();
  at(t_ + TO_HEARTBEAT);
  take();
  deliver(control_, channelResponse(SVC_CONNSTATE_RES, kChannel + 1));  // another channel: ignored
  EXPECT_TRUE(take().events.empty());
  deliver(control_, channelResponse(SVC_CONNSTATE_RES, kChannel, ST_CONNECTION_ID));
  ClientOutput o = take();
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].reason, Reason::HeartbeatLost);
  EXPECT_EQ(o.events[0].status, ST_CONNECTION_ID);
}

TEST_F(KnxipClient, CloseWaitsForTheResponseAtMostTenSeconds) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    CClientConnection client(control_, options());
    ClientOutput out;
    client.connect(t_, out);
    client.receive(control_, connectResponse(kChannel, ST_NO_ERROR, data_), t_, out);
    ASSERT_TRUE(client.send(readReq(52), t_, out));
    out = {};
    client.close(t_, out);
    EXPECT_EQ(texts(out), std::vector<std::string>{"DisconnectReq ch=15 control=udp 127.0.0.1:40000"});
    EXPECT_TRUE(out.events.empty());
    EXPECT_EQ(client.pending(), 0u);
    out = {};
    if (answered) {
      client.receive(control_, channelResponse(SVC_DISCONNECT_RES, kChannel), t_ + Millis(5), out);
    } else {
      client.tick(t_ + TO_DISCONNECT - Millis(1), out);
      EXPECT_TRUE(out.events.empty());
      client.tick(t_ + TO_DISCONNECT, out);
    }
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].kind, Kind::Disconnected);
    EXPECT_EQ(out.events[0].reason, Reason::Closed);
    EXPECT_EQ(client.state(), CClientConnection::State::Closed);
    EXPECT_EQ(client.nextDeadline(), std::nullopt);
  }
}

TEST_F(KnxipClient, CloseWhileConnecting) {
  client_.connect(t_, out_);
  take();
  client_.close(t_, out_);
  ClientOutput o = take();
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].kind, Kind::Disconnected);
  deliver(control_, connectResponse(kChannel, ST_NO_ERROR, data_));
  EXPECT_EQ(texts(take()), std::vector<std::string>{"DisconnectReq ch=15 control=udp 127.0.0.1:40000"});
}

TEST_F(KnxipClient, GatewayDisconnects) {
  connect();
  deliver(control_, disconnectRequest(kChannel + 1, control_));
  EXPECT_TRUE(take().events.empty());
  deliver(control_, disconnectRequest(kChannel, control_));
  ClientOutput o = take();
  EXPECT_EQ(texts(o), std::vector<std::string>{"DisconnectRes ch=15 E_NO_ERROR"});
  EXPECT_EQ(o.send[0].to, control_);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].reason, Reason::ByGateway);
  EXPECT_EQ(client_.state(), CClientConnection::State::Closed);
}

TEST_F(KnxipClient, NatAdvertisesRouteBackAndAnswersTheSource) {
  CClientConnection client(control_, options(true));
  ClientOutput out;
  client.connect(t_, out);
  EXPECT_EQ(toHex(out.send.at(0).bytes), toHex(hex("061002050018 0801000000000000 0801000000000000 0203")));
  out = {};
  // The gateway's own idea of its data endpoint is not reachable from here.
  client.receive(control_, connectResponse(kChannel, ST_NO_ERROR, loopback(9, 9999)), t_, out);
  EXPECT_EQ(client.dataEndpoint(), control_);
  out = {};
  ASSERT_TRUE(client.send(readReq(52), t_, out));
  ASSERT_EQ(out.send.size(), 1u);
  EXPECT_EQ(out.send[0].to, control_);
  out = {};
  client.receive(control_, disconnectRequest(kChannel, loopback(9, 9999)), t_, out);
  ASSERT_EQ(out.send.size(), 1u);
  EXPECT_EQ(out.send[0].to, control_) << "answered to the datagram's source";

  // Without NAT, a route-back data HPAI from the gateway means its source too.
  CClientConnection plain(control_, options());
  out = {};
  plain.connect(t_, out);
  plain.receive(control_, connectResponse(kChannel, ST_NO_ERROR, Endpoint{}), t_, out);
  EXPECT_EQ(plain.dataEndpoint(), control_);
}

TEST_F(KnxipClient, BadDatagramsNeverReachTheConnection) {
  connect();
  const Endpoint stranger = loopback(66, 3672);
  struct Bad {
    const char* name;
    Endpoint from;
    Bytes bytes;
  };
  const Bad bad[] = {
      {"header length", data_, hex("051003100011 04150000 fb000b01341001")},
      {"version", data_, hex("061103100011 04150000 fb000b01341001")},
      {"total length", data_, hex("061003100012 04150000 fb000b01341001")},
      {"connection header length", data_, hex("061003100012 0515000000 fb000b01341001")},
      {"cEMI cut short", data_, hex("061003100010 04150000 fb000b013410")},
      {"no cEMI", data_, hex("06100310000a 04150000")},
      {"unknown service", data_, hex("061004200006")},
      {"truncated header", data_, hex("0610")},
      {"empty", data_, {}},
      {"another channel", data_, configRequest(kChannel + 1, 0, readReq(1))},
      {"stranger, right channel and counter", stranger, configRequest(kChannel, 0, readReq(1))},
      {"stranger's disconnect", stranger, disconnectRequest(kChannel, stranger)},
      {"stranger's ack", stranger, configAck(kChannel, 0)},
      {"control endpoint is not the data endpoint", control_, configRequest(kChannel, 0, readReq(1))},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    for (int i = 0; i < 50; ++i) deliver(b.from, b.bytes);  // a flood
    const ClientOutput o = take();
    EXPECT_TRUE(o.send.empty());
    EXPECT_TRUE(o.events.empty());
  }
  const ClientCounters& c = client_.counters();
  EXPECT_EQ(c.malformed + c.stranger + c.otherChannel + c.unexpected, 50 * std::size(bad));
  EXPECT_EQ(c.stranger, 50u * 4);
  EXPECT_EQ(c.otherChannel, 50u);
  // The connection is untouched: the gateway's counter 0 is still the one expected.
  deliver(data_, configRequest(kChannel, 0, readReq(1)));
  ClientOutput o = take();
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].kind, Kind::Received);
}

}  // namespace
