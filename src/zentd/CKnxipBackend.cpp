#include "CKnxipBackend.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "CIpAddress.h"
#include "CClientConnection.h"
#include "CEMILog.h"
#include "KnxipText.h"

namespace zentd {

using zentserver::DeviceEvent;

knxip::Millis toMillis(Clock::time_point t) {
  return std::chrono::duration_cast<knxip::Millis>(t.time_since_epoch());
}
Clock::time_point fromMillis(knxip::Millis m) { return Clock::time_point(std::chrono::duration_cast<Clock::duration>(m)); }

bool parseEndpoints(const std::string& text, std::vector<knxip::Endpoint>& out, std::string& bad) {
  std::vector<knxip::Endpoint> endpoints;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    std::string entry = text.substr(at, comma - at);
    while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    at = comma + 1;
    if (entry.empty()) continue;
    knxip::Endpoint e{0, knxip::KNXIP_PORT};
    const std::size_t colon = entry.find(':');
    bool ok = zentserver::parseIp(entry.substr(0, colon), e.address);
    if (ok && colon != std::string::npos) {
      const std::string port = entry.substr(colon + 1);
      ok = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
           std::stoul(port) >= 1 && std::stoul(port) <= 0xFFFF;
      if (ok) e.port = static_cast<std::uint16_t>(std::stoul(port));
    }
    if (!ok) {
      bad = entry;
      return false;
    }
    endpoints.push_back(e);
  }
  out = std::move(endpoints);
  return true;
}

namespace {

sockaddr_in socketAddress(const knxip::Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.address);
  a.sin_port = htons(e.port);
  return a;
}

/// The local address the system would send to `to` from.
bool sourceFor(const knxip::Endpoint& to, std::uint32_t& address) {
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_in a = socketAddress(to);
  socklen_t n = sizeof a;
  const bool ok = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  ::close(probe);
  if (ok) address = ntohl(a.sin_addr.s_addr);
  return ok;
}

/// A non-blocking UDP socket bound to `address`:0; -1 on failure.
int boundSocket(std::uint32_t address, knxip::Endpoint& local) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a = socketAddress(knxip::Endpoint{address, 0});
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    ::close(fd);
    return -1;
  }
  local = knxip::Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
  return fd;
}

/// Receives every datagram waiting on `fd` (at most 64 at a time), several
/// per call: a round trip's acknowledgement and answer usually come together.
template <typename Handle>
void receiveAll(int fd, Handle&& handle) {
  constexpr unsigned kBatch = 8;
  std::uint8_t buffers[kBatch][2048];
  sockaddr_in from[kBatch];
  iovec parts[kBatch];
  mmsghdr messages[kBatch];
  for (unsigned round = 0; round < 64 / kBatch; ++round) {
    for (unsigned i = 0; i < kBatch; ++i) {
      parts[i] = iovec{buffers[i], sizeof buffers[i]};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = &from[i];
      messages[i].msg_hdr.msg_namelen = sizeof from[i];
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = ::recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
    if (got <= 0) return;
    for (int i = 0; i < got; ++i) {
      handle(knxip::Endpoint{ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)},
             std::span<const std::uint8_t>(buffers[i], messages[i].msg_len));
    }
    if (static_cast<unsigned>(got) < kBatch) return;
  }
}

/// One Zent device session: one KNXnet/IP device management connection,
/// re-established when the gateway or the network drops it while the
/// session is open.
class CKnxipSession final : public zentserver::CDeviceSession {
 public:
  CKnxipSession(CKnxipBackend& backend, knxip::Endpoint gateway, std::uint32_t channel, int fd,
                knxip::Endpoint local, zentserver::CDeviceReport& report)
      : backend_(backend), gateway_(gateway), channel_(channel), fd_(fd), local_(local), report_(report) {}
  ~CKnxipSession() override { ::close(fd_); }
  CKnxipSession(const CKnxipSession&) = delete;
  CKnxipSession& operator=(const CKnxipSession&) = delete;

  void start(Clock::time_point now) { connect(now); }

  void descriptors(std::vector<int>& out) const override { out.push_back(fd_); }

  std::optional<Clock::time_point> nextDeadline() const override {
    std::optional<Clock::time_point> next;
    if (auto t = client_->nextDeadline()) next = fromMillis(*t);
    if (closing_ && Clock::now() < lingerUntil_ && (!next || lingerUntil_ < *next)) next = lingerUntil_;
    if (holdAcksUntil_ && (!next || *holdAcksUntil_ < *next)) next = holdAcksUntil_;
    return next;
  }

