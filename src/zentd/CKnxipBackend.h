/// The KNXnet/IP device back end of zentd: each Zent device session is one
/// KNXnet/IP device management connection over UDP, from a socket of its
/// own, driven by the client machine of the KNXnet/IP library
/// (knxip::CClientConnection); each Zent search sends SEARCH_REQUEST to
/// 224.0.23.12:3671 from every chosen interface and to the configured
/// unicast addresses, and reports each control endpoint that answers once.
/// Found devices keep a handle for as long as the back end lives (the
/// oldest are forgotten beyond kMaxDevices). Thread-safe where the seam
/// asks for it (describe, the device table).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CDeviceBackend.h"
#include "KnxipFrames.h"

namespace zentd {

using zentserver::Clock;

struct KnxipOptions {
  bool nat = false;            // HPAIs 0.0.0.0:0: answers go to the datagram's source
  bool onlyLoopback = false;   // refuse (with a log line) every destination outside 127.0.0.0/8
  std::string interface;       // multicast searches only from this interface ("" = every one)
  std::vector<knxip::Endpoint> unicast;  // gateways asked directly by every search
  std::chrono::milliseconds searchTime{3000};
  bool logFrames = false;      // log every KNXnet/IP datagram and every dropped one (debug level)
  // Time-outs of the connections (tests shorten them).
  knxip::Millis connectTimeout = knxip::TO_CONNECT;
  knxip::Millis ackTimeout = knxip::TO_DEVCFG_ACK;
  knxip::Millis heartbeatInterval = knxip::TO_HEARTBEAT;
  knxip::Millis heartbeatTimeout = knxip::TO_CONNSTATE;
  knxip::Millis disconnectTimeout = knxip::TO_DISCONNECT;
  int maxReconnects = 5;       // a session re-establishes a dropped connection at most this often
};

/// One IPv4 interface a search goes out from.
struct SearchInterface {
  std::string name;
  std::uint32_t address = 0;  // host order
};

class CKnxipBackend final : public zentserver::CDeviceBackend {
 public:
  static constexpr std::size_t kMaxDevices = 4096;

  explicit CKnxipBackend(KnxipOptions options);

  Opened open(const zentserver::DeviceAddress& device, std::uint32_t channel, zentserver::CDeviceReport& report,
              Clock::time_point now) override;
  std::unique_ptr<zentserver::CDeviceSearch> search(zentserver::CSearchReport& report, Clock::time_point now) override;
  std::optional<zentserver::DiscoveredDevice> describe(std::uint32_t handle) override;

  const KnxipOptions& options() const { return options_; }
  /// The interfaces a search goes out from: up, IPv4, multicast-capable (or
  /// the one named), loopback only with onlyLoopback.
  std::vector<SearchInterface> searchInterfaces() const;
  /// False (and a log line) when onlyLoopback forbids sending to `to`.
  bool mayReach(const knxip::Endpoint& to) const;
  /// The handle of the device with control endpoint `control` (a new one
  /// the first time), its description updated.
  std::uint32_t remember(const knxip::Endpoint& control, const knxip::DeviceInfo& info);

 private:
  const KnxipOptions options_;
  std::mutex devicesMutex_;  // guards the three members below
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint32_t> handles_;  // control endpoint -> handle
  std::map<std::uint32_t, zentserver::DiscoveredDevice> devices_;            // handle -> description
  std::uint32_t nextHandle_ = 1;
};

/// Helpers shared with the program and its tests.
knxip::Millis toMillis(Clock::time_point t);
Clock::time_point fromMillis(knxip::Millis m);
/// "IP[:PORT],..." -> endpoints (port 3671 when absent). False with the bad entry.
bool parseEndpoints(const std::string& text, std::vector<knxip::Endpoint>& out, std::string& bad);

}  // namespace zentd
