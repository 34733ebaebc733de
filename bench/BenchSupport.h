/// What the benchmarks share: timing, bare clients that replay cEMI frames
/// through the simulated Zent server (the floor a controller's round trips
/// are measured against), a bare TCP ping-pong, concurrent runs, and the
/// bench gateways with a configuration at the default limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CEMIControl.h"
#include "CEMIDescriptor.h"
#include "CFrameReader.h"
#include "CNBuffer.h"
#include "CSimServer.h"
#include "DeviceManagementFrames.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using cemi::CEMIDescriptor;

double msSince(Clock::time_point start);

/// The address of bench gateway `i` (192.168.2.(i + 1)).
std::string gatewayIp(int i);

bool sendAll(int fd, const std::uint8_t* data, std::size_t size);
bool recvAll(int fd, std::uint8_t* data, std::size_t size);

/// Average round trip, in ms, of a bare TCP exchange shaped like one cEMI
/// round trip through the server: a 23-byte request, answered with two small
/// frames (a 12-byte acknowledgement and a 19-byte indication) written
/// together, as the simulated server writes the frames that are due at once.
double pingPongMs(int rounds);

/// Average time, in ms, of the same exchange on a connection of its own:
/// connect, one request and its answers, and the close as the service closes
/// a request's connection (the answering side ends its sending first and
/// waits for the other side's close). What an operation pays for each TCP
/// connection it opens is this less `pingPongMs`.
double connectionMs(int rounds);

/// A client made of nothing but a socket: it opens a device channel through
/// the simulated server and replays cEMI requests one at a time, each
/// answered by an acknowledgement and the device's frame. It is the bare
/// ping-pong over the same two hops as the controller's round trips.
class BareClient {
 public:
  bool open(std::uint16_t port, const std::string& gateway);
  /// One round trip: the request out, the acknowledgement and the device's
  /// frame back.
  bool exchange(const std::vector<std::uint8_t>& cemiFrame);

 private:
  bool send(const tovik::CNBuffer& frame);
  bool next(std::uint16_t& service, tovik::CNBuffer& body);

  CEMIDescriptor fd_;
  std::uint32_t channel_ = 0;
  tovik::DmConfigReq request_;
  tovik::CNBuffer frame_;
  std::unique_ptr<tovik::CFrameReader> reader_;
};

/// Average time, in ms, of one bare round trip replaying `frames` to bench
/// gateway `gateway`; negative when it fails.
double bareReplayMs(std::uint16_t port, const std::vector<sim::CSimRequestRecord>& frames, int gateway = 0);

/// Time, in ms, from starting `count` runs of `run` (given 0 to count - 1),
/// each on a thread of its own, to the end of the last; negative when one
/// fails.
double concurrentMs(int count, const std::function<bool(int)>& run);

/// Time, in ms, of `clients` bare clients replaying `frames` at once, one per
/// gateway, from opening to the last answer; negative when one fails.
double bareConcurrentMs(std::uint16_t port, const std::vector<sim::CSimRequestRecord>& frames, int clients);

/// A controller for bench gateway `i` through the simulated server on `port`.
std::unique_ptr<cemi::CEMIControl> benchControl(std::uint16_t port, int i);

/// A configuration at the default limits: 100 objects, 100 schedules, 200
/// scene parts, 30 events and 30 logic modules.
void fillConfiguration(cemi::CEMIControl& c);

/// Bench gateway `i` with the sample content.
sim::CSimGatewayConfig benchGateway(int i);

/// Pins the calling thread (and the threads and processes it starts later)
/// to its first allowed CPU, or frees it on all of them again. The CPU, or
/// -1 on failure.
int pinToOneCpu();
bool unpin();

}  // namespace bench
