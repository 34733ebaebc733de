/// The gateway side of KNXnet/IP on one UDP endpoint (control and data
/// endpoint alike), as a pure state machine: no socket, no clock, no
/// thread. It answers searches, descriptions and device management
/// connections of clients, hands every accepted cEMI frame to an injected
/// device and sends the device's answers back with its own counter. Fault
/// switches make it misbehave the ways real networks and devices do. Not
/// thread-safe: one owner drives it.
///
/// Answers: SEARCH_REQUEST -> SEARCH_RESPONSE to the discovery HPAI (route
/// back: the source); SEARCH_REQUEST_EXT -> SEARCH_RESPONSE_EXT, or silence
/// when a mandatory parameter cannot be met; DESCRIPTION_REQUEST ->
/// DESCRIPTION_RESPONSE to the datagram's source; CONNECT_REQUEST for device
/// management -> a channel (other types E_CONNECTION_TYPE, a TCP data
/// endpoint E_HOST_PROTOCOL_TYPE, beyond maxConnections
/// E_NO_MORE_CONNECTIONS); DEVICE_CONFIGURATION_REQUEST -> checkSequence,
/// ACK, the device's answers one at a time, each repeated `answerRepeats`
/// times without an ACK and then the connection closed with
/// DISCONNECT_REQUEST; CONNECTIONSTATE_REQUEST -> status 0, or
/// E_CONNECTION_ID for a channel the sender does not hold;
/// DISCONNECT_REQUEST -> DISCONNECT_RESPONSE (E_CONNECTION_ID likewise). A
/// connection without CONNECTIONSTATE_REQUEST for the alive time is closed
/// with DISCONNECT_REQUEST.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KnxipCodes.h"
#include "KnxipFrames.h"

namespace knxip {

/// Who the gateway says it is (DEVICE_INFO, SUPP_SVC_FAMILIES, IP DIBs).
struct GatewayIdentity {
  std::string name;                     // at most 30 bytes
  std::uint16_t knxAddress = 0;
  Serial serial{};
  Mac mac{};
  std::uint8_t medium = MEDIUM_TP1;
  std::uint16_t projectId = 0;
  std::uint32_t routingMulticast = KNXIP_MULTICAST;
  bool programmingMode = false;
  std::vector<ServiceFamily> families{{SF_CORE, 1}, {SF_DEVICE_MGMT, 1}};
  std::uint32_t subnetMask = 0xFFFFFF00;  // for IP_CONFIG / IP_CUR_CONFIG
  std::uint32_t defaultGateway = 0;
};

/// The DIBs that describe `identity` at `self`.
Dibs describeGateway(const GatewayIdentity& identity, const Endpoint& self);

/// The device behind the gateway: answers cEMI management frames.
class CGatewayDevice {
 public:
  virtual ~CGatewayDevice() = default;
  /// One cEMI frame accepted on `channel` (passed once, whatever repeats
  /// arrive). Returns the frames the device answers with, in order (none,
  /// one or more); each goes out as a DEVICE_CONFIGURATION_REQUEST of its own.
  virtual std::vector<Bytes> onConfigRequest(std::uint8_t channel, std::span<const std::uint8_t> cemi) = 0;
  /// The connection on `channel` has ended; its unsent answers are dropped.
  virtual void onConnectionClosed(std::uint8_t /*channel*/) {}
};

/// Fault switches. Counts are 1-based and per connection; 0 is off.
struct GatewayFaults {
  std::uint32_t loseAck = 0;          // the n-th ACK is not sent (the request is processed)
  std::uint32_t loseAnswer = 0;       // the first transmission of the n-th answer is not sent
  std::uint32_t repeatAnswer = 0;     // the n-th answer is sent twice with the same counter
  std::uint32_t wrongCounter = 0;     // the n-th answer carries counter + 2, on its repeat as well
  Millis answerDelay{0};              // every answer goes out this much later
  std::uint32_t disconnectAfter = 0;  // once the answers to the n-th request are sent: DISCONNECT_REQUEST
  bool silentOnConnect = false;       // CONNECT_REQUEST gets no answer
  bool silentAfterConnect = false;    // connections open, then nothing on them is answered
  bool operator==(const GatewayFaults&) const = default;
};

/// Settings of a gateway endpoint; tests shorten the times.
struct GatewayOptions {
  Endpoint self;                        // this endpoint (control and data HPAI)
  int maxConnections = MAX_CONNECTIONS;
  Millis aliveTime = TO_ALIVE;
  Millis ackTimeout = TO_DEVCFG_ACK;
  int answerRepeats = 1;
};

/// One thing that happened to a connection of the gateway.
struct GatewayEvent {
  enum class Kind { Opened, Closed };
  enum class Reason { None, ByClient, NoHeartbeat, NoAck, Fault };
  Kind kind = Kind::Opened;
  std::uint8_t channel = 0;
  Reason reason = Reason::None;
  bool operator==(const GatewayEvent&) const = default;
};

struct GatewayOutput {
  std::vector<Datagram> send;
  std::vector<GatewayEvent> events;
};

/// Datagrams that were dropped, by cause, and searches left unanswered.
struct GatewayCounters {
  std::uint64_t malformed = 0;       // header or body did not read
  std::uint64_t unknownService = 0;  // a service this endpoint does not serve
  std::uint64_t stranger = 0;        // channel frames not from the channel's client
  std::uint64_t unknownChannel = 0;  // DEVICE_CONFIGURATION_* for a channel that is not open
  std::uint64_t outOfSequence = 0;   // discarded by the counter rule
  std::uint64_t repeated = 0;        // repeats ACKed again but not passed on
  std::uint64_t unexpectedAck = 0;   // ACKs for nothing outstanding, or with an error status
  std::uint64_t silentSearches = 0;  // extended searches this device could not satisfy
};

class CGatewayEndpoint {
 public:
  /// `device` is borrowed and must outlive this endpoint.
  CGatewayEndpoint(GatewayIdentity identity, CGatewayDevice& device, GatewayOptions options);
  CGatewayEndpoint(const CGatewayEndpoint&) = delete;
  CGatewayEndpoint& operator=(const CGatewayEndpoint&) = delete;