  void service(Clock::time_point now) override {
    const knxip::Millis ms = toMillis(now);
    knxip::ClientOutput out;
    receiveAll(fd_, [&](const knxip::Endpoint& from, std::span<const std::uint8_t> datagram) {
      if (backend_.options().logFrames) {
        QV_LOG(cemi::LOG_DEBUG) << "zentd: channel " << channel_ << " <- " << knxip::endpointText(from) << " "
                                << knxip::describeFrame(datagram);
      }
      client_->receive(from, datagram, ms, out);
    });
    client_->tick(ms, out);
    process(out, now);
    logDropped();
  }

  void send(std::span<const std::uint8_t> frame, Clock::time_point now) override {
    // Acknowledgements keep the order of their requests: one held back goes
    // before any this request gets at once.
    reportHeldAcks();
    if (closing_ || client_->state() == knxip::CClientConnection::State::Closed) {
      report_.report(DeviceEvent{DeviceEvent::Kind::Acknowledged, zentserver::RESULT_NOT_CONNECTED, {}, {}});
      return;
    }
    if (!knxip::cemiLooksComplete(frame)) {
      report_.report(DeviceEvent{DeviceEvent::Kind::Acknowledged, zentserver::RESULT_BAD_FRAME, {}, {}});
      return;
    }
    knxip::ClientOutput out;
    if (!client_->send(frame, toMillis(now), out)) {
      report_.report(DeviceEvent{DeviceEvent::Kind::Acknowledged, zentserver::RESULT_NOT_CONNECTED, {}, {}});
      return;
    }
    ++unacknowledged_;
    process(out, now);
  }

  void close(Clock::time_point now) override {
    if (closing_) return;
    reportHeldAcks();
    closing_ = true;
    // A CONNECT_RESPONSE may still come: wait for it (and close what it opens).
    lingerUntil_ = client_->state() == knxip::CClientConnection::State::Connecting ? connectDeadline_ : now;
    knxip::ClientOutput out;
    client_->close(toMillis(now), out);
    process(out, now);
  }

  bool closed() const override {
    return closing_ && client_->state() == knxip::CClientConnection::State::Closed && Clock::now() >= lingerUntil_;
  }

 private:
  void connect(Clock::time_point now) {
    knxip::ClientOptions o;
    o.local = local_;
    o.nat = backend_.options().nat;
    o.connectTimeout = backend_.options().connectTimeout;
    o.ackTimeout = backend_.options().ackTimeout;
    o.heartbeatInterval = backend_.options().heartbeatInterval;
    o.heartbeatTimeout = backend_.options().heartbeatTimeout;
    o.disconnectTimeout = backend_.options().disconnectTimeout;
    client_ = std::make_unique<knxip::CClientConnection>(gateway_, o);
    connectDeadline_ = now + o.connectTimeout;
    knxip::ClientOutput out;
    client_->connect(toMillis(now), out);
    process(out, now);
  }

