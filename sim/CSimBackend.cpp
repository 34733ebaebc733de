#include "CSimBackend.h"

#include <arpa/inet.h>

#include <cstring>

#include "CIpAddress.h"
#include "CEMILog.h"

namespace sim {

using zentserver::Clock;
using zentserver::DeviceEvent;

namespace {

/// One device session: requests go to the gateway (or, with no gateway at
/// the address, nowhere: the device never comes up).
class CSimSession final : public zentserver::CDeviceSession {
 public:
  CSimSession(CSimGateway* gateway, std::uint32_t channel, zentserver::CDeviceReport& report,
              const std::function<void()>& saveState)
      : gateway_(gateway), channel_(channel), report_(report), saveState_(saveState) {}
  ~CSimSession() override { close(Clock::now()); }

  void send(std::span<const std::uint8_t> frame, Clock::time_point now) override {
    if (gateway_ == nullptr || dropped_ || closed_) {
      report_.report(DeviceEvent{DeviceEvent::Kind::Acknowledged, zentserver::RESULT_NOT_CONNECTED, {}, now});
      return;
    }
    const CSimServerFaults faults = gateway_->faults();
    const auto due = now + std::chrono::milliseconds(faults.delayMs);
    ++requests_;
    if (faults.ackResult != 0) {
      gateway_->recordRequest(channel_, frame);
      report_.report(DeviceEvent{DeviceEvent::Kind::Acknowledged, faults.ackResult, {}, due});
    } else {
      bool endsWriteSession = false;
      CSimCemiResult result = gateway_->handleRequest(channel_, frame, endsWriteSession);
      report_.report(DeviceEvent{DeviceEvent::Kind::Acknowledged, 0, {}, due});
      if (!result.response.empty())
        report_.report(DeviceEvent{DeviceEvent::Kind::Received, 0, std::move(result.response), due});
      wroteSinceSave_ = wroteSinceSave_ || result.wrote;
      if (endsWriteSession) {
        saveState_();
        wroteSinceSave_ = false;
      }
    }
    if (faults.dropAfter != 0 && requests_ >= faults.dropAfter) {
      dropped_ = true;
      report_.report(DeviceEvent{DeviceEvent::Kind::Disconnected, 0, {}, due});
      QV_LOG(cemi::LOG_INFO) << "zentsim: channel " << channel_ << " dropped after " << requests_ << " requests";
    }
  }

  void close(Clock::time_point) override {
    if (closed_) return;
    closed_ = true;
    if (wroteSinceSave_) saveState_();
    wroteSinceSave_ = false;
  }
  bool closed() const override { return closed_; }

 private:
  CSimGateway* const gateway_;  // null: no gateway at that address
  const std::uint32_t channel_;
  zentserver::CDeviceReport& report_;
  const std::function<void()>& saveState_;
  std::uint32_t requests_ = 0;
  bool dropped_ = false;
  bool closed_ = false;
  bool wroteSinceSave_ = false;
};

/// A search that has reported everything when it starts.
class CSimSearch final : public zentserver::CDeviceSearch {};

}  // namespace

CSimBackend::CSimBackend(std::vector<CSimGateway*> gateways, std::chrono::milliseconds searchTime,
                         std::function<void()> saveState)
    : gateways_(std::move(gateways)), searchTime_(searchTime), saveState_(std::move(saveState)) {}

CSimGateway* CSimBackend::gateway(const std::string& ip, std::uint16_t port) const {
  for (CSimGateway* g : gateways_) {
    if (g->ip() == ip && g->port() == port) return g;
  }
  return nullptr;
}

CSimBackend::Opened CSimBackend::open(const zentserver::DeviceAddress& device, std::uint32_t channel,
                                      zentserver::CDeviceReport& report, Clock::time_point now) {
  CSimGateway* g = gateway(zentserver::ipText(device.address), device.port);
  const CSimServerFaults faults = g != nullptr ? CSimServerFaults(g->faults()) : CSimServerFaults{};
  Opened opened;
  opened.due = now + std::chrono::milliseconds(faults.delayMs);
  if (faults.open == CSimServerFaults::Open::Never) {
    opened.kind = Opened::Kind::Unanswered;
    return opened;
  }
  if (faults.open == CSimServerFaults::Open::Refuse) {
    opened.kind = Opened::Kind::Refused;
    opened.result = faults.refuseResult == 0 ? 1 : faults.refuseResult;
    return opened;
  }
  opened.session = std::make_unique<CSimSession>(g, channel, report, saveState_);
  if (g != nullptr) {
    report.report(DeviceEvent{DeviceEvent::Kind::Connected, 0, {}, opened.due});
  } else {
    QV_LOG(cemi::LOG_INFO) << "zentsim: no gateway at " << device.text() << ", channel " << channel
                           << " never connects";
  }
  return opened;
}

std::unique_ptr<zentserver::CDeviceSearch> CSimBackend::search(zentserver::CSearchReport& report,
                                                               Clock::time_point now) {
  for (std::uint32_t handle = 1; handle <= gateways_.size(); ++handle) report.found(handle, now);
  report.stopped(now + searchTime_);
  return std::make_unique<CSimSearch>();
}

std::optional<zentserver::DiscoveredDevice> CSimBackend::describe(std::uint32_t handle) {
  if (handle < 1 || handle > gateways_.size()) return std::nullopt;
  const CSimGateway& g = *gateways_[handle - 1];
  zentserver::DiscoveredDevice d;
  in_addr a{};
  (void)inet_pton(AF_INET, g.ip().c_str(), &a);
  d.address = a.s_addr;
  d.port = htons(g.port());
  d.device.structureLength = 54;
  d.device.medium = g.medium();
  d.device.deviceStatus = 0;
  const auto knx = g.property(cemi::PROP_KNX_ADDRESS);
  d.device.individualAddress.setRaw(knx.size() == 2 ? static_cast<std::uint16_t>(knx[0] << 8 | knx[1]) : 0);
  d.device.projectInstallationId = g.projectId();
  d.device.serialNumber = g.property(cemi::PROP_SERIAL_NUMBER);
  d.device.macAddress = g.property(cemi::PROP_MAC_ADDRESS);
  const auto m = g.property(cemi::PROP_ROUTING_MULTICAST);
  if (m.size() == 4) std::memcpy(&d.device.routingMulticast, m.data(), 4);
  d.device.friendlyName = g.name();
  return d;
}

}  // namespace sim
