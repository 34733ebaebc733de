#include "CSimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <queue>
#include <sstream>

#include "CEMILog.h"
#include "CNBStc.h"
#include "CNBuffer.h"
#include "DeviceManagementFrames.h"
#include "DiscoveryFrames.h"
#include "SimConfigFile.h"
#include "ZentFrame.h"

namespace sim {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxQueuedBytes = 8u << 20;   // a client that never reads is dropped beyond this
constexpr std::size_t kMaxSessionsPerClient = 4096;  // device channels one connection may hold
constexpr std::size_t kReadChunk = 16384;

// Results the simulated server sends where the device cannot be reached.
constexpr std::int32_t RESULT_BAD_ADDRESS = 1;       // open: the HPAI is not an IPv4 UDP/TCP address
constexpr std::int32_t RESULT_TOO_MANY_CHANNELS = 2; // open: the connection holds too many channels
constexpr std::int32_t RESULT_UNKNOWN_CHANNEL = 3;   // request: no such channel on this connection
constexpr std::int32_t RESULT_NOT_CONNECTED = 4;     // request: the device connection is not up
constexpr std::int32_t RESULT_UNKNOWN_DEVICE = 5;    // info: no device with that handle

// Discovery records (object, property) and what they read.
constexpr std::uint16_t DISC_OBJ_ENDPOINT = 0x8000;
constexpr std::uint16_t DISC_OBJ_DEVICE = 0x8001;
constexpr std::uint16_t DISC_OBJ_FOUND = 0x8002;

std::string hex(const std::uint8_t* data, std::size_t n, std::size_t max = 64) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n && i < max; ++i) {
    if (i) s += ' ';
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  if (n > max) s += " ...";
  return s;
}

std::string serviceName(std::uint16_t service) {
  switch (service) {
    case tovik::DM_OPEN_REQ: return "DM_OPEN_REQ";
    case tovik::DM_OPEN_RES: return "DM_OPEN_RES";
    case tovik::DM_STATUS_CONNECTING: return "DM_STATUS_CONNECTING";
    case tovik::DM_STATUS_DISCONNECTED: return "DM_STATUS_DISCONNECTED";
    case tovik::DM_STATUS_CONNECTED: return "DM_STATUS_CONNECTED";
    case tovik::DM_CONFIG_IND: return "DM_CONFIG_IND";
    case tovik::DM_CONFIG_REQ: return "DM_CONFIG_REQ";
    case tovik::DM_CONFIG_ACK: return "DM_CONFIG_ACK";
    case tovik::DISC_OPEN_REQ: return "DISC_OPEN_REQ";
    case tovik::DISC_OPEN_RES: return "DISC_OPEN_RES";
    case tovik::DISC_STATUS_STOPPED: return "DISC_STATUS_STOPPED";
    case tovik::DISC_DEVICE_FOUND: return "DISC_DEVICE_FOUND";
    case tovik::DISC_INFO_REQ: return "DISC_INFO_REQ";
    case tovik::DISC_INFO_RES: return "DISC_INFO_RES";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%04X", service);
      return text;
    }
  }
}

// The whole frame a client-library writer builds, as bytes (empty when the
// writer fails, which the sizes used here rule out).
template <typename Write>
std::vector<std::uint8_t> frameBytes(Write&& write) {
  tovik::CNBuffer buffer;
  tovik::CNBStc out(&buffer);
  if (write(out) != 0) return {};
  return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.length());
}

std::vector<std::uint8_t> openResponse(std::uint16_t service, std::uint32_t itemId, std::int32_t result,
                                       std::uint32_t channel, std::uint8_t status) {
  return frameBytes([&](tovik::CStc& out) {
    return tovik::writeOpenRes(out, service, tovik::DmOpenRes{itemId, result, channel, status});
  });
}

std::vector<std::uint8_t> channelFrame(std::uint16_t service, std::uint32_t channel) {
  return frameBytes([&](tovik::CStc& out) { return tovik::writeChannelFrame(out, service, channel); });
}

