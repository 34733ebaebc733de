/// The client side of one KNXnet/IP device management connection over UDP,
/// as a pure state machine: no socket, no clock, no thread. It takes the
/// datagrams of its own socket and the time, and puts the datagrams to send
/// (with their destinations) and its events into a ClientOutput. Not
/// thread-safe: one owner drives it.
///
/// Life: connect -> CONNECT_REQUEST (CRI 02 03) to the gateway's control
/// endpoint; status 0 -> Connected, an error status or no answer within the
/// connect time-out -> ConnectFailed (a late positive answer is closed at
/// once with a DISCONNECT_REQUEST, so nothing stays open on the gateway).
/// send -> the cEMI frame as DEVICE_CONFIGURATION_REQUEST with this side's
/// counter, one outstanding at a time (the rest wait in order); ACK status 0
/// -> Acknowledged; no ACK (or an error status) -> the same frame again, at
/// most `configRepeats` times, then DISCONNECT_REQUEST and Disconnected.
/// Incoming DEVICE_CONFIGURATION_REQUESTs follow checkSequence. While
/// connected, CONNECTIONSTATE_REQUEST every heartbeat interval (repeated on
/// no answer, then the connection is lost). close -> DISCONNECT_REQUEST and
/// Disconnected on the response or after the disconnect time-out. A
/// DISCONNECT_REQUEST from the gateway -> DISCONNECT_RESPONSE and
/// Disconnected. Datagrams not from the gateway's endpoints, or naming
/// another channel, are counted and dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "KnxipCodes.h"
#include "KnxipFrames.h"

namespace knxip {

/// One thing that happened to a client connection.
struct ClientEvent {
  enum class Kind {
    Connected,      // CONNECT_RESPONSE status 0
    ConnectFailed,  // error status (in `status`) or no answer; the connection is closed
    Acknowledged,   // the oldest sent cEMI frame was acknowledged
    Received,       // a cEMI frame from the gateway (in `cemi`), unchanged
    Disconnected,   // the connection has ended (why: `reason`)
  };
  enum class Reason {
    None,
    Closed,         // close() was called (the response came, or its time-out passed)
    ByGateway,      // the gateway sent DISCONNECT_REQUEST
    NoAck,          // a cEMI frame stayed unacknowledged through every repeat
    HeartbeatLost,  // CONNECTIONSTATE_REQUEST unanswered through every repeat, or an error status
    Timeout,        // ConnectFailed: no CONNECT_RESPONSE in time
    Refused,        // ConnectFailed: CONNECT_RESPONSE with an error status or an unusable answer
  };
  Kind kind = Kind::Connected;
  Reason reason = Reason::None;
  std::uint8_t status = ST_NO_ERROR;
  Bytes cemi;
  bool operator==(const ClientEvent&) const = default;
};

/// What one call produced: datagrams in send order, events in order.
struct ClientOutput {
  std::vector<Datagram> send;
  std::vector<ClientEvent> events;
};

/// Settings of a client connection; tests shorten the times.
struct ClientOptions {
  Endpoint local;     // this socket's address, advertised in the HPAIs
  bool nat = false;   // HPAIs say 0.0.0.0:0; the gateway's data endpoint is the source of its CONNECT_RESPONSE
  Millis connectTimeout = TO_CONNECT;
  Millis ackTimeout = TO_DEVCFG_ACK;
  Millis heartbeatInterval = TO_HEARTBEAT;
  Millis heartbeatTimeout = TO_CONNSTATE;
  Millis disconnectTimeout = TO_DISCONNECT;
  int configRepeats = MAX_DEVCFG_REPEATS;
  int heartbeatRepeats = MAX_CONNSTATE_REPEATS;
};

/// Datagrams that never reached the connection, by cause.
struct ClientCounters {
  std::uint64_t malformed = 0;      // header or body did not read
  std::uint64_t stranger = 0;       // not from the gateway's endpoints
  std::uint64_t otherChannel = 0;   // named another channel
  std::uint64_t unexpected = 0;     // a service or answer the connection did not wait for
  std::uint64_t outOfSequence = 0;  // DEVICE_CONFIGURATION_REQUEST discarded by the counter rule
  std::uint64_t repeated = 0;       // repeats ACKed again but not passed on
};

class CClientConnection {
 public:
  enum class State { Idle, Connecting, Connected, Disconnecting, Closed };

