// Helpers for the simulator's tests: a raw frame client on a loopback socket
// (bounded waits, closes its socket) and frame builders over the client
// library's writers.
#pragma once

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CNBStc.h"
#include "CNBuffer.h"
#include "DeviceManagementFrames.h"
#include "DiscoveryFrames.h"
#include "TestLoopback.h"
#include "ZentFrame.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

/// The whole frame a client-library writer builds.
template <typename Write>
Bytes frame(Write&& write) {
  tovik::CNBuffer buffer;
  tovik::CNBStc out(&buffer);
  if (write(out) != 0) return {};
  return Bytes(buffer.data(), buffer.data() + buffer.length());
}

inline Bytes openRequest(std::uint32_t item, const std::string& ip, int port) {
  return frame([&](tovik::CStc& out) { return tovik::writeDmOpenReq(out, item, CHPAIUDP(ip, port)); });
}

inline Bytes configRequest(std::uint32_t item, std::uint32_t channel, const Bytes& cemi) {
  return frame([&](tovik::CStc& out) { return tovik::writeDmConfigReq(out, tovik::DmConfigReq{item, channel, cemi}); });
}

/// A frame with any header and body bytes (for malformed input).
inline Bytes rawFrame(std::uint16_t length, std::uint16_t service, const Bytes& body) {
  Bytes f(4 + body.size());
  f[0] = static_cast<std::uint8_t>(length >> 8);
  f[1] = static_cast<std::uint8_t>(length);
  f[2] = static_cast<std::uint8_t>(service >> 8);
  f[3] = static_cast<std::uint8_t>(service);
  std::copy(body.begin(), body.end(), f.begin() + 4);
  return f;
}

struct Frame {
  std::uint16_t service = 0;
  Bytes body;
};

/// Runs a client-library reader over a received body.
template <typename Read>
int readBody(const Frame& f, Read&& read) {
  tovik::CNBuffer buffer;
  if (!buffer.setLength(static_cast<std::uint16_t>(f.body.size()))) return tovik::ERR_SPACE;
  if (!f.body.empty()) std::memcpy(buffer.data(), f.body.data(), f.body.size());
  tovik::CNBStc in(&buffer);
  return read(in);
}

/// One TCP connection to 127.0.0.1:port that sends bytes and reads frames.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(port) {}

  bool connected() const { return socket_.connected(); }
  void close() { socket_.close(); }
  bool send(const Bytes& bytes) { return socket_.send(bytes); }

  /// The next frame, or nothing when none is complete within `wait` (or the
  /// server closed the connection).
  std::optional<Frame> next(std::chrono::milliseconds wait = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      if (in_.size() >= 4) {
        const std::size_t length = std::size_t{in_[0]} << 8 | in_[1];
        if (in_.size() >= 4 + length) {
          Frame f{static_cast<std::uint16_t>(in_[2] << 8 | in_[3]), Bytes(in_.begin() + 4, in_.begin() + 4 + length)};
          in_.erase(in_.begin(), in_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
          return f;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !socket_.connected()) return std::nullopt;
      std::uint8_t chunk[4096];
      const ssize_t n = socket_.receive(chunk, sizeof chunk, left);
      if (n < 0) return std::nullopt;
      if (n == 0) {
        closedByPeer_ = true;
        return std::nullopt;
      }
      in_.insert(in_.end(), chunk, chunk + n);
    }
  }

  /// The next frame of `service`, skipping others (kept in `skipped`).
  std::optional<Frame> nextOf(std::uint16_t service, std::chrono::milliseconds wait = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto f = next(left);
      if (!f) return std::nullopt;
      if (f->service == service) return f;
      skipped.push_back(*f);
    }
  }

  bool closedByPeer() const { return closedByPeer_; }
  std::vector<Frame> skipped;

 private:
  qvtest::LoopbackClient socket_;
  Bytes in_;
  bool closedByPeer_ = false;
};

/// Opens a device channel on a raw connection and waits for the answers;
/// returns the channel (0 when the open was not answered with result 0).
inline std::uint32_t openChannel(RawClient& c, std::uint32_t item, const std::string& ip, int port) {
  if (!c.send(openRequest(item, ip, port))) return 0;
  auto res = c.nextOf(tovik::DM_OPEN_RES);
  if (!res) return 0;
  tovik::DmOpenRes open;
  if (readBody(*res, [&](tovik::CStc& in) { return tovik::readOpenRes(in, open); }) != 0 || open.result != 0) return 0;
  return open.channel;
}

/// Sends one cEMI request on a channel and returns the device's answer
/// (nothing when no DM_CONFIG_IND arrives in time); `ack` gets the result.
inline std::optional<Bytes> exchange(RawClient& c, std::uint32_t item, std::uint32_t channel, const Bytes& cemi,
                                     std::int32_t* ack = nullptr, std::chrono::milliseconds wait = 3000ms) {
  if (!c.send(configRequest(item, channel, cemi))) return std::nullopt;
  auto a = c.nextOf(tovik::DM_CONFIG_ACK, wait);
  if (!a) return std::nullopt;
  tovik::DmConfigAck decoded;
  if (readBody(*a, [&](tovik::CStc& in) { return tovik::readDmConfigAck(in, decoded); }) != 0) return std::nullopt;
  if (ack != nullptr) *ack = decoded.result;
  auto ind = c.nextOf(tovik::DM_CONFIG_IND, wait);
  if (!ind) return std::nullopt;
  tovik::DmConfigInd data;
  if (readBody(*ind, [&](tovik::CStc& in) { return tovik::readDmConfigInd(in, data); }) != 0) return std::nullopt;
  return data.data;
}

}  // namespace simtest