std::vector<std::uint8_t> configAck(std::uint32_t itemId, std::int32_t result) {
  return frameBytes([&](tovik::CStc& out) { return tovik::writeDmConfigAck(out, tovik::DmConfigAck{itemId, result}); });
}

std::uint32_t ipNetworkOrder(const std::string& ip) {
  in_addr a{};
  (void)inet_pton(AF_INET, ip.c_str(), &a);
  return a.s_addr;
}

}  // namespace

/// One client connection: its socket, its thread, its device and discovery
/// sessions and the frames waiting for their send time. Everything but the
/// socket shutdown runs on the connection's own thread.
class CSimConnection {
 public:
  CSimConnection(CSimServer& server, int fd, std::uint32_t number) : server_(server), fd_(fd), number_(number) {}
  ~CSimConnection() {
    join();
    if (fd_ >= 0) ::close(fd_);
  }
  CSimConnection(const CSimConnection&) = delete;
  CSimConnection& operator=(const CSimConnection&) = delete;

  void start() { thread_ = std::thread([this] { run(); }); }
  /// Wakes a blocked receive or send; the thread then ends.
  void shutdownSocket() { ::shutdown(fd_, SHUT_RDWR); }
  bool finished() const { return finished_.load(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct DeviceSession {
    std::uint32_t itemId = 0;
    CSimGateway* gateway = nullptr;  // null: no device at that address, never connects
    std::uint32_t requests = 0;
    bool dropped = false;
  };
  struct Outgoing {
    Clock::time_point due;
    std::uint64_t sequence;
    std::vector<std::uint8_t> bytes;
    bool operator>(const Outgoing& o) const { return due != o.due ? due > o.due : sequence > o.sequence; }
  };

  void run();
  bool readAvailable();
  void handleFrame(std::uint16_t service, const std::uint8_t* body, std::uint16_t length);
  void onDmOpen(tovik::CStc& body);
  void onDmConfig(tovik::CStc& body);
  void onDiscOpen(tovik::CStc& body);
  void onDiscInfo(tovik::CStc& body);
  tovik::CVTListEntry discoveryValue(const tovik::PropertyRecord& record, const CSimGateway& g) const;
  void queue(std::vector<std::uint8_t> frame, Clock::time_point due);
  bool sendDue();
  bool sendAll(const std::vector<std::uint8_t>& frame);
  void logFrame(const char* direction, const std::uint8_t* frame, std::size_t n) const;

  CSimServer& server_;  // outlives the connection
  const int fd_;
  const std::uint32_t number_;
  std::thread thread_;
  std::atomic<bool> finished_{false};

  std::vector<std::uint8_t> in_;  // bytes received, not yet a whole frame
  std::priority_queue<Outgoing, std::vector<Outgoing>, std::greater<>> out_;
  std::size_t queuedBytes_ = 0;
  std::uint64_t sequence_ = 0;
  std::map<std::uint32_t, DeviceSession> sessions_;  // by channel
  bool wroteSinceSave_ = false;
};

void CSimConnection::run() {
  QV_LOG(cemi::LOG_INFO) << "zentsim: client " << number_ << " connected";
  // With nothing waiting for its send time the thread blocks in the receive
  // itself (the server's stop shuts the socket down, which ends it); only
  // delayed frames need a poll with a deadline.
  bool open = true;
  while (open) {
    if (out_.empty()) {
      open = readAvailable();
    } else {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {server_.wakeFd(), POLLIN, 0}};
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(out_.top().due - Clock::now()).count();
      const int timeout = wait < 0 ? 0 : static_cast<int>(std::min<long long>(wait, 60000));
      const int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) break;
      if (n > 0 && (fds[1].revents & POLLIN)) break;  // the server stops
      if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) open = readAvailable();
    }
    if (open) open = sendDue();
  }
  if (wroteSinceSave_) server_.saveStateIfChanged();
  QV_LOG(cemi::LOG_INFO) << "zentsim: client " << number_ << " disconnected";
  finished_.store(true);
}

