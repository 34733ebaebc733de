/// The device back end of the simulated Zent server: device sessions
/// answered by the virtual gateways, searches that find every gateway, and
/// the Zent-side fault switches (CSimServerFaults) of each gateway. The
/// device's own faults are the gateway's (CSimGateway::handleRequest).
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "CDeviceBackend.h"
#include "CSimGateway.h"

namespace sim {

class CSimBackend final : public zentserver::CDeviceBackend {
 public:
  /// `gateways` are borrowed and outlive the back end. `saveState` is called
  /// when a write session ends (the download marker back to 0) and when a
  /// session that wrote is closed.
  CSimBackend(std::vector<CSimGateway*> gateways, std::chrono::milliseconds searchTime,
              std::function<void()> saveState);

  Opened open(const zentserver::DeviceAddress& device, std::uint32_t channel, zentserver::CDeviceReport& report,
              zentserver::Clock::time_point now) override;
  std::unique_ptr<zentserver::CDeviceSearch> search(zentserver::CSearchReport& report,
                                                    zentserver::Clock::time_point now) override;
  /// Handle n is the n-th gateway of the configuration.
  std::optional<zentserver::DiscoveredDevice> describe(std::uint32_t handle) override;

  /// The gateway whose endpoint is ip:port, or null.
  CSimGateway* gateway(const std::string& ip, std::uint16_t port) const;

 private:
  const std::vector<CSimGateway*> gateways_;
  const std::chrono::milliseconds searchTime_;
  const std::function<void()> saveState_;
};

}  // namespace sim
