#include "CClientConnection.h"

#include <algorithm>

#include "KnxipSequence.h"

namespace knxip {

namespace {

// The bytes one frame writer produces (empty if it fails, which the frames
// this class builds from checked values never do).
template <typename Write>
Bytes build(Write&& write) {
  Bytes bytes;
  CWriter out(bytes);
  if (write(out) != 0) bytes.clear();
  return bytes;
}

}  // namespace

CClientConnection::CClientConnection(Endpoint gatewayControl, ClientOptions options)
    : control_(gatewayControl), options_(options) {}

Hpai CClientConnection::ownHpai() const {
  return Hpai{HP_IPV4_UDP, options_.nat ? Endpoint{} : options_.local};
}

void CClientConnection::sendTo(const Endpoint& to, Bytes bytes, ClientOutput& out) {
  if (!bytes.empty()) out.send.push_back(Datagram{to, std::move(bytes)});
}

bool CClientConnection::fromGateway(const Endpoint& from) const {
  return from == control_ || (state_ != State::Connecting && state_ != State::Idle && from == data_);
}

void CClientConnection::connect(Millis now, ClientOutput& out) {
  if (state_ != State::Idle) return;
  state_ = State::Connecting;
  connectDeadline_ = now + options_.connectTimeout;
  const ConnectRequest request{ownHpai(), ownHpai(), ConnectionInfo{CT_DEVICE_MGMT, {}}};
  sendTo(control_, build([&](CWriter& w) { return writeConnectRequest(w, request); }), out);
}

bool CClientConnection::send(std::span<const std::uint8_t> cemi, Millis now, ClientOutput& out) {
  if (state_ != State::Connecting && state_ != State::Connected) return false;
  if (!cemiLooksComplete(cemi)) return false;
  queue_.emplace_back(cemi.begin(), cemi.end());
  if (state_ == State::Connected && !outstanding_) sendNext(now, out);
  return true;
}

void CClientConnection::close(Millis now, ClientOutput& out) {
  switch (state_) {
    case State::Idle:
      state_ = State::Closed;
      break;
    case State::Connecting:
      abandoned_ = true;
      end(ClientEvent::Kind::Disconnected, ClientEvent::Reason::Closed, ST_NO_ERROR, out);
      break;
    case State::Connected:
      sendDisconnectRequest(out);
      state_ = State::Disconnecting;
      disconnectDeadline_ = now + options_.disconnectTimeout;
      queue_.clear();
      outstanding_ = false;
      heartbeatWaiting_ = false;
      break;
    case State::Disconnecting:
    case State::Closed:
      break;
  }
}

void CClientConnection::end(ClientEvent::Kind kind, ClientEvent::Reason reason, std::uint8_t status,
                            ClientOutput& out) {
  state_ = State::Closed;
  queue_.clear();
  outstanding_ = false;
  heartbeatWaiting_ = false;
  out.events.push_back(ClientEvent{kind, reason, status, {}});
}

void CClientConnection::sendDisconnectRequest(ClientOutput& out) {
  const ChannelRequest request{channel_, ownHpai()};
  sendTo(control_, build([&](CWriter& w) { return writeChannelRequest(w, SVC_DISCONNECT_REQ, request); }), out);
}

void CClientConnection::sendNext(Millis now, ClientOutput& out) {
  if (queue_.empty()) return;
  outstanding_ = true;
  attempts_ = 0;
  transmitOutstanding(now, out);
}

void CClientConnection::transmitOutstanding(Millis now, ClientOutput& out) {
  ++attempts_;
  ackDeadline_ = now + options_.ackTimeout;
  const ConfigRequest request{channel_, sendSeq_, queue_.front()};
  sendTo(data_, build([&](CWriter& w) { return writeConfigRequest(w, request); }), out);
}

void CClientConnection::sendHeartbeat(Millis now, ClientOutput& out) {
  ++heartbeatAttempts_;
  heartbeatWaiting_ = true;
  heartbeatDeadline_ = now + options_.heartbeatTimeout;
  const ChannelRequest request{channel_, ownHpai()};
  sendTo(control_, build([&](CWriter& w) { return writeChannelRequest(w, SVC_CONNSTATE_REQ, request); }), out);
}

void CClientConnection::tick(Millis now, ClientOutput& out) {
  switch (state_) {
    case State::Connecting:
      if (now >= connectDeadline_) {
        abandoned_ = true;
        end(ClientEvent::Kind::ConnectFailed, ClientEvent::Reason::Timeout, ST_NO_ERROR, out);
      }
      return;
    case State::Disconnecting:
      if (now >= disconnectDeadline_) end(ClientEvent::Kind::Disconnected, ClientEvent::Reason::Closed, ST_NO_ERROR, out);
      return;
    case State::Connected:
      break;
    default:
      return;
  }
  if (outstanding_ && now >= ackDeadline_) {
    if (attempts_ > options_.configRepeats) {
      sendDisconnectRequest(out);
      end(ClientEvent::Kind::Disconnected, ClientEvent::Reason::NoAck, ST_NO_ERROR, out);
      return;
    }
    transmitOutstanding(now, out);
  }
  if (heartbeatWaiting_ && now >= heartbeatDeadline_) {
    if (heartbeatAttempts_ > options_.heartbeatRepeats) {
      sendDisconnectRequest(out);
      end(ClientEvent::Kind::Disconnected, ClientEvent::Reason::HeartbeatLost, ST_NO_ERROR, out);
      return;
    }
    sendHeartbeat(now, out);
  } else if (!heartbeatWaiting_ && now >= nextHeartbeat_) {
    heartbeatAttempts_ = 0;
    sendHeartbeat(now, out);
  }
}

std::optional<Millis> CClientConnection::nextDeadline() const {
  switch (state_) {
    case State::Connecting: return connectDeadline_;
    case State::Disconnecting: return disconnectDeadline_;
    case State::Connected: {
      Millis next = heartbeatWaiting_ ? heartbeatDeadline_ : nextHeartbeat_;
      if (outstanding_) next = std::min(next, ackDeadline_);
      return next;
    }
    default: return std::nullopt;
  }
}

void CClientConnection::receive(const Endpoint& from, std::span<const std::uint8_t> datagram, Millis now,
                                ClientOutput& out) {
  if (!fromGateway(from)) {
    ++counters_.stranger;
    return;
  }
  Header header;
  CReader body(std::span<const std::uint8_t>{});
  if (openFrame(datagram, header, body) != 0) {
    ++counters_.malformed;
    return;
  }
  switch (header.service) {
    case SVC_CONNECT_RES: onConnectResponse(from, body, now, out); break;
    case SVC_DEVCFG_REQ: onConfigRequest(from, body, out); break;
    case SVC_DEVCFG_ACK: onConfigAck(from, body, now, out); break;
    case SVC_CONNSTATE_RES: onConnStateResponse(body, now, out); break;
    case SVC_DISCONNECT_REQ: onDisconnectRequest(from, body, out); break;
    case SVC_DISCONNECT_RES: onDisconnectResponse(body, out); break;
    default: ++counters_.unexpected; break;
  }
}

void CClientConnection::onConnectResponse(const Endpoint& from, CReader& body, Millis now, ClientOutput& out) {
  ConnectResponse response;
  if (from != control_) {
    ++counters_.stranger;
    return;
  }
  if (readConnectResponse(body, response) != 0) {
    ++counters_.malformed;
    return;
  }
  if (state_ == State::Closed && abandoned_ && response.status == ST_NO_ERROR) {
    // The gateway opened a channel after this side gave up: close it at once.
    abandoned_ = false;
    const ChannelRequest request{response.channel, ownHpai()};
    sendTo(control_, build([&](CWriter& w) { return writeChannelRequest(w, SVC_DISCONNECT_REQ, request); }), out);
    return;
  }
  if (state_ != State::Connecting) {
    ++counters_.unexpected;
    return;
  }
  if (response.status != ST_NO_ERROR) {
    end(ClientEvent::Kind::ConnectFailed, ClientEvent::Reason::Refused, response.status, out);
    return;
  }
  channel_ = response.channel;
  if (response.crd.type != CT_DEVICE_MGMT || response.data.protocol != HP_IPV4_UDP) {
    // Not the connection asked for: close it and report the refusal.
    sendDisconnectRequest(out);
    end(ClientEvent::Kind::ConnectFailed, ClientEvent::Reason::Refused, ST_CONNECTION_TYPE, out);
    return;
  }
  data_ = options_.nat || response.data.endpoint.isNat() ? from : response.data.endpoint;
  state_ = State::Connected;
  sendSeq_ = 0;
  recvSeq_ = 0;
  nextHeartbeat_ = now + options_.heartbeatInterval;
  out.events.push_back(ClientEvent{ClientEvent::Kind::Connected, ClientEvent::Reason::None, ST_NO_ERROR, {}});
  sendNext(now, out);
}

void CClientConnection::onConfigRequest(const Endpoint& from, CReader& body, ClientOutput& out) {
  if (state_ != State::Connected) {
    ++counters_.unexpected;
    return;
  }
  if (from != data_) {
    ++counters_.stranger;
    return;
  }
  ConfigRequest request;
  if (readConfigRequest(body, request) != 0) {
    ++counters_.malformed;
    return;
  }
  if (request.channel != channel_) {
    ++counters_.otherChannel;
    return;
  }
  const SeqAction action = checkSequence(recvSeq_, request.sequence);
  if (action == SeqAction::Discard) {
    ++counters_.outOfSequence;
    return;
  }
  const ConfigAck ack{channel_, request.sequence, ST_NO_ERROR};
  sendTo(data_, build([&](CWriter& w) { return writeConfigAck(w, ack); }), out);
  if (action == SeqAction::AckOnly) {
    ++counters_.repeated;
    return;
  }
  ++recvSeq_;
  out.events.push_back(
      ClientEvent{ClientEvent::Kind::Received, ClientEvent::Reason::None, ST_NO_ERROR, std::move(request.cemi)});
}

void CClientConnection::onConfigAck(const Endpoint& from, CReader& body, Millis now, ClientOutput& out) {
  if (state_ != State::Connected) {
    ++counters_.unexpected;
    return;
  }
  if (from != data_) {
    ++counters_.stranger;
    return;
  }
  ConfigAck ack;
  if (readConfigAck(body, ack) != 0) {
    ++counters_.malformed;
    return;
  }
  if (ack.channel != channel_) {
    ++counters_.otherChannel;
    return;
  }
  if (!outstanding_ || ack.sequence != sendSeq_) {
    ++counters_.unexpected;
    return;
  }
  if (ack.status != ST_NO_ERROR) {
    // Not accepted: repeat at once while repeats are left, else give up.
    if (attempts_ > options_.configRepeats) {
      sendDisconnectRequest(out);
      end(ClientEvent::Kind::Disconnected, ClientEvent::Reason::NoAck, ack.status, out);
    } else {
      transmitOutstanding(now, out);
    }
    return;
  }
  outstanding_ = false;
  queue_.pop_front();
  ++sendSeq_;
  out.events.push_back(ClientEvent{ClientEvent::Kind::Acknowledged, ClientEvent::Reason::None, ST_NO_ERROR, {}});
  sendNext(now, out);
}

void CClientConnection::onConnStateResponse(CReader& body, Millis now, ClientOutput& out) {
  ChannelResponse response;
  if (readChannelResponse(body, response) != 0) {
    ++counters_.malformed;
    return;
  }
  if (state_ != State::Connected || response.channel != channel_) {
    ++(state_ == State::Connected ? counters_.otherChannel : counters_.unexpected);
    return;
  }
  if (!heartbeatWaiting_) {
    ++counters_.unexpected;
    return;
  }
  if (response.status != ST_NO_ERROR) {
    sendDisconnectRequest(out);
    end(ClientEvent::Kind::Disconnected, ClientEvent::Reason::HeartbeatLost, response.status, out);
    return;
  }
  heartbeatWaiting_ = false;
  nextHeartbeat_ = now + options_.heartbeatInterval;
}

void CClientConnection::onDisconnectRequest(const Endpoint& from, CReader& body, ClientOutput& out) {
  ChannelRequest request;
  if (readChannelRequest(body, request) != 0) {
    ++counters_.malformed;
    return;
  }
  if ((state_ != State::Connected && state_ != State::Disconnecting) || request.channel != channel_) {
    ++(state_ == State::Connected || state_ == State::Disconnecting ? counters_.otherChannel : counters_.unexpected);
    return;
  }
  // The gateway's control endpoint gets the answer; its own route-back form
  // (or this side's NAT setting) means the datagram's source.
  const Endpoint to = options_.nat || request.control.endpoint.isNat() ? from : request.control.endpoint;
  const ChannelResponse response{channel_, ST_NO_ERROR};
  sendTo(to, build([&](CWriter& w) { return writeChannelResponse(w, SVC_DISCONNECT_RES, response); }), out);
  end(ClientEvent::Kind::Disconnected, ClientEvent::Reason::ByGateway, ST_NO_ERROR, out);
}

void CClientConnection::onDisconnectResponse(CReader& body, ClientOutput& out) {
  ChannelResponse response;
  if (readChannelResponse(body, response) != 0) {
    ++counters_.malformed;
    return;
  }
  if (state_ != State::Disconnecting || response.channel != channel_) {
    ++(state_ == State::Disconnecting ? counters_.otherChannel : counters_.unexpected);
    return;
  }
  end(ClientEvent::Kind::Disconnected, ClientEvent::Reason::Closed, response.status, out);
}

}  // namespace knxip
