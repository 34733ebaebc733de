// The client machine against the gateway machine, datagrams carried in
// memory under a fake clock: connect, reads and writes through counter
// wrap-around, heartbeats, every fault switch, and disconnect.
#include <gtest/gtest.h>

#include "KnxipTestUtil.h"

using namespace knxip;
using knxiptest::CFakeDevice;
using knxiptest::CNetwork;
using knxiptest::loopback;
using knxiptest::readReq;
using knxiptest::writeReq;
using Kind = ClientEvent::Kind;
using Reason = ClientEvent::Reason;

namespace {

constexpr Millis kAnswerWait{20000};  // what the controller waits for each answer

// A client and a gateway on one in-memory network, and a driver that works
// like the controller: one request, then wait for its answer.
class KnxipSession : public ::testing::Test {
 protected:
  const Endpoint clientAt_ = loopback(1, 40000);
  const Endpoint gatewayAt_ = loopback(2, 3671);
  CFakeDevice device_;
  CNetwork net_;
  std::unique_ptr<CGatewayEndpoint> gateway_;
  std::unique_ptr<CClientConnection> client_;
  std::size_t seen_ = 0;  // client events looked at

  void SetUp() override {
    GatewayIdentity id;
    id.name = "SimGateway";
    GatewayOptions g;
    g.self = gatewayAt_;
    gateway_ = std::make_unique<CGatewayEndpoint>(id, device_, g);
    ClientOptions c;
    c.local = clientAt_;
    client_ = std::make_unique<CClientConnection>(gatewayAt_, c);
    net_.addGateway(*gateway_);
    net_.addClient(clientAt_, *client_);
  }

  // Runs until the client reports `kind` (true), ends (false) or `limit` passes (false).
  bool waitFor(Kind kind, Millis limit) {
    const Millis deadline = net_.now + limit;
    while (true) {
      for (; seen_ < net_.clientEvents.size(); ++seen_) {
        const ClientEvent& e = net_.clientEvents[seen_];
        if (e.kind == kind) {
          ++seen_;
          return true;
        }
        if (e.kind == Kind::Disconnected || e.kind == Kind::ConnectFailed) {
          ++seen_;
          return false;
        }
      }
      if (net_.now >= deadline) return false;
      net_.step(deadline);
    }
  }
  bool connect() {
    ClientOutput out;
    client_->connect(net_.now, out);
    net_.post(clientAt_, out);
    return waitFor(Kind::Connected, kAnswerWait);
  }
  // Sends one frame and waits for the device's answer; the answer or nothing.
  std::optional<Bytes> exchange(const Bytes& cemi) {
    ClientOutput out;
    if (!client_->send(cemi, net_.now, out)) return std::nullopt;
    net_.post(clientAt_, out);
    if (!waitFor(Kind::Received, kAnswerWait)) return std::nullopt;
    return net_.clientEvents[seen_ - 1].cemi;
  }
  void close() {
    ClientOutput out;
    client_->close(net_.now, out);
    net_.post(clientAt_, out);
    net_.runFor(TO_DISCONNECT);
  }
  std::size_t countOf(Kind kind) const {
    return static_cast<std::size_t>(std::count_if(net_.clientEvents.begin(), net_.clientEvents.end(),
                                                  [&](const ClientEvent& e) { return e.kind == kind; }));
  }
};

TEST_F(KnxipSession, ReadsAndWritesThroughCounterWrapAround) {
  ASSERT_TRUE(connect());
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const auto value = static_cast<std::uint8_t>(i * 7);
    const auto write = exchange(writeReq(60, value));
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ((*write)[0], 0xF5);
    const auto read = exchange(readReq(60));
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 8u);
    EXPECT_EQ((*read)[7], value);
  }
  EXPECT_EQ(device_.received.size(), 600u) << "every request reached the device once";
  EXPECT_EQ(countOf(Kind::Acknowledged), 600u);
  EXPECT_EQ(countOf(Kind::Received), 600u);
  EXPECT_EQ(net_.withService(SVC_DEVCFG_REQ).size(), 1200u) << "no repeats on a clean link";
  EXPECT_EQ(net_.withService(SVC_DEVCFG_ACK).size(), 1200u);
  close();
  EXPECT_EQ(client_->state(), CClientConnection::State::Closed);
  EXPECT_EQ(gateway_->connectionCount(), 0u);
  EXPECT_EQ(net_.clientEvents.back().reason, Reason::Closed);
}

TEST_F(KnxipSession, HeartbeatsKeepAnIdleConnectionOpen) {
  ASSERT_TRUE(connect());
  net_.runFor(Millis(10 * 60 * 1000));
  EXPECT_EQ(client_->state(), CClientConnection::State::Connected);
  EXPECT_EQ(gateway_->connectionCount(), 1u);
  EXPECT_EQ(net_.withService(SVC_CONNSTATE_REQ).size(), 10u);
  EXPECT_EQ(net_.withService(SVC_CONNSTATE_RES).size(), 10u);
  ASSERT_TRUE(exchange(readReq(52)).has_value());
  close();
  EXPECT_EQ(gateway_->connectionCount(), 0u);
}

TEST_F(KnxipSession, LostHeartbeatsEndBothSides) {
  ASSERT_TRUE(connect());
  net_.filter = [&](const CNetwork::Record& r) { return knxiptest::serviceOf(r.bytes) == SVC_CONNSTATE_RES; };
  EXPECT_FALSE(waitFor(Kind::Received, Millis(5 * 60 * 1000)));
  EXPECT_EQ(net_.clientEvents.back().reason, Reason::HeartbeatLost);
  net_.runFor(TO_ALIVE);
  EXPECT_EQ(gateway_->connectionCount(), 0u) << "the client's DISCONNECT_REQUEST closed it";
}