  /// One datagram that arrived at this endpoint from `from`.
  void receive(const Endpoint& from, std::span<const std::uint8_t> datagram, Millis now, GatewayOutput& out);
  /// Runs every time-out and delayed answer due at `now`.
  void tick(Millis now, GatewayOutput& out);
  /// The earliest time tick has work to do (none when nothing waits).
  std::optional<Millis> nextDeadline() const;

  /// Applies to what happens from now on (counts run per connection).
  void setFaults(const GatewayFaults& faults) { faults_ = faults; }
  const GatewayFaults& faults() const { return faults_; }

  /// Closes every connection with DISCONNECT_REQUEST (on shutdown).
  void closeAll(GatewayOutput& out);

  std::size_t connectionCount() const { return connections_.size(); }
  const GatewayCounters& counters() const { return counters_; }
  const GatewayIdentity& identity() const { return identity_; }
  const Endpoint& self() const { return options_.self; }

 private:
  struct Answer {
    Bytes cemi;
    Millis notBefore{0};
    bool lastOfRequest = false;  // the last answer of the request that ends the connection
  };
  struct Connection {
    std::uint8_t channel = 0;
    Endpoint control;             // the client's control endpoint
    Endpoint data;                // the client's data endpoint
    std::uint8_t recvSeq = 0;     // counter expected from the client
    std::uint8_t sendSeq = 0;     // counter of this side's next (or outstanding) answer
    Millis lastAlive{0};
    std::uint32_t acks = 0;       // ACKs this side sent (for faults)
    std::uint32_t answers = 0;    // answers this side sent (for faults)
    std::uint32_t requests = 0;   // requests processed (for faults)
    bool silent = false;
    std::deque<Answer> queue;     // answers not yet sent
    bool outstanding = false;     // `sent` waits for its ACK
    Bytes sent;                   // the outstanding frame
    std::uint8_t sentSeq = 0;     // its counter as sent
    int attempts = 0;
    Millis ackDeadline{0};
    bool closeAfterSent = false;  // disconnect fault: close once `sent` is out
  };

  void sendTo(const Endpoint& to, Bytes bytes, GatewayOutput& out);
  /// A CONNECTIONSTATE_RESPONSE or DISCONNECT_RESPONSE (`service`).
  void answerChannel(const Endpoint& to, std::uint16_t service, std::uint8_t channel, std::uint8_t status,
                     GatewayOutput& out);
  void drop(std::uint8_t channel, GatewayEvent::Reason reason, bool sendRequest, GatewayOutput& out);
  void pump(Connection& c, Millis now, GatewayOutput& out);
  Connection* owned(std::uint8_t channel, const Endpoint& from);
  // The connection a datagram for the data channel belongs to: the channel
  // is open and the datagram came from its data endpoint; otherwise counted
  // (unknown channel or stranger) and nullptr.
  Connection* dataConnection(std::uint8_t channel, const Endpoint& from);

  void onSearch(const Endpoint& from, CReader& body, GatewayOutput& out);
  void onSearchExt(const Endpoint& from, CReader& body, GatewayOutput& out);
  void onDescription(const Endpoint& from, CReader& body, GatewayOutput& out);
  void onConnect(const Endpoint& from, CReader& body, Millis now, GatewayOutput& out);
  void onConfigRequest(const Endpoint& from, CReader& body, Millis now, GatewayOutput& out);
  void onConfigAck(const Endpoint& from, CReader& body, Millis now, GatewayOutput& out);
  void onConnState(const Endpoint& from, CReader& body, Millis now, GatewayOutput& out);
  void onDisconnect(const Endpoint& from, CReader& body, GatewayOutput& out);

  const GatewayIdentity identity_;
  CGatewayDevice& device_;
  const GatewayOptions options_;
  const Dibs dibs_;
  GatewayFaults faults_;
  std::map<std::uint8_t, Connection> connections_;
  std::uint8_t nextChannel_ = 1;
  GatewayCounters counters_;
};

}  // namespace knxip
