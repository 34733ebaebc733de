#include "CDiscoveryItem.h"

namespace tovik {

CDiscoveryItem::CDiscoveryItem(std::unique_ptr<CHPAI> endpoint, std::unique_ptr<DeviceDib> device,
                               std::unique_ptr<FamiliesDib> families)
    : endpoint_(std::move(endpoint)), device_(std::move(device)), families_(std::move(families)) {}

CDiscoveryItem::CDiscoveryItem(const CDiscoveryItem& other) { *this = other; }

CDiscoveryItem& CDiscoveryItem::operator=(const CDiscoveryItem& other) {
  if (this == &other) return *this;
  endpoint_.reset();
  if (other.endpoint_) {
    auto copy = std::make_unique<CHPAIUDP>();
    if (const auto* udp = other.udpEndpoint()) {
      copy->address = udp->address;
      copy->port = udp->port;
    }
    endpoint_ = std::move(copy);
  }
  device_ = other.device_ ? std::make_unique<DeviceDib>(*other.device_) : nullptr;
  families_ = other.families_ ? std::make_unique<FamiliesDib>(*other.families_) : nullptr;
  return *this;
}

}  // namespace tovik
