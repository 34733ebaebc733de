/// The seam between the server side of the Zent protocol and the devices:
/// a back end opens device sessions for DM_OPEN_REQ, runs searches for
/// DISC_OPEN_REQ and describes the devices it found. Sessions and searches
/// are driven by the client connection's own thread: it waits on their
/// descriptors and deadlines and calls service(), and they report through
/// the sink they were given, synchronously, from inside their own calls.
/// A back end itself may be called by several connection threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CDiscoveryItem.h"

namespace zentserver {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

/// The device a DM_OPEN_REQ names (its HPAI), host byte order.
struct DeviceAddress {
  std::uint8_t protocol = 1;  // 1 IPv4 UDP, 2 IPv4 TCP
  std::uint32_t address = 0;  // 0x7F000001 is 127.0.0.1
  std::uint16_t port = 0;
  /// "127.0.0.1:3671".
  std::string text() const;
  bool operator==(const DeviceAddress&) const = default;
};

/// One thing that happened to a device session.
struct DeviceEvent {
  enum class Kind {
    Connected,     // the device connection is up: DM_STATUS_CONNECTED
    Disconnected,  // it went down: DM_STATUS_DISCONNECTED
    Acknowledged,  // the oldest passed-on frame was handled: DM_CONFIG_ACK with `result`
    Received,      // a frame from the device: DM_CONFIG_IND with `frame`
  };
  Kind kind = Kind::Connected;
  std::int32_t result = 0;
  Bytes frame;
  Clock::time_point due{};  // not before this time (default: at once)
};

/// Where a device session reports. REQUIRES: called on the connection's
/// thread, from inside the session's own calls.
class CDeviceReport {
 public:
  virtual ~CDeviceReport() = default;
  virtual void report(DeviceEvent event) = 0;
};

/// Where a search reports: devices by handle (see CDeviceBackend::describe),
/// then the end of the search. Same threading as CDeviceReport.
class CSearchReport {
 public:
  virtual ~CSearchReport() = default;
  virtual void found(std::uint32_t handle, Clock::time_point due = {}) = 0;
  virtual void stopped(Clock::time_point due = {}) = 0;
};

/// Something the connection's thread drives besides its socket.
class CPollable {
 public:
  virtual ~CPollable() = default;
  /// Descriptors to wait on for reading (appended to `out`).
  virtual void descriptors(std::vector<int>& /*out*/) const {}
  /// The earliest time service() has work to do.
  virtual std::optional<Clock::time_point> nextDeadline() const { return std::nullopt; }
  /// Takes what arrived on the descriptors (without blocking) and runs what
  /// is due at `now`.
  virtual void service(Clock::time_point /*now*/) {}
};

/// One open device session (one DM_OPEN_REQ). Destroying it ends it at once;
/// close() ends it politely.
class CDeviceSession : public CPollable {
 public:
  /// Passes one frame on to the device. The outcome is reported: one
  /// Acknowledged per frame, and whatever the device answers.
  virtual void send(std::span<const std::uint8_t> frame, Clock::time_point now) = 0;
  /// Starts closing the device connection; nothing more is reported.
  virtual void close(Clock::time_point now) = 0;
  /// True once nothing is left to do after close().
  virtual bool closed() const = 0;
};

/// One running search (one DISC_OPEN_REQ).
class CDeviceSearch : public CPollable {};

/// A device found by a search: its control endpoint and device information,
/// in the forms the discovery frames carry.
struct DiscoveredDevice {
  std::uint32_t address = 0;  // control endpoint, network byte order
  std::uint16_t port = 0;     // network byte order
  tovik::DeviceDib device;
};

/// Result codes the server and its back ends send in DM_OPEN_RES,
/// DM_CONFIG_ACK and DISC_INFO_RES (0 is success); texts in resultText().
constexpr std::int32_t RESULT_BAD_ADDRESS = 1;        // open: the HPAI is not an IPv4 UDP/TCP address
constexpr std::int32_t RESULT_TOO_MANY_CHANNELS = 2;  // open: the connection holds too many channels
constexpr std::int32_t RESULT_UNKNOWN_CHANNEL = 3;    // request: no such channel on this connection
constexpr std::int32_t RESULT_NOT_CONNECTED = 4;      // request: the device connection is not up
constexpr std::int32_t RESULT_UNKNOWN_DEVICE = 5;     // info: no device with that handle
constexpr std::int32_t RESULT_BAD_FRAME = 6;          // request: the frame cannot be passed on (cut short)
constexpr std::int32_t RESULT_REFUSED_ADDRESS = 7;    // open: this server does not reach that address
constexpr std::int32_t RESULT_NO_TCP = 8;             // open: a TCP device address is not supported
constexpr std::int32_t RESULT_NO_RESOURCES = 9;       // open or search: no socket could be made

/// The text of a result code; "unknown result" for others.
const char* resultText(std::int32_t result);

class CDeviceBackend {
 public:
  virtual ~CDeviceBackend() = default;

  /// What became of an open.
  struct Opened {
    enum class Kind { Accepted, Refused, Unanswered };
    Kind kind = Kind::Accepted;
    std::unique_ptr<CDeviceSession> session;  // Accepted: the session (it reports Connected when up)
    std::int32_t result = 0;                  // Refused: the non-zero result of DM_OPEN_RES
    Clock::time_point due{};                  // the open's answer goes out not before this
  };
  /// Opens a device session for `device` on the client's `channel`. `report`
  /// outlives the session.
  virtual Opened open(const DeviceAddress& device, std::uint32_t channel, CDeviceReport& report,
                      Clock::time_point now) = 0;
  /// Starts a search; null when none can be run (the open is refused).
  /// `report` outlives the search; the search is destroyed after it
  /// reported stopped (or when the client goes).
  virtual std::unique_ptr<CDeviceSearch> search(CSearchReport& report, Clock::time_point now) = 0;
  /// The device a search reported under `handle`. Thread-safe.
  virtual std::optional<DiscoveredDevice> describe(std::uint32_t handle) = 0;
};

}  // namespace zentserver
