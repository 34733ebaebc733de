// Helpers of the KNXnet/IP tests: hex byte tables, endpoints, a scripted
// cEMI device, and an in-memory network that carries the datagrams of
// client connections and gateway endpoints under a fake clock.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CClientConnection.h"
#include "CGatewayEndpoint.h"
#include "KnxipFrames.h"
#include "KnxipText.h"

namespace knxiptest {

using knxip::Bytes;
using knxip::Endpoint;
using knxip::Millis;

// "0A 0b0C" -> {0x0A, 0x0B, 0x0C}; blanks are ignored.
inline Bytes hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string toHex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// 127.0.0.<n>:port.
inline Endpoint loopback(std::uint8_t n, std::uint16_t port) { return Endpoint{0x7F000000u | n, port}; }

// The bytes one writer produces; `rc` receives its result.
template <typename Write>
Bytes bytesOf(Write&& write, int* rc = nullptr) {
  Bytes bytes;
  knxip::CWriter out(bytes);
  const int result = write(out);
  if (rc != nullptr) *rc = result;
  return bytes;
}

// The service of a datagram (0 when its header does not read).
inline std::uint16_t serviceOf(std::span<const std::uint8_t> datagram) {
  knxip::Header header;
  knxip::CReader body(std::span<const std::uint8_t>{});
  return knxip::openFrame(datagram, header, body) == 0 ? header.service : 0;
}

// The descriptions of the datagrams, one per element ("to <endpoint>: <frame>").
inline std::vector<std::string> describeAll(const std::vector<knxip::Datagram>& datagrams) {
  std::vector<std::string> out;
  for (const auto& d : datagrams) out.push_back(knxip::describeFrame(d.bytes));
  return out;
}

// A device whose property store is one byte per (object type, PID): a read
// (FC) is answered with a .con (FB) carrying that byte (start index 0: the
// element count 1, two bytes), a write (F6) stores the byte and is
// confirmed (F5); everything else gets no answer. Every frame it gets is
// recorded.
class CFakeDevice : public knxip::CGatewayDevice {
 public:
  std::vector<Bytes> onConfigRequest(std::uint8_t channel, std::span<const std::uint8_t> cemi) override {
    received.emplace_back(cemi.begin(), cemi.end());
    channels.push_back(channel);
    if (cemi.size() < 7) return {};
    const unsigned key = (cemi[1] << 16) | (cemi[2] << 8) | cemi[4];
    Bytes answer(cemi.begin(), cemi.begin() + 7);
    if (cemi[0] == 0xFC) {
      answer[0] = 0xFB;
      if ((cemi[5] & 0x0F) == 0 && cemi[6] == 0) {
        answer.push_back(0x00);
        answer.push_back(0x01);
      } else {
        answer.push_back(store[key]);
      }
      return {answer};
    }
    if (cemi[0] == 0xF6 && cemi.size() >= 8) {
      store[key] = cemi[7];
      answer[0] = 0xF5;
      return {answer};
    }
    return {};
  }
  void onConnectionClosed(std::uint8_t channel) override { closed.push_back(channel); }

  std::map<unsigned, std::uint8_t> store;
  std::vector<Bytes> received;
  std::vector<std::uint8_t> channels;
  std::vector<std::uint8_t> closed;
};

// M_PropRead.req / M_PropWrite.req of one element of object type 11,
// instance 1, PID `pid`, start 1.
inline Bytes readReq(std::uint8_t pid) { return Bytes{0xFC, 0x00, 0x0B, 0x01, pid, 0x10, 0x01}; }
inline Bytes writeReq(std::uint8_t pid, std::uint8_t value) {
  return Bytes{0xF6, 0x00, 0x0B, 0x01, pid, 0x10, 0x01, value};
}

// Carries datagrams between client connections and gateway endpoints in
// memory, under a fake clock. A datagram to an endpoint nobody holds is
// lost (and counted). Every datagram carried is recorded with its source.
class CNetwork {
 public:
  struct Record {
    Endpoint from;
    Endpoint to;
    Bytes bytes;
    Millis at;
  };