bool CSimConnection::readAvailable() {
  std::uint8_t chunk[kReadChunk];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  in_.insert(in_.end(), chunk, chunk + n);
  std::size_t at = 0;
  while (in_.size() - at >= tovik::FRAME_HEADER_SIZE) {
    const std::uint16_t length = static_cast<std::uint16_t>((in_[at] << 8) | in_[at + 1]);
    const std::uint16_t service = static_cast<std::uint16_t>((in_[at + 2] << 8) | in_[at + 3]);
    if (in_.size() - at < std::size_t{tovik::FRAME_HEADER_SIZE} + length) break;
    logFrame("->", in_.data() + at, tovik::FRAME_HEADER_SIZE + length);
    handleFrame(service, in_.data() + at + tovik::FRAME_HEADER_SIZE, length);
    at += tovik::FRAME_HEADER_SIZE + length;
  }
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
  return queuedBytes_ <= kMaxQueuedBytes;
}

void CSimConnection::handleFrame(std::uint16_t service, const std::uint8_t* body, std::uint16_t length) {
  tovik::CNBuffer buffer;
  if (!buffer.setLength(length)) return;
  if (length > 0) std::memcpy(buffer.data(), body, length);
  tovik::CNBStc cursor(&buffer);
  switch (service) {
    case tovik::DM_OPEN_REQ: onDmOpen(cursor); break;
    case tovik::DM_CONFIG_REQ: onDmConfig(cursor); break;
    case tovik::DISC_OPEN_REQ: onDiscOpen(cursor); break;
    case tovik::DISC_INFO_REQ: onDiscInfo(cursor); break;
    default:
      QV_LOG(cemi::LOG_DEBUG) << "zentsim: client " << number_ << ": service " << serviceName(service)
                              << " not served, frame dropped";
      break;
  }
}

void CSimConnection::onDmOpen(tovik::CStc& body) {
  tovik::DmOpenReq request;
  if (tovik::readDmOpenReq(body, request) != 0) {
    QV_LOG(cemi::LOG_DEBUG) << "zentsim: client " << number_ << ": malformed DM_OPEN_REQ dropped";
    return;
  }
  const auto now = Clock::now();
  if (request.hpaiLength != 8 || (request.hostProtocol != 1 && request.hostProtocol != 2)) {
    queue(openResponse(tovik::DM_OPEN_RES, request.itemId, RESULT_BAD_ADDRESS, 0, 0), now);
    return;
  }
  if (sessions_.size() >= kMaxSessionsPerClient) {
    queue(openResponse(tovik::DM_OPEN_RES, request.itemId, RESULT_TOO_MANY_CHANNELS, 0, 0), now);
    return;
  }
  char ip[INET_ADDRSTRLEN] = {};
  in_addr address{};
  address.s_addr = request.address;  // network order, as on the wire
  (void)inet_ntop(AF_INET, &address, ip, sizeof ip);
  const std::uint16_t port = ntohs(request.port);
  CSimGateway* gateway = server_.gateway(ip, port);
  CSimFaults faults = gateway != nullptr ? gateway->faults() : CSimFaults{};
  const auto due = now + std::chrono::milliseconds(faults.delayMs);
  if (faults.open == CSimFaults::Open::Never) return;
  if (faults.open == CSimFaults::Open::Refuse) {
    queue(openResponse(tovik::DM_OPEN_RES, request.itemId, faults.refuseResult == 0 ? 1 : faults.refuseResult, 0, 0),
          due);
    return;
  }
  const std::uint32_t channel = server_.nextChannel();
  sessions_[channel] = DeviceSession{request.itemId, gateway, 0, false};
  queue(openResponse(tovik::DM_OPEN_RES, request.itemId, 0, channel, 1), due);
  queue(channelFrame(tovik::DM_STATUS_CONNECTING, channel), due);
  if (gateway != nullptr) queue(channelFrame(tovik::DM_STATUS_CONNECTED, channel), due);
  QV_LOG(cemi::LOG_INFO) << "zentsim: client " << number_ << " opened channel " << channel << " to " << ip << ":" << port
                         << (gateway != nullptr ? "" : " (no gateway there, never connects)");
}

