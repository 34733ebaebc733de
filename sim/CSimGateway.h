/// One virtual gateway: its endpoint, its property store, its fault switches
/// and a record of every cEMI request it received. Answers requests with
/// handleCemiRequest; knows nothing of the server that carries them.
/// Thread-safe: the server's client threads and a test's thread may call it
/// at the same time.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "CSimGatewayConfig.h"
#include "SimCemi.h"

namespace sim {

/// One cEMI request as the gateway received it.
struct CSimRequestRecord {
  std::uint32_t channel = 0;         // the device-management channel it came on
  std::vector<std::uint8_t> frame;   // the request bytes, unchanged
};

class CSimGateway {
 public:
  explicit CSimGateway(CSimGatewayConfig config);
  CSimGateway(const CSimGateway&) = delete;
  CSimGateway& operator=(const CSimGateway&) = delete;

  // Identity (fixed for the gateway's life).
  const std::string& name() const { return name_; }
  const std::string& ip() const { return ip_; }
  std::uint16_t port() const { return port_; }
  std::uint16_t projectId() const { return projectId_; }
  std::uint8_t medium() const { return medium_; }
  /// zentsim --knxip: where the gateway listens when its address is not local ("" = default).
  const std::string& knxipEndpoint() const { return knxipEndpoint_; }

  // Fault switches; a change applies to the next frame handled.
  CSimFaults faults() const;
  void setFaults(const CSimFaults& faults);

  // Properties, as a test or the state file sees them.
  /// All element bytes of a property (empty when unknown or empty).
  std::vector<std::uint8_t> property(cemi::PropertyKey key) const;
  /// Element count of a property (0 when unknown).
  std::size_t elementCount(cemi::PropertyKey key) const;
  /// Replaces a property's elements (whole elements, at most the maximum
  /// count, read-only properties included). False when refused.
  bool setProperty(cemi::PropertyKey key, std::span<const std::uint8_t> bytes);
  /// A copy of the whole store.
  CSimPropertyStore snapshot() const;

  /// Every cEMI request received so far, oldest first (at most the last
  /// kMaxRecords).
  std::vector<CSimRequestRecord> requests() const;
  void clearRequests();
  static constexpr std::size_t kMaxRecords = 65536;

  /// Handles one request that arrived on `channel`: records it and answers it
  /// from the store, or with the negative response of the device fault switch
  /// when it names the chosen property; a silent device answers nothing (an
  /// empty response) and changes nothing. `endsWriteSession` is set when the
  /// request cleared the download marker.
  CSimCemiResult handleRequest(std::uint32_t channel, std::span<const std::uint8_t> frame,
                               bool& endsWriteSession);

  /// Records a request that the device never sees answered (fault switches
  /// that keep it silent), so tests still see every request in order.
  void recordRequest(std::uint32_t channel, std::span<const std::uint8_t> frame);

  /// True when a client changed a property since the last call (and clears
  /// the flag).
  bool takeChanged();

 private:
  const std::string name_;
  const std::string ip_;
  const std::uint16_t port_;
  const std::uint16_t projectId_;
  const std::uint8_t medium_;
  const std::string knxipEndpoint_;

  mutable std::mutex stateMutex_;  // guards everything below
  CSimPropertyStore store_;
  CSimFaults faults_;
  std::deque<CSimRequestRecord> requests_;
  bool changed_ = false;
};

}  // namespace sim
