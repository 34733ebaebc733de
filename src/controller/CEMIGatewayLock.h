/// Serialises the operations on one gateway within the process: while one
/// operation holds a gateway (address and port), a second one for the same
/// gateway waits; operations on different gateways run in parallel.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace cemi {

/// Parses a gateway address and port: a dotted IPv4 address other than
/// 255.255.255.255 and a port from 1 to 65535. Returns the key
/// (address << 16 | port) or nothing when either is invalid.
std::optional<std::uint64_t> gatewayKey(const std::string& address, std::uint32_t port);

class CEMIGatewayLock {
 public:
  /// Waits at most `timeout` for the gateway with `key` to be free and takes it.
  CEMIGatewayLock(std::uint64_t key, std::chrono::milliseconds timeout);
  /// Frees the gateway when it was taken.
  ~CEMIGatewayLock();
  CEMIGatewayLock(const CEMIGatewayLock&) = delete;
  CEMIGatewayLock& operator=(const CEMIGatewayLock&) = delete;

  bool owns() const { return owns_; }

 private:
  std::uint64_t key_;
  bool owns_ = false;
};

}  // namespace cemi