void CSimConnection::onDmConfig(tovik::CStc& body) {
  tovik::DmConfigReq request;
  if (tovik::readDmConfigReq(body, request) != 0) {
    QV_LOG(cemi::LOG_DEBUG) << "zentsim: client " << number_ << ": malformed DM_CONFIG_REQ dropped";
    return;
  }
  const auto now = Clock::now();
  auto it = sessions_.find(request.channel);
  if (it == sessions_.end()) {
    queue(configAck(request.itemId, RESULT_UNKNOWN_CHANNEL), now);
    return;
  }
  DeviceSession& session = it->second;
  if (session.gateway == nullptr || session.dropped) {
    queue(configAck(request.itemId, RESULT_NOT_CONNECTED), now);
    return;
  }
  CSimGateway& gateway = *session.gateway;
  const CSimFaults faults = gateway.faults();
  const auto due = now + std::chrono::milliseconds(faults.delayMs);
  ++session.requests;
  if (faults.ackResult != 0 || faults.silent) {
    gateway.recordRequest(request.channel, request.data);
    queue(configAck(request.itemId, faults.ackResult), due);
  } else {
    bool endsWriteSession = false;
    CSimCemiResult result = gateway.handleRequest(request.channel, request.data, endsWriteSession);
    queue(configAck(request.itemId, 0), due);
    queue(frameBytes([&](tovik::CStc& out) {
            return tovik::writeDmConfigInd(out, tovik::DmConfigInd{request.channel, result.response});
          }),
          due);
    wroteSinceSave_ = wroteSinceSave_ || result.wrote;
    if (endsWriteSession) {
      server_.saveStateIfChanged();
      wroteSinceSave_ = false;
    }
  }
  if (faults.dropAfter != 0 && session.requests >= faults.dropAfter) {
    session.dropped = true;
    queue(channelFrame(tovik::DM_STATUS_DISCONNECTED, request.channel), due);
    QV_LOG(cemi::LOG_INFO) << "zentsim: channel " << request.channel << " dropped after " << session.requests
                           << " requests";
  }
}

void CSimConnection::onDiscOpen(tovik::CStc& body) {
  tovik::DiscOpenReq request;
  if (tovik::readDiscOpenReq(body, request) != 0) {
    QV_LOG(cemi::LOG_DEBUG) << "zentsim: client " << number_ << ": malformed DISC_OPEN_REQ dropped";
    return;
  }
  const auto now = Clock::now();
  const std::uint32_t channel = server_.nextChannel();
  queue(openResponse(tovik::DISC_OPEN_RES, request.itemId, 0, channel, 0), now);
  std::uint32_t handle = 0;
  for (CSimGateway* g : server_.gateways()) {
    (void)g;
    const tovik::DiscDeviceFound found{channel, ++handle};
    queue(frameBytes([&](tovik::CStc& out) { return tovik::writeDiscDeviceFound(out, found); }), now);
  }
  queue(channelFrame(tovik::DISC_STATUS_STOPPED, channel), now + server_.options().searchTime);
}

