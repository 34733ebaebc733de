#include "CDiscovery.h"


namespace tovik {

void CDiscovery::addListener(CDiscoveryListener* listener) {
  if (listener == nullptr) return;
  std::lock_guard guard(listenersLock_);
  if (listeners_.insert(listener).second) listener->onAttach(this);
}

void CDiscovery::removeListener(CDiscoveryListener* listener) {
  std::lock_guard guard(listenersLock_);
  listeners_.erase(listener);
}

std::size_t CDiscovery::deviceCount() const {
  std::lock_guard guard(devicesLock_);
  return devices_.size();
}

std::vector<CDiscoveryItem> CDiscovery::devices() const {
  std::lock_guard guard(devicesLock_);
  std::vector<CDiscoveryItem> out;
  out.reserve(devices_.size());
  for (const auto& device : devices_) out.push_back(*device);
  return out;
}

void CDiscovery::addDevice(CDiscoveryItem device) {
  CDiscoveryItem* stored = nullptr;
  std::uint32_t index = 0;
  {
    std::lock_guard guard(devicesLock_);
    devices_.push_back(std::make_unique<CDiscoveryItem>(std::move(device)));
    stored = devices_.back().get();
    index = static_cast<std::uint32_t>(devices_.size() - 1);
  }
  forEachListener([this, index, stored](CDiscoveryListener* l) { l->onDiscovery(this, index, stored); });
}

}  // namespace tovik
