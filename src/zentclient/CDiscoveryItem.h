/// One device found by a discovery session: its control endpoint, its
/// device information and its service families, each absent (null) when the
/// server's answer did not provide it. Owns its parts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CHPAI.h"
#include "EIBPhysicalAddr.h"

namespace tovik {

/// The KNXnet/IP device information block as this library keeps it.
struct DeviceDib {
  std::uint8_t structureLength = 0;
  std::uint32_t descriptionType = 1;  // always 1: device information
  std::uint8_t medium = 0;            // KNX medium code
  std::uint8_t deviceStatus = 0;
  EIBPhysicalAddr individualAddress;
  std::uint16_t projectInstallationId = 0;
  std::vector<std::uint8_t> serialNumber;  // normally 6 bytes
  std::uint32_t routingMulticast = 0;      // IPv4 address, network byte order as received
  std::vector<std::uint8_t> macAddress;    // normally 6 bytes
  std::string friendlyName;
};

/// Supported service families block: structure length, description type and
/// 16-bit entries. Never filled by the library; copies carry it over.
struct FamiliesDib {
  std::uint8_t structureLength = 0;
  std::uint32_t descriptionType = 2;
  std::vector<std::uint16_t> families;
};

class CDiscoveryItem {
 public:
  CDiscoveryItem() = default;
  CDiscoveryItem(std::unique_ptr<CHPAI> endpoint, std::unique_ptr<DeviceDib> device,
                 std::unique_ptr<FamiliesDib> families = nullptr);
  virtual ~CDiscoveryItem() = default;
  /// Copies each part that is present (the endpoint as a new CHPAIUDP).
  CDiscoveryItem(const CDiscoveryItem& other);
  CDiscoveryItem& operator=(const CDiscoveryItem& other);

  /// The control endpoint (in practice a CHPAIUDP) or null.
  const CHPAI* endpoint() const { return endpoint_.get(); }
  /// The endpoint as UDP address, or null when absent or of another kind.
  const CHPAIUDP* udpEndpoint() const { return dynamic_cast<const CHPAIUDP*>(endpoint_.get()); }
  const DeviceDib* deviceDib() const { return device_.get(); }
  const FamiliesDib* familiesDib() const { return families_.get(); }

 private:
  std::unique_ptr<CHPAI> endpoint_;
  std::unique_ptr<DeviceDib> device_;
  std::unique_ptr<FamiliesDib> families_;
};

}  // namespace tovik