  void process(knxip::ClientOutput& out, Clock::time_point now) {
    for (const knxip::Datagram& d : out.send) {
      if (!backend_.mayReach(d.to)) continue;
      if (backend_.options().logFrames) {
        QV_LOG(cemi::LOG_DEBUG) << "zentd: channel " << channel_ << " -> " << knxip::endpointText(d.to) << " "
                                << knxip::describeFrame(d.bytes);
      }
      const sockaddr_in a = socketAddress(d.to);
      (void)::sendto(fd_, d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a),
                     sizeof a);
    }
    bool reconnect = false;
    for (knxip::ClientEvent& e : out.events) {
      using Kind = knxip::ClientEvent::Kind;
      switch (e.kind) {
        case Kind::Connected:
          QV_LOG(cemi::LOG_INFO) << "zentd: channel " << channel_ << " connected to " << knxip::endpointText(gateway_)
                                 << " (KNXnet/IP channel " << unsigned{client_->channel()} << ")";
          if (!closing_) report_.report(DeviceEvent{DeviceEvent::Kind::Connected, 0, {}, {}});
          break;
        case Kind::Acknowledged:
          // The answer usually follows within a moment: the acknowledgement
          // waits for it (at most kAckHold) so that both reach the client in
          // one write.
          if (unacknowledged_ > 0) --unacknowledged_;
          ++heldAcks_;
          if (!holdAcksUntil_) holdAcksUntil_ = now + kAckHold;
          break;
        case Kind::Received:
          reportHeldAcks();
          report_.report(DeviceEvent{DeviceEvent::Kind::Received, 0, std::move(e.cemi), {}});
          break;
        case Kind::ConnectFailed:
        case Kind::Disconnected: {
          reportHeldAcks();
          const bool failed = e.kind == Kind::ConnectFailed;
          const bool normal = e.reason == knxip::ClientEvent::Reason::Closed;
          QV_LOG(normal ? cemi::LOG_INFO : cemi::LOG_NOTICE)
              << "zentd: channel " << channel_ << (failed ? ": no connection to " : ": connection to ")
                                   << knxip::endpointText(gateway_) << (failed ? "" : " ended") << " ("
                                   << reasonText(e.reason) << (e.status != 0 ? std::string(", ") + knxip::statusText(e.status) : "")
                                   << ")";
          if (closing_) break;
          // Requests the gateway never acknowledged fail; the client learns it at once.
          for (; unacknowledged_ > 0; --unacknowledged_)
            report_.report(DeviceEvent{DeviceEvent::Kind::Acknowledged, zentserver::RESULT_NOT_CONNECTED, {}, {}});
          report_.report(DeviceEvent{DeviceEvent::Kind::Disconnected, 0, {}, {}});
          reconnect = !failed && reconnects_ < backend_.options().maxReconnects;
          break;
        }
      }
    }
    out = {};
    if (holdAcksUntil_ && now >= *holdAcksUntil_) reportHeldAcks();
    if (reconnect) {
      ++reconnects_;
      QV_LOG(cemi::LOG_INFO) << "zentd: channel " << channel_ << " connects again to " << knxip::endpointText(gateway_);
      connect(now);
    }
  }

  void reportHeldAcks() {
    for (; heldAcks_ > 0; --heldAcks_) report_.report(DeviceEvent{DeviceEvent::Kind::Acknowledged, 0, {}, {}});
    holdAcksUntil_.reset();
  }

  static const char* reasonText(knxip::ClientEvent::Reason reason) {
    using Reason = knxip::ClientEvent::Reason;
    switch (reason) {
      case Reason::Closed: return "closed";
      case Reason::ByGateway: return "the gateway disconnected";
      case Reason::NoAck: return "no acknowledgement";
      case Reason::HeartbeatLost: return "heartbeat lost";
      case Reason::Timeout: return "no answer";
      case Reason::Refused: return "refused";
      default: return "-";
    }
  }

  void logDropped() {
    if (!backend_.options().logFrames) return;
    const knxip::ClientCounters& c = client_->counters();
    const std::uint64_t dropped = c.malformed + c.stranger + c.otherChannel + c.unexpected + c.outOfSequence;
    if (dropped != droppedLogged_) {
      QV_LOG(cemi::LOG_DEBUG) << "zentd: channel " << channel_ << " dropped datagrams: malformed " << c.malformed
                              << ", strangers " << c.stranger << ", other channel " << c.otherChannel
                              << ", unexpected " << c.unexpected << ", out of sequence " << c.outOfSequence
                              << ", repeats " << c.repeated;
      droppedLogged_ = dropped;
    }
  }

  CKnxipBackend& backend_;
  const knxip::Endpoint gateway_;
  const std::uint32_t channel_;
  const int fd_;
  const knxip::Endpoint local_;
  zentserver::CDeviceReport& report_;
  std::unique_ptr<knxip::CClientConnection> client_;
  std::size_t unacknowledged_ = 0;  // frames given to the connection, not yet acknowledged
  static constexpr std::chrono::milliseconds kAckHold{3};  // longest an acknowledgement waits for its answer
  std::size_t heldAcks_ = 0;        // acknowledged by the gateway, not yet reported
  std::optional<Clock::time_point> holdAcksUntil_;
  int reconnects_ = 0;
  bool closing_ = false;
  Clock::time_point connectDeadline_{};
  Clock::time_point lingerUntil_{};
  std::uint64_t droppedLogged_ = 0;
};

/// One Zent search: SEARCH_REQUESTs out, SEARCH_RESPONSEs in until the
/// search time has passed; each control endpoint reported once.
class CKnxipSearch final : public zentserver::CDeviceSearch {
 public:
  CKnxipSearch(CKnxipBackend& backend, zentserver::CSearchReport& report, Clock::time_point now)
      : backend_(backend), report_(report), deadline_(now + backend.options().searchTime) {}
  ~CKnxipSearch() override {
    for (int fd : fds_) ::close(fd);
  }
  CKnxipSearch(const CKnxipSearch&) = delete;
  CKnxipSearch& operator=(const CKnxipSearch&) = delete;