  /// `gatewayControl`: the control endpoint CONNECT_REQUEST goes to.
  explicit CClientConnection(Endpoint gatewayControl, ClientOptions options = {});

  /// Sends CONNECT_REQUEST. REQUIRES: state Idle (otherwise nothing happens).
  void connect(Millis now, ClientOutput& out);
  /// Queues one cEMI frame; it goes out once connected and every earlier one
  /// is acknowledged. False (nothing queued) when the connection is not
  /// Connecting or Connected, or the frame is cut short (cemiLooksComplete).
  bool send(std::span<const std::uint8_t> cemi, Millis now, ClientOutput& out);
  /// Ends the connection: DISCONNECT_REQUEST when connected; when still
  /// connecting, Disconnected at once (a late answer is closed as above).
  void close(Millis now, ClientOutput& out);

  /// One datagram that arrived on this connection's socket from `from`.
  void receive(const Endpoint& from, std::span<const std::uint8_t> datagram, Millis now, ClientOutput& out);
  /// Runs every time-out that has passed at `now`.
  void tick(Millis now, ClientOutput& out);
  /// The earliest time tick has work to do (none when nothing waits).
  std::optional<Millis> nextDeadline() const;

  State state() const { return state_; }
  std::uint8_t channel() const { return channel_; }
  /// The gateway's data endpoint (valid once connected).
  const Endpoint& dataEndpoint() const { return data_; }
  const Endpoint& controlEndpoint() const { return control_; }
  /// cEMI frames waiting, the outstanding one included.
  std::size_t pending() const { return queue_.size(); }
  const ClientCounters& counters() const { return counters_; }

 private:
  Hpai ownHpai() const;
  void sendTo(const Endpoint& to, Bytes bytes, ClientOutput& out);
  void sendDisconnectRequest(ClientOutput& out);
  void sendNext(Millis now, ClientOutput& out);
  void transmitOutstanding(Millis now, ClientOutput& out);
  void sendHeartbeat(Millis now, ClientOutput& out);
  void end(ClientEvent::Kind kind, ClientEvent::Reason reason, std::uint8_t status, ClientOutput& out);
  bool fromGateway(const Endpoint& from) const;

  void onConnectResponse(const Endpoint& from, CReader& body, Millis now, ClientOutput& out);
  void onConfigRequest(const Endpoint& from, CReader& body, ClientOutput& out);
  void onConfigAck(const Endpoint& from, CReader& body, Millis now, ClientOutput& out);
  void onConnStateResponse(CReader& body, Millis now, ClientOutput& out);
  void onDisconnectRequest(const Endpoint& from, CReader& body, ClientOutput& out);
  void onDisconnectResponse(CReader& body, ClientOutput& out);

  const Endpoint control_;
  const ClientOptions options_;
  State state_ = State::Idle;
  bool abandoned_ = false;  // gave up connecting: a late positive CONNECT_RESPONSE is closed at once
  std::uint8_t channel_ = 0;
  Endpoint data_;

  std::uint8_t sendSeq_ = 0;  // counter of the next (or outstanding) request of this side
  std::uint8_t recvSeq_ = 0;  // counter expected from the gateway
  std::deque<Bytes> queue_;   // cEMI frames; the front one is outstanding when `outstanding_`
  bool outstanding_ = false;
  int attempts_ = 0;          // transmissions of the outstanding frame
  Millis ackDeadline_{0};

  Millis connectDeadline_{0};
  Millis disconnectDeadline_{0};
  Millis nextHeartbeat_{0};
  bool heartbeatWaiting_ = false;
  int heartbeatAttempts_ = 0;
  Millis heartbeatDeadline_{0};

  ClientCounters counters_;
};

}  // namespace knxip
