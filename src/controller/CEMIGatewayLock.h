/// Serialises the operations on one gateway within the process: while one
/// operation holds a gateway (address and port), the next ones wait in a
/// queue of bounded length, in the order they came; operations on different
/// gateways run in parallel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace cemi {

class CEMIServiceStop;

/// Parses a gateway address and port: a dotted IPv4 address other than
/// 255.255.255.255 and a port from 1 to 65535. Returns the key
/// (address << 16 | port) or nothing when either is invalid.
std::optional<std::uint64_t> gatewayKey(const std::string& address, std::uint32_t port);

class CEMIGatewayLock {
 public:
  enum Outcome {
    Owned,     // the gateway is held
    Busy,      // the queue was full: refused at once
    TimedOut,  // the gateway did not change hands within the time-out
    Stopped,   // the service is stopping
  };
  static constexpr unsigned kDefaultQueue = 8;

  /// Takes the gateway with `key`. When it is held, waits behind at most
  /// `queue` other waiting operations (with more, gives up at once: Busy).
  /// Each time the gateway changes hands the wait may last `timeout` more,
  /// so a waiter waits at most `timeout` for every operation ahead of it.
  /// Gives up when `stop` (may be null; must outlive the lock) is stopping.
  /// `queued` (may be empty) is called once this operation stands in the
  /// queue, before it waits; what it throws is ignored.
  CEMIGatewayLock(std::uint64_t key, std::chrono::milliseconds timeout, unsigned queue = kDefaultQueue,
                  CEMIServiceStop* stop = nullptr, const std::function<void()>& queued = {});
  /// Frees the gateway when it was taken; the next waiter takes it.
  ~CEMIGatewayLock();
  CEMIGatewayLock(const CEMIGatewayLock&) = delete;
  CEMIGatewayLock& operator=(const CEMIGatewayLock&) = delete;

  bool owns() const { return outcome_ == Owned; }
  Outcome outcome() const { return outcome_; }
  /// The gateway was held by another operation when this one came.
  bool waited() const { return waited_; }

 private:
  std::uint64_t key_;
  Outcome outcome_ = TimedOut;
  bool waited_ = false;
};

}  // namespace cemi
