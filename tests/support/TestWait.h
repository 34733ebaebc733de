/// Bounded waiting for a condition that another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace qvtest {

/// Checks `condition` every few milliseconds until it holds or `limit` has
/// passed; returns whether it held. Never waits longer than `limit` and a bit.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qvtest