TEST_F(KnxipSession, GatewayGoneMidSession) {
  ASSERT_TRUE(connect());
  ASSERT_TRUE(exchange(readReq(52)).has_value());
  net_.filter = [](const CNetwork::Record&) { return true; };  // the link is cut
  const Millis cut = net_.now;
  EXPECT_FALSE(exchange(readReq(53)).has_value());
  net_.runFor(Millis(60000));
  EXPECT_EQ(client_->state(), CClientConnection::State::Closed);
  EXPECT_EQ(net_.clientEvents.back().reason, Reason::NoAck);
  EXPECT_GE(net_.now - cut, (MAX_DEVCFG_REPEATS + 1) * TO_DEVCFG_ACK);
}

// Every fault switch ends in answers that all arrived once each, or in a
// connection that both sides have closed.
TEST_F(KnxipSession, FaultSwitches) {
  struct Case {
    const char* name;
    GatewayFaults faults;
    bool succeeds;
    Reason reason;  // of the client's end when it fails (after the driver closed it)
  };
  auto faults = [](auto set) {
    GatewayFaults f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"lose the 2nd ACK", faults([](GatewayFaults& f) { f.loseAck = 2; }), true, Reason::None},
      {"lose the 2nd answer", faults([](GatewayFaults& f) { f.loseAnswer = 2; }), true, Reason::None},
      {"repeat the 2nd answer", faults([](GatewayFaults& f) { f.repeatAnswer = 2; }), true, Reason::None},
      {"answer after 2 s", faults([](GatewayFaults& f) { f.answerDelay = Millis(2000); }), true, Reason::None},
      {"wrong counter on the 3rd answer", faults([](GatewayFaults& f) { f.wrongCounter = 3; }), false,
       Reason::ByGateway},
      {"disconnect after the 4th request", faults([](GatewayFaults& f) { f.disconnectAfter = 4; }), false,
       Reason::ByGateway},
      {"silent after connect", faults([](GatewayFaults& f) { f.silentAfterConnect = true; }), false, Reason::Closed},
      {"silent on connect", faults([](GatewayFaults& f) { f.silentOnConnect = true; }), false, Reason::Timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_ = CFakeDevice{};
    net_ = CNetwork{};
    seen_ = 0;
    SetUp();
    gateway_->setFaults(c.faults);
    const Millis start = net_.now;
    bool ok = connect();
    int answers = 0;
    for (int i = 0; ok && i < 6; ++i) {
      const auto answer = exchange(writeReq(static_cast<std::uint8_t>(60 + i), static_cast<std::uint8_t>(i)));
      ok = answer.has_value() && answer->at(0) == 0xF5 && answer->at(4) == 60 + i;
      answers += ok ? 1 : 0;
    }
    EXPECT_EQ(ok, c.succeeds);
    if (ok) {
      EXPECT_EQ(answers, 6);
      EXPECT_EQ(countOf(Kind::Received), 6u) << "each answer passed on once";
      EXPECT_EQ(device_.received.size(), 6u) << "each request processed once";
      close();
    } else {
      close();
      ASSERT_FALSE(net_.clientEvents.empty());
      EXPECT_EQ(net_.clientEvents.back().reason, c.reason);
      net_.runFor(TO_ALIVE);
    }
    EXPECT_EQ(client_->state(), CClientConnection::State::Closed);
    EXPECT_EQ(gateway_->connectionCount(), 0u) << "no gateway connection left open";
    const GatewayFaults& f = c.faults;
    if (f.loseAck) {
      EXPECT_EQ(net_.withService(SVC_DEVCFG_REQ).size(), 12u + 1) << "the client repeated one request";
      EXPECT_EQ(client_->counters().repeated, 0u);
    }
    if (f.loseAnswer) {  // one answer lost, its repeat got through
      EXPECT_EQ(net_.withService(SVC_DEVCFG_REQ).size(), 12u);
    }
    if (f.repeatAnswer) {
      EXPECT_EQ(client_->counters().repeated, 1u);
    }
    if (f.answerDelay.count()) {
      EXPECT_GE(net_.now - start, 6 * f.answerDelay);
    }
    if (f.wrongCounter) {
      EXPECT_EQ(client_->counters().outOfSequence, 2u) << "the answer and its one repeat";
    }
    if (f.disconnectAfter) {
      EXPECT_EQ(answers, 4);
    }
  }
}

TEST_F(KnxipSession, SecondClientGetsItsOwnConnection) {
  ASSERT_TRUE(connect());
  const Endpoint otherAt = loopback(1, 40001);
  ClientOptions o;
  o.local = otherAt;
  CClientConnection other(gatewayAt_, o);
  net_.addClient(otherAt, other);
  ClientOutput out;
  other.connect(net_.now, out);
  net_.post(otherAt, out);
  ASSERT_EQ(other.state(), CClientConnection::State::Connected);
  EXPECT_NE(other.channel(), client_->channel());
  EXPECT_EQ(gateway_->connectionCount(), 2u);
  ASSERT_TRUE(other.send(readReq(52), net_.now, out));
  net_.post(otherAt, out);
  ASSERT_TRUE(exchange(readReq(53)).has_value());
  EXPECT_EQ(device_.channels, (std::vector<std::uint8_t>{other.channel(), client_->channel()}));
  close();
  EXPECT_EQ(gateway_->connectionCount(), 1u);
}

}  // namespace
