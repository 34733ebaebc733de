#include "CDeviceManagement.h"

#include "CDeviceManagementAdapter.h"

namespace tovik {

CDeviceManagement::CDeviceManagement(const CHPAI& device) : device_(copyHpai(device)) {}

CDeviceManagement::~CDeviceManagement() {
  std::lock_guard guard(listenersLock_);
  const std::vector<CDeviceManagementListener*> remaining(listeners_.begin(), listeners_.end());
  listeners_.clear();
  for (auto* listener : remaining) listener->onDetach(this);
}

void CDeviceManagement::addListener(CDeviceManagementListener* listener) {
  if (listener == nullptr) return;
  std::lock_guard guard(listenersLock_);
  if (listeners_.insert(listener).second) listener->onAttach(this);
}

void CDeviceManagement::removeListener(CDeviceManagementListener* listener) {
  std::lock_guard guard(listenersLock_);
  if (listeners_.erase(listener) > 0) listener->onDetach(this);
}

int CDeviceManagement::sendDeviceConfiguration(const std::vector<std::uint8_t>& data, void* context) {
  auto* adapter = dynamic_cast<CDeviceManagementAdapter*>(this->adapter());
  if (adapter == nullptr) return 0;
  return adapter->sendConfiguration(id(), channel(), data, context);
}

}  // namespace tovik
