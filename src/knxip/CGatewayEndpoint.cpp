#include "CGatewayEndpoint.h"

#include <algorithm>

#include "KnxipSequence.h"

namespace knxip {

namespace {

template <typename Write>
Bytes build(Write&& write) {
  Bytes bytes;
  CWriter out(bytes);
  if (write(out) != 0) bytes.clear();
  return bytes;
}

// The destination an HPAI names; its route-back form (0.0.0.0:0) or a TCP
// HPAI inside a UDP datagram mean the datagram's source.
Endpoint replyTo(const Hpai& hpai, const Endpoint& from) {
  return hpai.protocol != HP_IPV4_UDP || hpai.endpoint.isNat() ? from : hpai.endpoint;
}

}  // namespace

Dibs describeGateway(const GatewayIdentity& identity, const Endpoint& self) {
  Dibs dibs;
  DeviceInfo info;
  info.medium = identity.medium;
  info.status = identity.programmingMode ? DEVSTATUS_PROG_MODE : 0;
  info.knxAddress = identity.knxAddress;
  info.projectId = identity.projectId;
  info.serial = identity.serial;
  info.multicast = identity.routingMulticast;
  info.mac = identity.mac;
  info.name = identity.name.substr(0, DEVICE_NAME_LENGTH);
  dibs.device = info;
  dibs.families = identity.families;
  constexpr std::uint8_t kManual = 0x01;  // IP assignment method: manual
  dibs.ipConfig = IpConfig{self.address, identity.subnetMask, identity.defaultGateway, 0, kManual};
  dibs.ipCurrent = IpCurConfig{self.address, identity.subnetMask, identity.defaultGateway, 0, kManual};
  dibs.knxAddresses = std::vector<std::uint16_t>{identity.knxAddress};
  return dibs;
}

CGatewayEndpoint::CGatewayEndpoint(GatewayIdentity identity, CGatewayDevice& device, GatewayOptions options)
    : identity_(std::move(identity)),
      device_(device),
      options_(options),
      dibs_(describeGateway(identity_, options_.self)) {}

void CGatewayEndpoint::sendTo(const Endpoint& to, Bytes bytes, GatewayOutput& out) {
  if (!bytes.empty()) out.send.push_back(Datagram{to, std::move(bytes)});
}

CGatewayEndpoint::Connection* CGatewayEndpoint::owned(std::uint8_t channel, const Endpoint& from) {
  auto it = connections_.find(channel);
  if (it == connections_.end()) return nullptr;
  if (from != it->second.control && from != it->second.data) return nullptr;
  return &it->second;
}

CGatewayEndpoint::Connection* CGatewayEndpoint::dataConnection(std::uint8_t channel, const Endpoint& from) {
  auto it = connections_.find(channel);
  if (it == connections_.end()) {
    ++counters_.unknownChannel;
    return nullptr;
  }
  if (from != it->second.data) {
    ++counters_.stranger;
    return nullptr;
  }
  return &it->second;
}

void CGatewayEndpoint::drop(std::uint8_t channel, GatewayEvent::Reason reason, bool sendRequest, GatewayOutput& out) {
  auto it = connections_.find(channel);
  if (it == connections_.end()) return;
  if (sendRequest && !it->second.silent) {
    const ChannelRequest request{channel, Hpai{HP_IPV4_UDP, options_.self}};
    sendTo(it->second.control, build([&](CWriter& w) { return writeChannelRequest(w, SVC_DISCONNECT_REQ, request); }),
           out);
  }
  connections_.erase(it);
  out.events.push_back(GatewayEvent{GatewayEvent::Kind::Closed, channel, reason});
  device_.onConnectionClosed(channel);
}

void CGatewayEndpoint::closeAll(GatewayOutput& out) {
  while (!connections_.empty()) drop(connections_.begin()->first, GatewayEvent::Reason::None, true, out);
}

void CGatewayEndpoint::pump(Connection& c, Millis now, GatewayOutput& out) {
  if (c.outstanding || c.silent || c.queue.empty() || c.queue.front().notBefore > now) return;
  Answer answer = std::move(c.queue.front());
  c.queue.pop_front();
  ++c.answers;
  const std::uint8_t seq = faults_.wrongCounter == c.answers ? static_cast<std::uint8_t>(c.sendSeq + 2) : c.sendSeq;
  const ConfigRequest request{c.channel, seq, std::move(answer.cemi)};
  c.sent = build([&](CWriter& w) { return writeConfigRequest(w, request); });
  c.sentSeq = seq;
  c.outstanding = true;
  c.attempts = 1;
  c.ackDeadline = now + options_.ackTimeout;
  if (faults_.loseAnswer != c.answers) sendTo(c.data, c.sent, out);
  if (faults_.repeatAnswer == c.answers) sendTo(c.data, c.sent, out);
  if (answer.lastOfRequest) drop(c.channel, GatewayEvent::Reason::Fault, true, out);  // `c` is gone
}

void CGatewayEndpoint::tick(Millis now, GatewayOutput& out) {
  std::vector<std::uint8_t> channels;
  for (const auto& [channel, c] : connections_) channels.push_back(channel);
  for (std::uint8_t channel : channels) {
    auto it = connections_.find(channel);
    if (it == connections_.end()) continue;
    Connection& c = it->second;
    if (now - c.lastAlive >= options_.aliveTime) {
      drop(channel, GatewayEvent::Reason::NoHeartbeat, true, out);
      continue;
    }
    if (c.outstanding && now >= c.ackDeadline) {
      if (c.attempts > options_.answerRepeats) {
        drop(channel, GatewayEvent::Reason::NoAck, true, out);
        continue;
      }
      ++c.attempts;
      c.ackDeadline = now + options_.ackTimeout;
      sendTo(c.data, c.sent, out);
    }
    pump(c, now, out);
  }
}

std::optional<Millis> CGatewayEndpoint::nextDeadline() const {
  std::optional<Millis> next;
  auto consider = [&](Millis t) {
    if (!next || t < *next) next = t;
  };
  for (const auto& [channel, c] : connections_) {
    consider(c.lastAlive + options_.aliveTime);
    if (c.silent) continue;
    if (c.outstanding) {
      consider(c.ackDeadline);
    } else if (!c.queue.empty()) {
      consider(c.queue.front().notBefore);
    }
  }
  return next;
}

void CGatewayEndpoint::receive(const Endpoint& from, std::span<const std::uint8_t> datagram, Millis now,
                               GatewayOutput& out) {
  Header header;
  CReader body(std::span<const std::uint8_t>{});
  if (openFrame(datagram, header, body) != 0) {
    ++counters_.malformed;
    return;
  }
  switch (header.service) {
    case SVC_SEARCH_REQ: onSearch(from, body, out); break;
    case SVC_SEARCH_REQ_EXT: onSearchExt(from, body, out); break;
    case SVC_DESCRIPTION_REQ: onDescription(from, body, out); break;
    case SVC_CONNECT_REQ: onConnect(from, body, now, out); break;
    case SVC_DEVCFG_REQ: onConfigRequest(from, body, now, out); break;
    case SVC_DEVCFG_ACK: onConfigAck(from, body, now, out); break;
    case SVC_CONNSTATE_REQ: onConnState(from, body, now, out); break;
    case SVC_DISCONNECT_REQ: onDisconnect(from, body, out); break;
    case SVC_DISCONNECT_RES: break;  // the answer to this side's own DISCONNECT_REQUEST: nothing left to do
    default: ++counters_.unknownService; break;
  }
}

void CGatewayEndpoint::onSearch(const Endpoint& from, CReader& body, GatewayOutput& out) {
  SearchRequest request;
  if (readSearchRequest(body, request) != 0) {
    ++counters_.malformed;
    return;
  }
  SearchResponse response{Hpai{HP_IPV4_UDP, options_.self}, Dibs{}};
  response.dibs.device = dibs_.device;
  response.dibs.families = dibs_.families;
  sendTo(replyTo(request.discovery, from), build([&](CWriter& w) { return writeSearchResponse(w, response); }), out);
}

void CGatewayEndpoint::onSearchExt(const Endpoint& from, CReader& body, GatewayOutput& out) {
  SearchRequestExt request;
  if (readSearchRequestExt(body, request) != 0) {
    ++counters_.malformed;
    return;
  }
  if (!satisfiesMandatory(request.parameters, dibs_)) {
    ++counters_.silentSearches;
    return;
  }
  SearchResponse response{Hpai{HP_IPV4_UDP, options_.self}, Dibs{}};
  response.dibs.device = dibs_.device;
  response.dibs.families = dibs_.families;
  for (const Srp& p : request.parameters) {
    if (p.type != SRP_DIBS) continue;
    for (std::uint8_t type : p.data) {
      if (type == DIB_IP_CONFIG) response.dibs.ipConfig = dibs_.ipConfig;
      if (type == DIB_IP_CUR_CONFIG) response.dibs.ipCurrent = dibs_.ipCurrent;
      if (type == DIB_KNX_ADDRESSES) response.dibs.knxAddresses = dibs_.knxAddresses;
    }
  }
  sendTo(replyTo(request.discovery, from),
         build([&](CWriter& w) { return writeSearchResponse(w, response, SVC_SEARCH_RES_EXT); }), out);
}

void CGatewayEndpoint::onDescription(const Endpoint& from, CReader& body, GatewayOutput& out) {
  DescriptionRequest request;
  if (readDescriptionRequest(body, request) != 0) {
    ++counters_.malformed;
    return;
  }
  // To the source, not the HPAI: some clients advertise a port they do not listen on.
  const DescriptionResponse response{dibs_};
  sendTo(from, build([&](CWriter& w) { return writeDescriptionResponse(w, response); }), out);
}

void CGatewayEndpoint::onConnect(const Endpoint& from, CReader& body, Millis now, GatewayOutput& out) {
  ConnectRequest request;
  if (readConnectRequest(body, request) != 0) {
    ++counters_.malformed;
    return;
  }
  if (faults_.silentOnConnect) return;
  const Endpoint control = replyTo(request.control, from);
  auto refuse = [&](std::uint8_t status) {
    const ConnectResponse response{0, status, Hpai{}, ConnectionInfo{}};
    sendTo(control, build([&](CWriter& w) { return writeConnectResponse(w, response); }), out);
  };
  if (request.cri.type != CT_DEVICE_MGMT) return refuse(ST_CONNECTION_TYPE);
  if (request.control.protocol != HP_IPV4_UDP || request.data.protocol != HP_IPV4_UDP)
    return refuse(ST_HOST_PROTOCOL_TYPE);
  if (connections_.size() >= static_cast<std::size_t>(std::clamp(options_.maxConnections, 0, 254)))
    return refuse(ST_NO_MORE_CONNECTIONS);
  std::uint8_t channel = nextChannel_;
  while (channel == 0 || connections_.count(channel) != 0) ++channel;  // fewer than 255 are open
  nextChannel_ = static_cast<std::uint8_t>(channel + 1);

  Connection c;
  c.channel = channel;
  c.control = control;
  c.data = replyTo(request.data, from);
  c.lastAlive = now;
  c.silent = faults_.silentAfterConnect;
  connections_.emplace(channel, std::move(c));
  const ConnectResponse response{channel, ST_NO_ERROR, Hpai{HP_IPV4_UDP, options_.self},
                                 ConnectionInfo{CT_DEVICE_MGMT, {}}};
  sendTo(control, build([&](CWriter& w) { return writeConnectResponse(w, response); }), out);
  out.events.push_back(GatewayEvent{GatewayEvent::Kind::Opened, channel, GatewayEvent::Reason::None});
}

void CGatewayEndpoint::onConfigRequest(const Endpoint& from, CReader& body, Millis now, GatewayOutput& out) {
  ConfigRequest request;
  if (readConfigRequest(body, request) != 0) {
    ++counters_.malformed;
    return;
  }
  Connection* found = dataConnection(request.channel, from);
  if (found == nullptr || found->silent) return;
  Connection& c = *found;
  const SeqAction action = checkSequence(c.recvSeq, request.sequence);
  if (action == SeqAction::Discard) {
    ++counters_.outOfSequence;
    return;
  }
  ++c.acks;
  if (faults_.loseAck != c.acks) {
    const ConfigAck ack{c.channel, request.sequence, ST_NO_ERROR};
    sendTo(c.data, build([&](CWriter& w) { return writeConfigAck(w, ack); }), out);
  }
  if (action == SeqAction::AckOnly) {
    ++counters_.repeated;
    return;
  }
  ++c.recvSeq;
  ++c.requests;
  const bool closeAfter = faults_.disconnectAfter == c.requests;
  const std::uint8_t channel = c.channel;
  std::vector<Bytes> answers = device_.onConfigRequest(channel, request.cemi);
  for (Bytes& a : answers) {
    if (cemiLooksComplete(a)) c.queue.push_back(Answer{std::move(a), now + faults_.answerDelay, false});
  }
  if (closeAfter) {
    if (c.queue.empty()) return drop(channel, GatewayEvent::Reason::Fault, true, out);
    c.queue.back().lastOfRequest = true;
  }
  pump(c, now, out);
}

void CGatewayEndpoint::onConfigAck(const Endpoint& from, CReader& body, Millis now, GatewayOutput& out) {
  ConfigAck ack;
  if (readConfigAck(body, ack) != 0) {
    ++counters_.malformed;
    return;
  }
  Connection* found = dataConnection(ack.channel, from);
  if (found == nullptr || found->silent) return;
  Connection& c = *found;
  if (!c.outstanding || ack.sequence != c.sentSeq || ack.status != ST_NO_ERROR) {
    ++counters_.unexpectedAck;
    return;
  }
  c.outstanding = false;
  ++c.sendSeq;
  pump(c, now, out);
}

void CGatewayEndpoint::answerChannel(const Endpoint& to, std::uint16_t service, std::uint8_t channel,
                                     std::uint8_t status, GatewayOutput& out) {
  const ChannelResponse response{channel, status};
  sendTo(to, build([&](CWriter& w) { return writeChannelResponse(w, service, response); }), out);
}

void CGatewayEndpoint::onConnState(const Endpoint& from, CReader& body, Millis now, GatewayOutput& out) {
  ChannelRequest request;
  if (readChannelRequest(body, request) != 0) {
    ++counters_.malformed;
    return;
  }
  Connection* c = owned(request.channel, from);
  if (c == nullptr) {
    // Not a channel of the sender's: tell the source only, never an address it names.
    answerChannel(from, SVC_CONNSTATE_RES, request.channel, ST_CONNECTION_ID, out);
    return;
  }
  c->lastAlive = now;
  if (c->silent) return;
  answerChannel(replyTo(request.control, from), SVC_CONNSTATE_RES, request.channel, ST_NO_ERROR, out);
}

void CGatewayEndpoint::onDisconnect(const Endpoint& from, CReader& body, GatewayOutput& out) {
  ChannelRequest request;
  if (readChannelRequest(body, request) != 0) {
    ++counters_.malformed;
    return;
  }
  Connection* c = owned(request.channel, from);
  if (c == nullptr) {
    answerChannel(from, SVC_DISCONNECT_RES, request.channel, ST_CONNECTION_ID, out);
    return;
  }
  const bool silent = c->silent;
  drop(request.channel, GatewayEvent::Reason::ByClient, false, out);
  if (silent) return;
  answerChannel(replyTo(request.control, from), SVC_DISCONNECT_RES, request.channel, ST_NO_ERROR, out);
}

}  // namespace knxip