tovik::CVTListEntry CSimConnection::discoveryValue(const tovik::PropertyRecord& r, const CSimGateway& g) const {
  using tovik::CVTListEntry;
  auto bytes = [&](cemi::PropertyKey key) { return g.property(key); };
  if (r.object == DISC_OBJ_ENDPOINT) {
    switch (r.property) {
      case 0xA000: return CVTListEntry::scalar(tovik::FT_UINT8, 8);  // HPAI structure length
      case 0xA001: return CVTListEntry::scalar(tovik::FT_UINT8, 1);  // IPv4 UDP
      case 0xA002: return CVTListEntry::ipAddress(ipNetworkOrder(g.ip()));
      case 0xA003: return CVTListEntry::port(htons(g.port()));
      default: break;
    }
  } else if (r.object == DISC_OBJ_DEVICE) {
    switch (r.property) {
      case 0xA000: return CVTListEntry::scalar(tovik::FT_UINT8, 54);  // device information block length
      case 0xA001: return CVTListEntry::scalar(tovik::FT_UINT8, 1);   // description type: device information
      case 0xA002: return CVTListEntry::scalar(tovik::FT_UINT8, g.medium());
      case 0xA003: return CVTListEntry::scalar(tovik::FT_UINT8, 0);   // device status
      case 0xA004: {
        auto a = bytes(cemi::PROP_KNX_ADDRESS);
        return CVTListEntry::scalar(tovik::FT_UINT16, a.size() == 2 ? (a[0] << 8 | a[1]) : 0);
      }
      case 0xA005: return CVTListEntry::scalar(tovik::FT_UINT16, g.projectId());
      case 0xA006: return CVTListEntry::byteArray(bytes(cemi::PROP_SERIAL_NUMBER));
      case 0xA007: return CVTListEntry::byteArray(bytes(cemi::PROP_MAC_ADDRESS));
      case 0xA008: {
        auto m = bytes(cemi::PROP_ROUTING_MULTICAST);
        std::uint32_t address = 0;
        if (m.size() == 4) std::memcpy(&address, m.data(), 4);
        return CVTListEntry::ipAddress(address);
      }
      case 0xA009: return CVTListEntry::string(g.name());
      default: break;
    }
  } else if (r.object == DISC_OBJ_FOUND) {
    return CVTListEntry::scalar(tovik::FT_UINT32, r.instance);  // the handle itself
  }
  return CVTListEntry::empty(0);
}

void CSimConnection::onDiscInfo(tovik::CStc& body) {
  tovik::DiscInfoReq request;
  if (tovik::readDiscInfoReq(body, request) != 0) {
    QV_LOG(cemi::LOG_DEBUG) << "zentsim: client " << number_ << ": malformed DISC_INFO_REQ dropped";
    return;
  }
  const CSimGateway* gateway = nullptr;
  const auto all = server_.gateways();
  for (const auto& r : request.records)
    if (r.object == DISC_OBJ_FOUND && r.instance >= 1 && r.instance <= all.size()) gateway = all[r.instance - 1];
  std::vector<tovik::CVTListEntry> values;
  if (gateway != nullptr)
    for (const auto& r : request.records) values.push_back(discoveryValue(r, *gateway));
  const tovik::DiscInfoRes answer{request.itemId, gateway != nullptr ? 0 : RESULT_UNKNOWN_DEVICE, std::move(values)};
  queue(frameBytes([&](tovik::CStc& out) { return tovik::writeDiscInfoRes(out, answer); }), Clock::now());
}

void CSimConnection::queue(std::vector<std::uint8_t> frame, Clock::time_point due) {
  if (frame.empty()) return;
  queuedBytes_ += frame.size();
  out_.push(Outgoing{due, sequence_++, std::move(frame)});
}

bool CSimConnection::sendDue() {
  // Frames due together (an acknowledgement and its indication) leave in one
  // write, as a server that answers at once sends them.
  const auto now = Clock::now();
  std::vector<std::uint8_t> batch;
  while (!out_.empty() && out_.top().due <= now) {
    const Outgoing& next = out_.top();
    queuedBytes_ -= next.bytes.size();
    logFrame("<-", next.bytes.data(), next.bytes.size());
    batch.insert(batch.end(), next.bytes.begin(), next.bytes.end());
    out_.pop();
  }
  if (!batch.empty() && !sendAll(batch)) return false;
  return queuedBytes_ <= kMaxQueuedBytes;
}