  void start() {
    const KnxipOptions& o = backend_.options();
    for (const SearchInterface& i : backend_.searchInterfaces()) {
      knxip::Endpoint local;
      const int fd = boundSocket(i.address, local);
      if (fd < 0) continue;
      in_addr itf{};
      itf.s_addr = htonl(i.address);
      const unsigned char loop = 1, ttl = 1;
      (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &itf, sizeof itf);
      (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
      (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
      fds_.push_back(fd);
      sendSearch(fd, local, knxip::Endpoint{knxip::KNXIP_MULTICAST, knxip::KNXIP_PORT}, i.name);
    }
    for (const knxip::Endpoint& target : o.unicast) {
      if (!backend_.mayReach(target)) continue;
      std::uint32_t source = 0;
      knxip::Endpoint local;
      const int fd = sourceFor(target, source) ? boundSocket(source, local) : -1;
      if (fd < 0) {
        QV_LOG(cemi::LOG_WARNING) << "zentd: no route to " << knxip::endpointText(target) << " for a search";
        continue;
      }
      fds_.push_back(fd);
      sendSearch(fd, local, target, "");
    }
  }

  void descriptors(std::vector<int>& out) const override { out.insert(out.end(), fds_.begin(), fds_.end()); }
  std::optional<Clock::time_point> nextDeadline() const override { return deadline_; }

  void service(Clock::time_point now) override {
    if (stopped_) return;
    for (int fd : fds_) {
      receiveAll(fd, [&](const knxip::Endpoint& from, std::span<const std::uint8_t> datagram) {
        onDatagram(from, datagram);
      });
    }
    if (now >= deadline_) {
      stopped_ = true;
      if (backend_.options().logFrames || dropped_ > 0) {
        QV_LOG(cemi::LOG_DEBUG) << "zentd: search ended: " << seen_.size() << " devices, " << dropped_
                                << " datagrams dropped";
      }
      report_.stopped();
    }
  }

 private:
  void sendSearch(int fd, const knxip::Endpoint& local, const knxip::Endpoint& to, const std::string& itf) {
    const bool multicast = to.address == knxip::KNXIP_MULTICAST;
    // A multicast search leaves by its interface: loopback's alone keeps it on this host.
    if (multicast ? (backend_.options().onlyLoopback && (local.address >> 24) != 127) : !backend_.mayReach(to)) return;
    knxip::Bytes bytes;
    knxip::CWriter w(bytes);
    const knxip::Hpai hpai{knxip::HP_IPV4_UDP, backend_.options().nat ? knxip::Endpoint{} : local};
    if (knxip::writeSearchRequest(w, knxip::SearchRequest{hpai}) != 0) return;
    const sockaddr_in a = socketAddress(to);
    if (::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
      QV_LOG(cemi::LOG_NOTICE) << "zentd: search to " << knxip::endpointText(to) << (itf.empty() ? "" : " on " + itf)
                               << " not sent: " << std::strerror(errno);
    } else if (backend_.options().logFrames) {
      QV_LOG(cemi::LOG_DEBUG) << "zentd: search " << knxip::endpointText(local) << " -> " << knxip::endpointText(to)
                              << (itf.empty() ? "" : " on " + itf) << " " << knxip::describeFrame(bytes);
    }
  }

  void onDatagram(const knxip::Endpoint& from, std::span<const std::uint8_t> datagram) {
    if (backend_.options().logFrames) {
      QV_LOG(cemi::LOG_DEBUG) << "zentd: search <- " << knxip::endpointText(from) << " "
                              << knxip::describeFrame(datagram);
    }
    knxip::Header header;
    knxip::CReader body(std::span<const std::uint8_t>{});
    knxip::SearchResponse response;
    if (knxip::openFrame(datagram, header, body) != 0 ||
        (header.service != knxip::SVC_SEARCH_RES && header.service != knxip::SVC_SEARCH_RES_EXT) ||
        knxip::readSearchResponse(body, response) != 0 || response.control.protocol != knxip::HP_IPV4_UDP) {
      ++dropped_;
      return;
    }
    // A route-back control endpoint means the datagram's source.
    const knxip::Endpoint control = response.control.endpoint.address == 0 || response.control.endpoint.port == 0
                                        ? from
                                        : response.control.endpoint;
    if (!seen_.insert({control.address, control.port}).second) return;
    report_.found(backend_.remember(control, *response.dibs.device));
  }

  CKnxipBackend& backend_;
  zentserver::CSearchReport& report_;
  const Clock::time_point deadline_;
  std::vector<int> fds_;
  std::set<std::pair<std::uint32_t, std::uint16_t>> seen_;
  std::uint64_t dropped_ = 0;
  bool stopped_ = false;
};

}  // namespace

CKnxipBackend::CKnxipBackend(KnxipOptions options) : options_(std::move(options)) {}

bool CKnxipBackend::mayReach(const knxip::Endpoint& to) const {
  if (!options_.onlyLoopback || (to.address >> 24) == 127) return true;
  QV_LOG(cemi::LOG_WARNING) << "zentd: " << knxip::endpointText(to)
                            << " refused: only loopback destinations are allowed (--only-loopback)";
  return false;
}

std::vector<SearchInterface> CKnxipBackend::searchInterfaces() const {
  std::vector<SearchInterface> interfaces;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return interfaces;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) continue;
    if (!options_.interface.empty() ? options_.interface != i->ifa_name : (i->ifa_flags & IFF_MULTICAST) == 0)
      continue;
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if (options_.onlyLoopback && (address >> 24) != 127) {
      QV_LOG(cemi::LOG_INFO) << "zentd: no search on " << i->ifa_name
                             << ": only loopback destinations are allowed (--only-loopback)";
      continue;
    }
    interfaces.push_back(SearchInterface{i->ifa_name, address});
  }
  freeifaddrs(list);
  return interfaces;
}

