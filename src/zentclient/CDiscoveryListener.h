/// Call-backs of a discovery session. All run on the connection thread and
/// do nothing by default.
#pragma once

#include <cstdint>

namespace tovik {

class CDiscovery;
class CDiscoveryItem;

class CDiscoveryListener {
 public:
  virtual ~CDiscoveryListener() = default;
  /// The listener has just been added.
  virtual void onAttach(CDiscovery* discovery) { (void)discovery; }
  /// Never called by this library.
  virtual void onDetach(CDiscovery* discovery) { (void)discovery; }
  /// DISC_STATUS_CONNECTING arrived.
  virtual void onStatusConnecting(CDiscovery* discovery) { (void)discovery; }
  /// DISC_STATUS_RESERVED arrived.
  virtual void onStatusReserved(CDiscovery* discovery) { (void)discovery; }
  /// The server has ended the search.
  virtual void onStatusStopped(CDiscovery* discovery) { (void)discovery; }
  /// A device was added to the found devices at position `index` (from 0).
  /// `item` points to the stored device and stays valid as long as the
  /// session; it may lack its endpoint or its device information.
  virtual void onDiscovery(CDiscovery* discovery, std::uint32_t index, CDiscoveryItem* item) {
    (void)discovery;
    (void)index;
    (void)item;
  }
};

}  // namespace tovik
