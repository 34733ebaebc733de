/// The adapter of the device management block (0xA000..0xA013): opens
/// CDeviceManagement sessions on the server, sends their frames and routes
/// the server's frames to them and their listeners.
#pragma once

#include <cstdint>
#include <vector>

#include "CZentAdapter.h"

namespace tovik {

class CDeviceManagement;

class CDeviceManagementAdapter : public CZentServiceAdapter {
 public:
  using CZentServiceAdapter::CZentServiceAdapter;

  /// Accepts only a CDeviceManagement whose id is not yet in the table.
  bool attachItem(CZentItem* item) override;
  /// Sends DM_OPEN_REQ unless the session is not Closed or Refused or has no address.
  int openItem(CZentItem* item) override;
  /// openItem for every session, in ascending id order.
  bool reopenAll() override;
  bool handleFrame(std::uint16_t service, CStc& body) override;

  /// Builds and sends DM_CONFIG_REQ (see CDeviceManagement::sendDeviceConfiguration).
  int sendConfiguration(std::uint32_t itemId, std::uint32_t channel, const std::vector<std::uint8_t>& data,
                        void* context);

 private:
  bool onOpenRes(CStc& body);
  bool onStatus(std::uint16_t service, CStc& body);
  bool onConfigInd(CStc& body);
  bool onConfigAck(CStc& body);
};

}  // namespace tovik
