/// A discovery session: asks the Zent server for the KNXnet/IP devices it
/// finds and keeps each one reported. Owns the found devices; listeners are
/// not owned.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "CCriticalSection.h"
#include "CDiscoveryItem.h"
#include "CDiscoveryListener.h"
#include "CZentItem.h"

namespace tovik {

class CDiscovery : public CZentItem {
 public:
  CDiscovery() = default;
  /// Releases the found devices; listeners are not called.
  ~CDiscovery() override = default;

  /// Adds the listener; calls its onAttach when it was not there yet.
  void addListener(CDiscoveryListener* listener);
  /// Removes the listener without calling it. After it returns, the listener
  /// receives no further call from this session.
  void removeListener(CDiscoveryListener* listener);

  /// Sent in the open request; always 0.
  std::uint32_t searchParameter() const { return searchParameter_; }

  /// Number of found devices, and copies of them (any thread).
  std::size_t deviceCount() const;
  std::vector<CDiscoveryItem> devices() const;

  // ---- for the adapter (on the connection thread) ----
  /// Appends a found device and calls onDiscovery on every listener.
  void addDevice(CDiscoveryItem device);
  template <typename Call>
  void forEachListener(Call call);

 private:
  const std::uint32_t searchParameter_ = 0;
  mutable CCriticalSection devicesLock_;  // guards devices_
  std::vector<std::unique_ptr<CDiscoveryItem>> devices_;
  // Held while listeners are called, so removeListener waits for a running call-back.
  CCriticalSection listenersLock_;
  std::set<CDiscoveryListener*> listeners_;
};

template <typename Call>
void CDiscovery::forEachListener(Call call) {
  std::lock_guard guard(listenersLock_);
  const std::vector<CDiscoveryListener*> snapshot(listeners_.begin(), listeners_.end());
  for (auto* listener : snapshot) {
    if (listeners_.count(listener)) call(listener);
  }
}

}  // namespace tovik