  Millis now{1000};
  std::vector<Record> log;
  std::vector<knxip::ClientEvent> clientEvents;
  std::vector<knxip::GatewayEvent> gatewayEvents;
  std::size_t lost = 0;
  // Drops a datagram when it returns true (a lossy or hostile link).
  std::function<bool(const Record&)> filter;

  void addClient(const Endpoint& at, knxip::CClientConnection& client) { clients_[key(at)] = &client; }
  void addGateway(knxip::CGatewayEndpoint& gateway) { gateways_[key(gateway.self())] = &gateway; }

  // Sends what the call produced and carries everything that follows from
  // it at the current time.
  void post(const Endpoint& from, knxip::ClientOutput& out) {
    for (auto& e : out.events) clientEvents.push_back(e);
    for (auto& d : out.send) queue_.push_back(Record{from, d.to, d.bytes, now});
    out = {};
    deliver();
  }
  void post(const Endpoint& from, knxip::GatewayOutput& out) {
    for (auto& e : out.events) gatewayEvents.push_back(e);
    for (auto& d : out.send) queue_.push_back(Record{from, d.to, d.bytes, now});
    out = {};
    deliver();
  }

  // Advances the clock to the next deadline of any party (at most to
  // `until`) and runs it; false once `until` is reached.
  bool step(Millis until) {
    std::optional<Millis> next;
    for (auto& [k, c] : clients_) consider(next, c->nextDeadline());
    for (auto& [k, g] : gateways_) consider(next, g->nextDeadline());
    if (!next || *next >= until) {
      now = std::max(now, until);
      tickAll();
      return false;
    }
    now = std::max(now, *next);
    tickAll();
    return true;
  }
  // Runs the clock to `until`, stopping at every deadline on the way.
  void runUntil(Millis until) {
    while (step(until)) {
    }
  }
  void runFor(Millis span) { runUntil(now + span); }

  // The records carrying `service`.
  std::vector<Record> withService(std::uint16_t service) const {
    std::vector<Record> out;
    for (const auto& r : log) {
      if (serviceOf(r.bytes) == service) out.push_back(r);
    }
    return out;
  }

 private:
  static std::uint64_t key(const Endpoint& e) { return (std::uint64_t{e.address} << 16) | e.port; }
  static void consider(std::optional<Millis>& next, std::optional<Millis> t) {
    if (t && (!next || *t < *next)) next = t;
  }

  void tickAll() {
    for (auto& [k, c] : clients_) {
      knxip::ClientOutput out;
      c->tick(now, out);
      post(endpointOf(k), out);
    }
    for (auto& [k, g] : gateways_) {
      knxip::GatewayOutput out;
      g->tick(now, out);
      post(g->self(), out);
    }
  }

  static Endpoint endpointOf(std::uint64_t k) {
    return Endpoint{static_cast<std::uint32_t>(k >> 16), static_cast<std::uint16_t>(k & 0xFFFF)};
  }

  void deliver() {
    if (delivering_) return;
    delivering_ = true;
    while (!queue_.empty()) {
      Record r = std::move(queue_.front());
      queue_.erase(queue_.begin());
      if (filter && filter(r)) continue;
      log.push_back(r);
      if (auto c = clients_.find(key(r.to)); c != clients_.end()) {
        knxip::ClientOutput out;
        c->second->receive(r.from, r.bytes, now, out);
        for (auto& e : out.events) clientEvents.push_back(e);
        for (auto& d : out.send) queue_.push_back(Record{r.to, d.to, d.bytes, now});
      } else if (auto g = gateways_.find(key(r.to)); g != gateways_.end()) {
        knxip::GatewayOutput out;
        g->second->receive(r.from, r.bytes, now, out);
        for (auto& e : out.events) gatewayEvents.push_back(e);
        for (auto& d : out.send) queue_.push_back(Record{r.to, d.to, d.bytes, now});
      } else {
        ++lost;
      }
    }
    delivering_ = false;
  }

  std::map<std::uint64_t, knxip::CClientConnection*> clients_;
  std::map<std::uint64_t, knxip::CGatewayEndpoint*> gateways_;
  std::vector<Record> queue_;
  bool delivering_ = false;
};

}  // namespace knxiptest
