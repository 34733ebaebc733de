/// A device management session: one channel through the Zent server to one
/// KNX device, for cEMI local device management frames. Owns a copy of the
/// device address; listeners are not owned.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "CCriticalSection.h"
#include "CDeviceManagementListener.h"
#include "CHPAI.h"
#include "CZentItem.h"

namespace tovik {

class CDeviceManagement : public CZentItem {
 public:
  /// Copies the address as UDP (code 1) or TCP (code 2); with any other code
  /// the session has no address and is never opened.
  explicit CDeviceManagement(const CHPAI& device);
  /// Calls onDetach on every listener still in the set.
  ~CDeviceManagement() override;

  /// Adds the listener; calls its onAttach when it was not there yet.
  void addListener(CDeviceManagementListener* listener);
  /// Removes the listener; calls its onDetach when it was there. After it
  /// returns, the listener receives no further call from this session.
  void removeListener(CDeviceManagementListener* listener);

  /// Sends one cEMI frame to the device (DM_CONFIG_REQ with the current
  /// channel id); `context` comes back with onDeviceConfigurationAck. Returns
  /// the bytes sent, -1 when nothing could be sent (not connected, stopping,
  /// or called on the connection thread while all send buffers wait for
  /// answers), a codec result code when the frame cannot be built, or 0 when
  /// the session has not been added to a connection. The send buffer stays
  /// taken until the acknowledgement (or a connection loss).
  int sendDeviceConfiguration(const std::vector<std::uint8_t>& data, void* context);

  /// The device address, or null.
  const CHPAI* device() const { return device_.get(); }

  // ---- for the adapter: call every listener (on the connection thread) ----
  template <typename Call>
  void forEachListener(Call call);

 private:
  std::unique_ptr<CHPAI> device_;
  // Held while listeners are called, so removeListener waits for a running
  // call-back; recursive, so a call-back may add or remove listeners.
  CCriticalSection listenersLock_;
  std::set<CDeviceManagementListener*> listeners_;
};

template <typename Call>
void CDeviceManagement::forEachListener(Call call) {
  std::lock_guard guard(listenersLock_);
  const std::vector<CDeviceManagementListener*> snapshot(listeners_.begin(), listeners_.end());
  for (auto* listener : snapshot) {
    if (listeners_.count(listener)) call(listener);
  }
}

}  // namespace tovik