CKnxipBackend::Opened CKnxipBackend::open(const zentserver::DeviceAddress& device, std::uint32_t channel,
                                          zentserver::CDeviceReport& report, Clock::time_point now) {
  Opened opened;
  opened.kind = Opened::Kind::Refused;
  if (device.protocol != knxip::HP_IPV4_UDP) {
    QV_LOG(cemi::LOG_WARNING) << "zentd: open of " << device.text() << " over TCP refused: not supported";
    opened.result = zentserver::RESULT_NO_TCP;
    return opened;
  }
  const knxip::Endpoint gateway{device.address, device.port};
  if (device.address == 0 || device.port == 0 || (device.address >> 28) == 0xE) {
    opened.result = zentserver::RESULT_BAD_ADDRESS;
    return opened;
  }
  if (!mayReach(gateway)) {
    opened.result = zentserver::RESULT_REFUSED_ADDRESS;
    return opened;
  }
  std::uint32_t source = 0;
  knxip::Endpoint local;
  const int fd = sourceFor(gateway, source) ? boundSocket(source, local) : -1;
  if (fd < 0) {
    QV_LOG(cemi::LOG_WARNING) << "zentd: no socket for " << device.text() << ": " << std::strerror(errno);
    opened.result = zentserver::RESULT_NO_RESOURCES;
    return opened;
  }
  auto session = std::make_unique<CKnxipSession>(*this, gateway, channel, fd, local, report);
  session->start(now);
  opened.kind = Opened::Kind::Accepted;
  opened.session = std::move(session);
  return opened;
}

std::unique_ptr<zentserver::CDeviceSearch> CKnxipBackend::search(zentserver::CSearchReport& report,
                                                                 Clock::time_point now) {
  auto search = std::make_unique<CKnxipSearch>(*this, report, now);
  search->start();
  return search;
}

std::uint32_t CKnxipBackend::remember(const knxip::Endpoint& control, const knxip::DeviceInfo& info) {
  zentserver::DiscoveredDevice d;
  d.address = htonl(control.address);
  d.port = htons(control.port);
  d.device.structureLength = knxip::DIB_DEVICE_INFO_LENGTH;
  d.device.medium = info.medium;
  d.device.deviceStatus = info.status;
  d.device.individualAddress.setRaw(info.knxAddress);
  d.device.projectInstallationId = info.projectId;
  d.device.serialNumber.assign(info.serial.begin(), info.serial.end());
  d.device.routingMulticast = htonl(info.multicast);
  d.device.macAddress.assign(info.mac.begin(), info.mac.end());
  d.device.friendlyName = info.name;
  std::lock_guard<std::mutex> lock(devicesMutex_);
  auto [it, added] = handles_.try_emplace({control.address, control.port}, nextHandle_);
  if (added) {
    ++nextHandle_;
    if (nextHandle_ == 0) nextHandle_ = 1;
    if (devices_.size() >= kMaxDevices) {
      const auto oldest = devices_.begin();
      for (auto h = handles_.begin(); h != handles_.end(); ++h) {
        if (h->second == oldest->first) {
          handles_.erase(h);
          break;
        }
      }
      devices_.erase(oldest);
    }
  }
  devices_[it->second] = std::move(d);
  return it->second;
}

std::optional<zentserver::DiscoveredDevice> CKnxipBackend::describe(std::uint32_t handle) {
  std::lock_guard<std::mutex> lock(devicesMutex_);
  auto it = devices_.find(handle);
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zentd
