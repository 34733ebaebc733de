#include "CZentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <queue>

#include "CEMILog.h"
#include "CNBStc.h"
#include "CNBuffer.h"
#include "CThreadCache.h"
#include "DeviceManagementFrames.h"
#include "DiscoveryFrames.h"
#include "ZentFrame.h"

namespace zentserver {

namespace {

constexpr std::size_t kMaxQueuedBytes = 8u << 20;  // a client that never reads is dropped beyond this
constexpr std::size_t kReadChunk = 16384;

// Discovery records (object) and what they read.
constexpr std::uint16_t DISC_OBJ_ENDPOINT = 0x8000;  // the control endpoint
constexpr std::uint16_t DISC_OBJ_DEVICE = 0x8001;    // the device information block
constexpr std::uint16_t DISC_OBJ_FOUND = 0x8002;     // the found device: instance = handle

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

// The whole frame a client-library writer builds, as bytes (empty when the
// writer fails, which the sizes used here rule out).
template <typename Write>
Bytes frameBytes(Write&& write) {
  tovik::CNBuffer buffer;
  tovik::CNBStc out(&buffer);
  if (write(out) != 0) return {};
  return Bytes(buffer.data(), buffer.data() + buffer.length());
}

Bytes openResponse(std::uint16_t service, std::uint32_t itemId, std::int32_t result, std::uint32_t channel,
                   std::uint8_t status) {
  return frameBytes([&](tovik::CStc& out) {
    return tovik::writeOpenRes(out, service, tovik::DmOpenRes{itemId, result, channel, status});
  });
}

Bytes channelFrame(std::uint16_t service, std::uint32_t channel) {
  return frameBytes([&](tovik::CStc& out) { return tovik::writeChannelFrame(out, service, channel); });
}

Bytes configAck(std::uint32_t itemId, std::int32_t result) {
  return frameBytes([&](tovik::CStc& out) { return tovik::writeDmConfigAck(out, tovik::DmConfigAck{itemId, result}); });
}

}  // namespace

std::string DeviceAddress::text() const { return ipText(address) + ":" + std::to_string(port); }

const char* resultText(std::int32_t result) {
  switch (result) {
    case 0: return "success";
    case RESULT_BAD_ADDRESS: return "not an IPv4 UDP or TCP address";
    case RESULT_TOO_MANY_CHANNELS: return "too many channels on this connection";
    case RESULT_UNKNOWN_CHANNEL: return "no such channel on this connection";
    case RESULT_NOT_CONNECTED: return "the device connection is not up";
    case RESULT_UNKNOWN_DEVICE: return "no device with that handle";
    case RESULT_BAD_FRAME: return "the frame cannot be passed on";
    case RESULT_REFUSED_ADDRESS: return "this server does not reach that address";
    case RESULT_NO_TCP: return "device connections over TCP are not supported";
    case RESULT_NO_RESOURCES: return "no socket could be made";
    default: return "unknown result";
  }
}

std::string zentServiceName(std::uint16_t service) {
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

tovik::CVTListEntry discoveryValue(const tovik::PropertyRecord& r, const DiscoveredDevice& d) {
  using tovik::CVTListEntry;
  if (r.object == DISC_OBJ_ENDPOINT) {
    switch (r.property) {
      case 0xA000: return CVTListEntry::scalar(tovik::FT_UINT8, 8);  // HPAI structure length
      case 0xA001: return CVTListEntry::scalar(tovik::FT_UINT8, 1);  // IPv4 UDP
      case 0xA002: return CVTListEntry::ipAddress(d.address);
      case 0xA003: return CVTListEntry::port(d.port);
      default: break;
    }
  } else if (r.object == DISC_OBJ_DEVICE) {
    const tovik::DeviceDib& dib = d.device;
    switch (r.property) {
      case 0xA000: return CVTListEntry::scalar(tovik::FT_UINT8, dib.structureLength);
      case 0xA001: return CVTListEntry::scalar(tovik::FT_UINT8, 1);  // description type: device information
      case 0xA002: return CVTListEntry::scalar(tovik::FT_UINT8, dib.medium);
      case 0xA003: return CVTListEntry::scalar(tovik::FT_UINT8, dib.deviceStatus);
      case 0xA004: return CVTListEntry::scalar(tovik::FT_UINT16, dib.individualAddress.raw());
      case 0xA005: return CVTListEntry::scalar(tovik::FT_UINT16, dib.projectInstallationId);
      case 0xA006: return CVTListEntry::byteArray(dib.serialNumber);
      case 0xA007: return CVTListEntry::byteArray(dib.macAddress);
      case 0xA008: return CVTListEntry::ipAddress(dib.routingMulticast);
      case 0xA009: return CVTListEntry::string(dib.friendlyName);
      default: break;
    }
  } else if (r.object == DISC_OBJ_FOUND) {
    return CVTListEntry::scalar(tovik::FT_UINT32, r.instance);  // the handle itself
  }
  return CVTListEntry::empty(0);
}

/// One client connection: its socket, its thread, its device sessions and
/// searches, and the frames waiting for their send time. Everything but the
/// socket shutdown runs on the connection's own thread.
class CServerConnection {
 public:
  CServerConnection(CZentServer& server, int fd, std::uint32_t number, std::string peer)
      : server_(server), options_(server.options()), fd_(fd), number_(number), peer_(std::move(peer)) {}
  ~CServerConnection() {
    join();
    if (fd_ >= 0) ::close(fd_);
  }
  CServerConnection(const CServerConnection&) = delete;
  CServerConnection& operator=(const CServerConnection&) = delete;

  void start() { thread_ = threads::CThreadCache::instance().run([this] { run(); }); }
  /// Wakes a blocked receive or send; the thread then ends.
  void shutdownSocket() { ::shutdown(fd_, SHUT_RDWR); }
  bool finished() const { return finished_.load(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Reports of one device session or search, tied to their channel.
  struct ChannelReport final : CDeviceReport {
    ChannelReport(CServerConnection& c, std::uint32_t ch) : connection(c), channel(ch) {}
    void report(DeviceEvent event) override { connection.onDeviceEvent(channel, std::move(event)); }
    CServerConnection& connection;
    const std::uint32_t channel;
  };
  struct SearchSink final : CSearchReport {
    SearchSink(CServerConnection& c, std::uint32_t ch) : connection(c), channel(ch) {}
    void found(std::uint32_t handle, Clock::time_point due) override {
      connection.queue(frameBytes([&](tovik::CStc& out) {
                         return tovik::writeDiscDeviceFound(out, tovik::DiscDeviceFound{channel, handle});
                       }),
                       due);
    }
    void stopped(Clock::time_point due) override {
      connection.queue(channelFrame(tovik::DISC_STATUS_STOPPED, channel), due);
      done = true;
    }
    CServerConnection& connection;
    const std::uint32_t channel;
    bool done = false;
  };
  struct Channel {
    std::uint32_t itemId = 0;
    std::unique_ptr<ChannelReport> sink;       // declared before the session: outlives it
    std::unique_ptr<CDeviceSession> session;
    std::deque<std::uint32_t> waiting;         // item ids of requests passed on, not yet acknowledged
    bool opening = true;                       // the open's answer is not queued yet
    std::vector<DeviceEvent> early;            // reports that came before it
  };
  struct Search {
    std::unique_ptr<SearchSink> sink;
    std::unique_ptr<CDeviceSearch> search;
  };
  struct Outgoing {
    Clock::time_point due;
    std::uint64_t sequence;
    Bytes bytes;
    bool operator>(const Outgoing& o) const { return due != o.due ? due > o.due : sequence > o.sequence; }
  };

  void run();
  bool waitAndServe();
  void serviceAll(Clock::time_point now, const std::vector<int>& ready);
  void closeSessions();
  bool readAvailable();
  void handleFrame(std::uint16_t service, const std::uint8_t* body, std::uint16_t length);
  void onDmOpen(tovik::CStc& body);
  void onDmConfig(tovik::CStc& body);
  void onDiscOpen(tovik::CStc& body);
  void onDiscInfo(tovik::CStc& body);
  void onDeviceEvent(std::uint32_t channel, DeviceEvent event);
  void deliver(std::uint32_t channel, Channel& c, DeviceEvent event);
  void queue(Bytes frame, Clock::time_point due);
  bool sendDue();
  bool sendAll(const Bytes& frame);
  void logFrame(const char* direction, const std::uint8_t* frame, std::size_t n) const;
  std::string prefix() const { return options_.name + ": client " + std::to_string(number_); }

  CZentServer& server_;  // outlives the connection
  const ServerOptions& options_;
  const int fd_;
  const std::uint32_t number_;
  const std::string peer_;
  threads::CThreadCache::Handle thread_;
  std::atomic<bool> finished_{false};

  Bytes in_;  // bytes received, not yet a whole frame
  std::priority_queue<Outgoing, std::vector<Outgoing>, std::greater<>> out_;
  std::size_t queuedBytes_ = 0;
  std::uint64_t sequence_ = 0;
  std::map<std::uint32_t, Channel> channels_;  // device sessions by channel
  std::map<std::uint32_t, Search> searches_;   // searches by channel
};

void CServerConnection::run() {
  QV_LOG(cemi::LOG_INFO) << prefix() << " connected from " << peer_;
  bool open = true;
  while (open) {
    std::vector<int> fds;
    bool deadlines = false;
    for (const auto& [ch, c] : channels_) {
      c.session->descriptors(fds);
      deadlines = deadlines || c.session->nextDeadline().has_value();
    }
    for (const auto& [ch, s] : searches_) {
      s.search->descriptors(fds);
      deadlines = deadlines || s.search->nextDeadline().has_value();
    }
    if (out_.empty() && fds.empty() && !deadlines) {
      // Nothing but the client to wait for: block in the receive itself (the
      // server's stop shuts the socket down, which ends it).
      open = readAvailable();
    } else {
      open = waitAndServe();
    }
    for (auto it = searches_.begin(); it != searches_.end();) {
      it = it->second.sink->done ? searches_.erase(it) : std::next(it);
    }
    if (open) open = sendDue();
  }
  closeSessions();
  QV_LOG(cemi::LOG_INFO) << prefix() << " disconnected";
  finished_.store(true);
}

bool CServerConnection::waitAndServe() {
  std::vector<pollfd> fds = {{fd_, POLLIN, 0}, {server_.wakeFd(), POLLIN, 0}};
  std::vector<int> extra;
  std::optional<Clock::time_point> next;
  auto consider = [&](std::optional<Clock::time_point> t) {
    if (t && (!next || *t < *next)) next = t;
  };
  for (const auto& [ch, c] : channels_) {
    c.session->descriptors(extra);
    consider(c.session->nextDeadline());
  }
  for (const auto& [ch, s] : searches_) {
    s.search->descriptors(extra);
    consider(s.search->nextDeadline());
  }
  if (!out_.empty()) consider(out_.top().due);
  for (int fd : extra) fds.push_back(pollfd{fd, POLLIN, 0});
  int timeout = -1;
  if (next) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    timeout = wait < 0 ? 0 : static_cast<int>(std::min<long long>(wait, 60000));
  }
  const int n = ::poll(fds.data(), fds.size(), timeout);
  if (n < 0 && errno != EINTR) return false;
  if (n > 0 && (fds[1].revents & POLLIN)) return false;  // the server stops
  bool open = true;
  if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) open = readAvailable();
  std::vector<int> ready;
  for (std::size_t i = 2; n > 0 && i < fds.size(); ++i) {
    if (fds[i].revents != 0) ready.push_back(fds[i].fd);
  }
  serviceAll(Clock::now(), ready);
  return open;
}

void CServerConnection::serviceAll(Clock::time_point now, const std::vector<int>& ready) {
  // Only what has a datagram waiting or a deadline reached: a round trip
  // then costs no empty reads on the other descriptors.
  std::vector<int> own;
  const auto due = [&](const CPollable& p) {
    if (const auto t = p.nextDeadline(); t && *t <= now) return true;
    own.clear();
    p.descriptors(own);
    for (int fd : own) {
      if (std::find(ready.begin(), ready.end(), fd) != ready.end()) return true;
    }
    return false;
  };
  for (auto& [ch, c] : channels_) {
    if (due(*c.session)) c.session->service(now);
  }
  for (auto& [ch, s] : searches_) {
    if (!s.sink->done && due(*s.search)) s.search->service(now);
  }
}

void CServerConnection::closeSessions() {
  // Searches end at once; device sessions close politely, within closeWait.
  searches_.clear();
  const auto deadline = Clock::now() + options_.closeWait;
  for (auto& [ch, c] : channels_) c.session->close(Clock::now());
  while (Clock::now() < deadline) {
    std::vector<pollfd> fds;
    std::vector<int> extra;
    std::optional<Clock::time_point> next = deadline;
    bool open = false;
    for (const auto& [ch, c] : channels_) {
      if (c.session->closed()) continue;
      open = true;
      c.session->descriptors(extra);
      if (auto t = c.session->nextDeadline(); t && *t < *next) next = t;
    }
    if (!open) break;
    for (int fd : extra) fds.push_back(pollfd{fd, POLLIN, 0});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    (void)::poll(fds.data(), fds.size(), wait < 0 ? 0 : static_cast<int>(wait));
    const auto now = Clock::now();
    for (auto& [ch, c] : channels_) {
      if (!c.session->closed()) c.session->service(now);
    }
  }
  channels_.clear();
}

bool CServerConnection::readAvailable() {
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

void CServerConnection::handleFrame(std::uint16_t service, const std::uint8_t* body, std::uint16_t length) {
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
      QV_LOG(cemi::LOG_DEBUG) << prefix() << ": service " << zentServiceName(service) << " not served, frame dropped";
      break;
  }
}

void CServerConnection::onDmOpen(tovik::CStc& body) {
  tovik::DmOpenReq request;
  if (tovik::readDmOpenReq(body, request) != 0) {
    QV_LOG(cemi::LOG_DEBUG) << prefix() << ": malformed DM_OPEN_REQ dropped";
    return;
  }
  const auto now = Clock::now();
  if (request.hpaiLength != 8 || (request.hostProtocol != 1 && request.hostProtocol != 2)) {
    queue(openResponse(tovik::DM_OPEN_RES, request.itemId, RESULT_BAD_ADDRESS, 0, 0), now);
    return;
  }
  if (channels_.size() >= options_.maxChannels) {
    queue(openResponse(tovik::DM_OPEN_RES, request.itemId, RESULT_TOO_MANY_CHANNELS, 0, 0), now);
    return;
  }
  const DeviceAddress device{request.hostProtocol, ntohl(request.address), ntohs(request.port)};
  const std::uint32_t channel = server_.nextChannel();
  Channel& c = channels_[channel];
  c.itemId = request.itemId;
  c.sink = std::make_unique<ChannelReport>(*this, channel);
  CDeviceBackend::Opened opened = server_.backend().open(device, channel, *c.sink, now);
  const auto due = std::max(now, opened.due);
  switch (opened.kind) {
    case CDeviceBackend::Opened::Kind::Unanswered:
      channels_.erase(channel);
      QV_LOG(cemi::LOG_INFO) << prefix() << ": open of " << device.text() << " left unanswered";
      return;
    case CDeviceBackend::Opened::Kind::Refused:
      channels_.erase(channel);
      queue(openResponse(tovik::DM_OPEN_RES, request.itemId, opened.result == 0 ? 1 : opened.result, 0, 0), due);
      QV_LOG(cemi::LOG_INFO) << prefix() << ": open of " << device.text() << " refused: " << resultText(opened.result);
      return;
    case CDeviceBackend::Opened::Kind::Accepted:
      break;
  }
  c.session = std::move(opened.session);
  queue(openResponse(tovik::DM_OPEN_RES, request.itemId, 0, channel, tovik::DM_DEVICE_CONNECTING), due);
  queue(channelFrame(tovik::DM_STATUS_CONNECTING, channel), due);
  c.opening = false;
  std::vector<DeviceEvent> early = std::move(c.early);
  for (DeviceEvent& e : early) deliver(channel, c, std::move(e));
  QV_LOG(cemi::LOG_INFO) << prefix() << " opened channel " << channel << " to " << device.text();
}

void CServerConnection::onDmConfig(tovik::CStc& body) {
  tovik::DmConfigReq request;
  if (tovik::readDmConfigReq(body, request) != 0) {
    QV_LOG(cemi::LOG_DEBUG) << prefix() << ": malformed DM_CONFIG_REQ dropped";
    return;
  }
  const auto now = Clock::now();
  auto it = channels_.find(request.channel);
  if (it == channels_.end()) {
    queue(configAck(request.itemId, RESULT_UNKNOWN_CHANNEL), now);
    return;
  }
  Channel& c = it->second;
  if (c.waiting.size() >= options_.maxWaiting) {
    queue(configAck(request.itemId, RESULT_NOT_CONNECTED), now);
    return;
  }
  c.waiting.push_back(request.itemId);
  c.session->send(request.data, now);
}

void CServerConnection::onDeviceEvent(std::uint32_t channel, DeviceEvent event) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;  // a report while the open is refused
  if (it->second.opening) {
    it->second.early.push_back(std::move(event));
    return;
  }
  deliver(channel, it->second, std::move(event));
}

void CServerConnection::deliver(std::uint32_t channel, Channel& c, DeviceEvent event) {
  const auto due = std::max(Clock::now(), event.due);
  switch (event.kind) {
    case DeviceEvent::Kind::Connected:
      queue(channelFrame(tovik::DM_STATUS_CONNECTED, channel), due);
      break;
    case DeviceEvent::Kind::Disconnected:
      queue(channelFrame(tovik::DM_STATUS_DISCONNECTED, channel), due);
      QV_LOG(cemi::LOG_INFO) << prefix() << ": channel " << channel << " disconnected";
      break;
    case DeviceEvent::Kind::Acknowledged: {
      std::uint32_t item = c.itemId;
      if (!c.waiting.empty()) {
        item = c.waiting.front();
        c.waiting.pop_front();
      }
      queue(configAck(item, event.result), due);
      break;
    }
    case DeviceEvent::Kind::Received:
      queue(frameBytes([&](tovik::CStc& out) {
              return tovik::writeDmConfigInd(out, tovik::DmConfigInd{channel, std::move(event.frame)});
            }),
            due);
      break;
  }
}

void CServerConnection::onDiscOpen(tovik::CStc& body) {
  tovik::DiscOpenReq request;
  if (tovik::readDiscOpenReq(body, request) != 0) {
    QV_LOG(cemi::LOG_DEBUG) << prefix() << ": malformed DISC_OPEN_REQ dropped";
    return;
  }
  const auto now = Clock::now();
  if (searches_.size() >= options_.maxSearches) {
    queue(openResponse(tovik::DISC_OPEN_RES, request.itemId, RESULT_TOO_MANY_CHANNELS, 0, 0), now);
    return;
  }
  const std::uint32_t channel = server_.nextChannel();
  // The open's answer goes first: reports made while the search starts wait behind it.
  queue(openResponse(tovik::DISC_OPEN_RES, request.itemId, 0, channel, 0), now);
  Search s;
  s.sink = std::make_unique<SearchSink>(*this, channel);
  s.search = server_.backend().search(*s.sink, now);
  if (!s.search) {
    // Too late to refuse: the search ends at once without devices.
    queue(channelFrame(tovik::DISC_STATUS_STOPPED, channel), now);
    return;
  }
  if (!s.sink->done) searches_.emplace(channel, std::move(s));
}

void CServerConnection::onDiscInfo(tovik::CStc& body) {
  tovik::DiscInfoReq request;
  if (tovik::readDiscInfoReq(body, request) != 0) {
    QV_LOG(cemi::LOG_DEBUG) << prefix() << ": malformed DISC_INFO_REQ dropped";
    return;
  }
  std::optional<DiscoveredDevice> device;
  for (const auto& r : request.records) {
    if (r.object == DISC_OBJ_FOUND && !device) device = server_.backend().describe(r.instance);
  }
  std::vector<tovik::CVTListEntry> values;
  if (device) {
    for (const auto& r : request.records) values.push_back(discoveryValue(r, *device));
  }
  const tovik::DiscInfoRes answer{request.itemId, device ? 0 : RESULT_UNKNOWN_DEVICE, std::move(values)};
  queue(frameBytes([&](tovik::CStc& out) { return tovik::writeDiscInfoRes(out, answer); }), Clock::now());
}

void CServerConnection::queue(Bytes frame, Clock::time_point due) {
  if (frame.empty()) return;
  queuedBytes_ += frame.size();
  out_.push(Outgoing{std::max(due, Clock::time_point{}), sequence_++, std::move(frame)});
}

bool CServerConnection::sendDue() {
  // Frames due together (an acknowledgement and its indication) leave in one
  // write, as a server that answers at once sends them.
  const auto now = Clock::now();
  Bytes batch;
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

bool CServerConnection::sendAll(const Bytes& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void CServerConnection::logFrame(const char* direction, const std::uint8_t* frame, std::size_t n) const {
  if (!options_.logFrames) return;
  const std::uint16_t service = static_cast<std::uint16_t>((frame[2] << 8) | frame[3]);
  QV_LOG(cemi::LOG_DEBUG) << prefix() << " " << direction << " " << zentServiceName(service) << " ["
                          << (n - tovik::FRAME_HEADER_SIZE) << "] " << hex(frame, n);
}

// ---------------------------------------------------------------------------

CZentServer::CZentServer(ServerOptions options, CDeviceBackend& backend)
    : options_(std::move(options)), backend_(backend) {}

CZentServer::~CZentServer() { stop(); }

bool CZentServer::start() {
  if (listenFd_ >= 0) return true;
  stopping_.store(false);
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

void CZentServer::stop() {
  if (stopping_.exchange(true)) return;
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::unique_ptr<CServerConnection>> connections;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    connections.swap(connections_);
  }
  for (auto& c : connections) c->shutdownSocket();
  connections.clear();  // joins each thread, closes each socket
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
}

void CZentServer::acceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  std::uint32_t number = 0;
  while (true) {
    int n = ::poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[1].revents & POLLIN)) break;
    reapFinished();
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: pause instead of spinning on a listener that stays readable.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) (void)::poll(&fds[1], 1, 100);
      continue;
    }
    const std::uint32_t peerAddress = ntohl(peer.sin_addr.s_addr);
    const std::string peerText = ipText(peerAddress) + ":" + std::to_string(ntohs(peer.sin_port));
    if (options_.allowed && !cemi::inNetworks(*options_.allowed, peerAddress)) {
      QV_LOG(cemi::LOG_WARNING) << options_.name << ": connection from " << peerText
                                << " refused: not in the allowed networks";
      ::close(fd);
      continue;
    }
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    if (connections_.size() >= options_.maxClients) {
      QV_LOG(cemi::LOG_WARNING) << options_.name << ": too many clients, connection from " << peerText << " closed";
      ::close(fd);
      continue;
    }
    connections_.push_back(std::make_unique<CServerConnection>(*this, fd, ++number, peerText));
    connections_.back()->start();
  }
}

void CZentServer::reapFinished() {
  std::list<std::unique_ptr<CServerConnection>> done;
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

std::size_t CZentServer::clientCount() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  std::size_t open = 0;
  for (const auto& c : connections_) open += c->finished() ? 0 : 1;
  return open;
}

}  // namespace zentserver