bool CSimConnection::sendAll(const std::vector<std::uint8_t>& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void CSimConnection::logFrame(const char* direction, const std::uint8_t* frame, std::size_t n) const {
  if (!server_.options().logFrames) return;
  const std::uint16_t service = static_cast<std::uint16_t>((frame[2] << 8) | frame[3]);
  QV_LOG(cemi::LOG_DEBUG) << "zentsim: client " << number_ << " " << direction << " " << serviceName(service)
                          << " [" << (n - tovik::FRAME_HEADER_SIZE) << "] " << hex(frame, n);
}

// ---------------------------------------------------------------------------

CSimServer::CSimServer(CSimOptions options) : options_(std::move(options)) {
  if (options_.gateways.empty()) options_.gateways.push_back(makeDefaultGateway());
  for (CSimGatewayConfig& config : options_.gateways) gateways_.push_back(std::make_unique<CSimGateway>(config));
  options_.gateways.clear();  // the gateways own their data now
}

CSimServer::~CSimServer() { stop(); }

bool CSimServer::start() {
  if (listenFd_ >= 0) return true;
  stopping_.store(false);
  if (!options_.stateFile.empty()) {
    std::size_t skipped = 0;
    if (!loadState(options_.stateFile, gateways(), error_, skipped)) return false;
    if (skipped > 0) {
      QV_LOG(cemi::LOG_WARNING) << "zentsim: " << skipped << " entries of " << options_.stateFile
                                << " fit no gateway and were skipped";
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  if (inet_pton(AF_INET, options_.host.c_str(), &address.sin_addr) != 1) {
    error_ = "not an IPv4 address: " + options_.host;
    return false;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (wakeFd_ < 0 || listenFd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    stop();
    return false;
  }
  int one = 1;
  (void)::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    error_ = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " + std::strerror(errno);
    stop();
    return false;
  }
  socklen_t length = sizeof address;
  (void)::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void CSimServer::stop() {
  if (stopping_.exchange(true)) return;
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::unique_ptr<CSimConnection>> connections;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    connections.swap(connections_);
  }
  for (auto& c : connections) c->shutdownSocket();
  connections.clear();  // joins each thread, closes each socket
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  saveStateIfChanged();
}

void CSimServer::acceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  std::uint32_t number = 0;
  while (true) {
    int n = ::poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[1].revents & POLLIN)) break;
    reapFinished();
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: pause instead of spinning on a listener that stays readable.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) (void)::poll(&fds[1], 1, 100);
      continue;
    }
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    if (connections_.size() >= options_.maxClients) {
      QV_LOG(cemi::LOG_WARNING) << "zentsim: too many clients, connection closed";
      ::close(fd);
      continue;
    }
    connections_.push_back(std::make_unique<CSimConnection>(*this, fd, ++number));
    connections_.back()->start();
  }
}

void CSimServer::reapFinished() {
  std::list<std::unique_ptr<CSimConnection>> done;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished()) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  done.clear();  // joins outside the lock
}

CSimGateway* CSimServer::gateway(const std::string& ip, std::uint16_t port) {
  for (auto& g : gateways_)
    if (g->ip() == ip && g->port() == port) return g.get();
  return nullptr;
}

std::vector<CSimGateway*> CSimServer::gateways() const {
  std::vector<CSimGateway*> all;
  for (const auto& g : gateways_) all.push_back(g.get());
  return all;
}

std::string CSimServer::startupLine() const {
  std::ostringstream line;
  line << "zentsim listening on " << options_.host << ":" << port_ << ", serving " << gateways_.size()
       << (gateways_.size() == 1 ? " gateway:" : " gateways:");
  const char* separator = " ";
  for (const auto& g : gateways_) {
    line << separator << "\"" << g->name() << "\" at " << g->ip() << ":" << g->port();
    separator = ", ";
  }
  if (!options_.stateFile.empty()) line << "; state in " << options_.stateFile;
  return line.str();
}

std::size_t CSimServer::clientCount() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  std::size_t open = 0;
  for (const auto& c : connections_) open += c->finished() ? 0 : 1;
  return open;
}

void CSimServer::saveStateIfChanged() {
  std::lock_guard<std::mutex> lock(stateFileMutex_);
  bool changed = false;
  for (auto& g : gateways_) changed = g->takeChanged() || changed;
  if (!changed || options_.stateFile.empty()) return;
  std::string error;
  if (!saveState(options_.stateFile, gateways(), error)) {
    QV_LOG(cemi::LOG_ERROR) << "zentsim: cannot save the state: " << error;
  } else {
    QV_LOG(cemi::LOG_INFO) << "zentsim: state saved to " << options_.stateFile;
  }
}

}  // namespace sim
