#include "CEMIGatewayLock.h"

#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "CEMIServiceStop.h"

namespace cemi {

namespace {

// One gateway that an operation of this process holds, with the operations
// waiting for it in the order they came.
struct GatewayQueue {
  std::deque<std::uint64_t> waiting;  // tickets, first come first
  std::uint64_t handovers = 0;        // times the gateway changed hands
};

// The gateways that operations of this process hold right now.
struct BusyGateways {
  std::mutex mutex;  // guards gateways, nextTicket
  std::condition_variable changed;
  std::map<std::uint64_t, GatewayQueue> gateways;  // present while held
  std::uint64_t nextTicket = 1;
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

CEMIGatewayLock::CEMIGatewayLock(std::uint64_t key, std::chrono::milliseconds timeout, unsigned queue,
                                 CEMIServiceStop* stop, const std::function<void()>& queued)
    : key_(key) {
  BusyGateways& busy = busyGateways();
  // Registered before the gateways' lock is taken: the stop takes its own
  // lock first and then ours (in the wake-up).
  const CEMIServiceStop::Waker waker(stop, [&busy] {
    std::lock_guard<std::mutex> lock(busy.mutex);
    busy.changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(busy.mutex);
  if (stop != nullptr && stop->stopping()) {
    outcome_ = Stopped;
    return;
  }
  const auto held = busy.gateways.find(key_);
  if (held == busy.gateways.end()) {
    busy.gateways.emplace(key_, GatewayQueue{});
    outcome_ = Owned;
    return;
  }
  waited_ = true;
  if (held->second.waiting.size() >= queue) {
    outcome_ = Busy;
    return;
  }
  const std::uint64_t ticket = busy.nextTicket++;
  held->second.waiting.push_back(ticket);
  std::uint64_t seen = held->second.handovers;
  if (queued) {
    // Told without the lock: a hand-over meanwhile shows in `handovers`.
    lock.unlock();
    try {
      queued();
    } catch (...) {
    }
    lock.lock();
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    GatewayQueue& gateway = busy.gateways[key_];  // present: this waiter keeps it so
    if (gateway.handovers != seen) {
      seen = gateway.handovers;
      deadline = std::chrono::steady_clock::now() + timeout;
    }
    // The holder has gone and left the gateway to the first in the queue.
    if (gateway.waiting.front() == ticket && gateway.handovers % 2 == 1) {
      gateway.waiting.pop_front();
      ++gateway.handovers;  // even again: held
      outcome_ = Owned;
      return;
    }
    const bool stopping = stop != nullptr && stop->stopping();
    if (stopping || std::chrono::steady_clock::now() >= deadline) {
      gateway.waiting.erase(std::find(gateway.waiting.begin(), gateway.waiting.end(), ticket));
      // A free gateway that nobody waits for any more is forgotten.
      if (gateway.handovers % 2 == 1 && gateway.waiting.empty()) busy.gateways.erase(key_);
      busy.changed.notify_all();
      outcome_ = stopping ? Stopped : TimedOut;
      return;
    }
    busy.changed.wait_until(lock, deadline);
  }
}

CEMIGatewayLock::~CEMIGatewayLock() {
  if (outcome_ != Owned) return;
  BusyGateways& busy = busyGateways();
  {
    std::lock_guard<std::mutex> lock(busy.mutex);
    const auto held = busy.gateways.find(key_);
    if (held == busy.gateways.end()) return;
    if (held->second.waiting.empty()) {
      busy.gateways.erase(held);
      return;
    }
    ++held->second.handovers;  // odd: free for the first waiter
  }
  busy.changed.notify_all();
}

}  // namespace cemi
