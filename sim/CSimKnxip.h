/// The virtual gateways on KNXnet/IP (zentsim --knxip): each gateway on a
/// UDP endpoint of its own, answered by the gateway machine of the KNXnet/IP
/// library (knxip::CGatewayEndpoint) with the gateway's property store
/// behind it and its KNXnet/IP fault switches (CSimFaults::knxip) applied.
/// Searches sent to 224.0.23.12:3671 reach every gateway where that group is
/// routed (a private network namespace with multicast on lo). Owns its
/// sockets and its one thread; borrows the gateways.
///
/// Where a gateway listens: its configured `ip`:`port` when that address is
/// local (127.0.0.0/8 or an address of this host), else its
/// `knxip-endpoint` (default 127.0.0.<n + 1>:3671 for the n-th gateway).
/// Port 0 means a free port chosen by the system (see endpoint()). Answers
/// go to loopback addresses only while a gateway listens on loopback.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CGatewayEndpoint.h"
#include "CSimGateway.h"

namespace sim {

struct CSimKnxipOptions {
  bool multicast = true;                       // join 224.0.23.12 on lo and answer searches sent there
  knxip::Millis aliveTime = knxip::TO_ALIVE;   // a connection without heartbeat is closed after this
  knxip::Millis ackTimeout = knxip::TO_DEVCFG_ACK;  // an unacknowledged answer is repeated after this
  int maxConnections = knxip::MAX_CONNECTIONS;  // device management connections per gateway
  bool logFrames = false;                      // log every datagram (debug level)
};

class CSimKnxip {
 public:
  /// `gateways` are borrowed and outlive this object. `saveState` is called
  /// when a write session ends (the download marker back to 0).
  CSimKnxip(std::vector<CSimGateway*> gateways, CSimKnxipOptions options, std::function<void()> saveState);
  ~CSimKnxip();
  CSimKnxip(const CSimKnxip&) = delete;
  CSimKnxip& operator=(const CSimKnxip&) = delete;

  /// Binds every gateway's endpoint and starts the thread. False (see
  /// error()) when an endpoint cannot be bound; nothing runs then.
  bool start();
  /// Closes every connection (DISCONNECT_REQUEST) and joins the thread.
  void stop();
  const std::string& error() const { return error_; }

  /// Where the i-th gateway listens (valid after start).
  knxip::Endpoint endpoint(std::size_t index) const;
  /// KNXnet/IP connections open on all gateways.
  std::size_t connectionCount() const;
  /// Datagrams the gateways dropped (all causes) so far.
  std::uint64_t droppedCount() const;
  /// "\"Office\" at 127.0.0.2:3671, ..." (after start).
  std::string endpointsText() const;

 private:
  struct Gateway;
  void run();
  void handle(Gateway& g, const knxip::Endpoint& from, std::span<const std::uint8_t> datagram, knxip::Millis now);
  void flush(Gateway& g, knxip::GatewayOutput& out);
  void closeDescriptors();
  std::uint64_t wakeMark() const { return running_.size(); }
  std::uint64_t multicastMark() const { return running_.size() + 1; }

  std::vector<CSimGateway*> gateways_;
  const CSimKnxipOptions options_;
  const std::function<void()> saveState_;
  std::string error_;
  std::vector<std::unique_ptr<Gateway>> running_;
  int multicastFd_ = -1;
  int wakeFd_ = -1;
  int epollFd_ = -1;  // the sockets above and every gateway's, for the thread
  std::thread thread_;

  mutable std::mutex endpointsMutex_;  // guards the gateway machines (the thread and the queries)
};

}  // namespace sim
