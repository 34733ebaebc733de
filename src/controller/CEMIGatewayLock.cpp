#include "CEMIGatewayLock.h"

#include <arpa/inet.h>

#include <condition_variable>
#include <mutex>
#include <set>

namespace cemi {

namespace {

// The gateways that operations of this process hold right now.
struct BusyGateways {
  std::mutex mutex;  // guards keys
  std::condition_variable freed;
  std::set<std::uint64_t> keys;
};

BusyGateways& busyGateways() {
  static BusyGateways busy;
  return busy;
}

}  // namespace

std::optional<std::uint64_t> gatewayKey(const std::string& address, std::uint32_t port) {
  if (port < 1 || port > 65535) return std::nullopt;
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
  const std::uint32_t host = ntohl(parsed.s_addr);
  if (host == 0xFFFFFFFFu) return std::nullopt;
  return (static_cast<std::uint64_t>(host) << 16) | port;
}

CEMIGatewayLock::CEMIGatewayLock(std::uint64_t key, std::chrono::milliseconds timeout) : key_(key) {
  BusyGateways& busy = busyGateways();
  std::unique_lock<std::mutex> lock(busy.mutex);
  owns_ = busy.freed.wait_for(lock, timeout, [&] { return busy.keys.count(key_) == 0; });
  if (owns_) busy.keys.insert(key_);
}

CEMIGatewayLock::~CEMIGatewayLock() {
  if (!owns_) return;
  BusyGateways& busy = busyGateways();
  {
    std::lock_guard<std::mutex> lock(busy.mutex);
    busy.keys.erase(key_);
  }
  busy.freed.notify_all();
}

}  // namespace cemi
