#include "CSimKnxip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CEMILog.h"
#include "KnxipText.h"

namespace sim {

namespace {

knxip::Millis clockNow() {
  return std::chrono::duration_cast<knxip::Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

bool parseEndpoint(const std::string& text, knxip::Endpoint& out, std::uint16_t defaultPort) {
  const std::size_t colon = text.find(':');
  in_addr a{};
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return false;
  out.address = ntohl(a.s_addr);
  out.port = defaultPort;
  if (colon != std::string::npos) {
    try {
      const unsigned long port = std::stoul(text.substr(colon + 1));
      if (port > 0xFFFF) return false;
      out.port = static_cast<std::uint16_t>(port);
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

bool isLocalAddress(std::uint32_t address) {
  if ((address >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool local = false;
  for (ifaddrs* i = list; i != nullptr && !local; i = i->ifa_next) {
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
      local = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) == address;
  }
  freeifaddrs(list);
  return local;
}

sockaddr_in socketAddress(const knxip::Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.address);
  a.sin_port = htons(e.port);
  return a;
}

/// The device behind a gateway's endpoint: the virtual gateway's cEMI answers.
class CSimDevice final : public knxip::CGatewayDevice {
 public:
  CSimDevice(CSimGateway& gateway, const std::function<void()>& saveState) : gateway_(gateway), saveState_(saveState) {}
  std::vector<knxip::Bytes> onConfigRequest(std::uint8_t channel, std::span<const std::uint8_t> cemi) override {
    bool endsWriteSession = false;
    CSimCemiResult result = gateway_.handleRequest(channel, cemi, endsWriteSession);
    if (endsWriteSession) saveState_();
    if (result.response.empty()) return {};
    return {std::move(result.response)};
  }

 private:
  CSimGateway& gateway_;
  const std::function<void()>& saveState_;
};

}  // namespace

struct CSimKnxip::Gateway {
  CSimGateway* sim = nullptr;
  int fd = -1;
  knxip::Endpoint self;
  std::unique_ptr<CSimDevice> device;
  std::unique_ptr<knxip::CGatewayEndpoint> machine;
  std::uint64_t refusedDestinations = 0;
  ~Gateway() {
    if (fd >= 0) ::close(fd);
  }
};

CSimKnxip::CSimKnxip(std::vector<CSimGateway*> gateways, CSimKnxipOptions options, std::function<void()> saveState)
    : gateways_(std::move(gateways)), options_(options), saveState_(std::move(saveState)) {}

CSimKnxip::~CSimKnxip() { stop(); }

bool CSimKnxip::start() {
  if (thread_.joinable()) return true;
  for (std::size_t i = 0; i < gateways_.size(); ++i) {
    CSimGateway* sim = gateways_[i];
    auto g = std::make_unique<Gateway>();
    g->sim = sim;
    knxip::Endpoint want;
    if (!parseEndpoint(sim->ip() + ":" + std::to_string(sim->port()), want, sim->port()) ||
        !isLocalAddress(want.address)) {
      const std::string configured = sim->knxipEndpoint();
      if (configured.empty()) {
        want = knxip::Endpoint{0x7F000000u + static_cast<std::uint32_t>(i + 2), knxip::KNXIP_PORT};
      } else if (!parseEndpoint(configured, want, knxip::KNXIP_PORT)) {
        error_ = "\"" + sim->name() + "\": bad KNXnet/IP endpoint " + configured;
        running_.clear();
        return false;
      }
    }
    g->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = socketAddress(want);
    socklen_t n = sizeof a;
    if (g->fd < 0 || ::bind(g->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(g->fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      error_ = "\"" + sim->name() + "\": cannot listen on " + knxip::endpointText(want) + ": " + std::strerror(errno);
      running_.clear();
      return false;
    }
    g->self = knxip::Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    knxip::GatewayIdentity identity;
    identity.name = sim->name().substr(0, knxip::DEVICE_NAME_LENGTH);
    const auto knx = sim->property(cemi::PROP_KNX_ADDRESS);
    if (knx.size() == 2) identity.knxAddress = static_cast<std::uint16_t>(knx[0] << 8 | knx[1]);
    const auto serial = sim->property(cemi::PROP_SERIAL_NUMBER);
    if (serial.size() == 6) std::copy(serial.begin(), serial.end(), identity.serial.begin());
    const auto mac = sim->property(cemi::PROP_MAC_ADDRESS);
    if (mac.size() == 6) std::copy(mac.begin(), mac.end(), identity.mac.begin());
    identity.medium = sim->medium();
    identity.projectId = sim->projectId();
    const auto multicast = sim->property(cemi::PROP_ROUTING_MULTICAST);
    if (multicast.size() == 4)
      identity.routingMulticast = std::uint32_t{multicast[0]} << 24 | multicast[1] << 16 | multicast[2] << 8 | multicast[3];
    const auto router = sim->property(cemi::PROP_DEFAULT_GATEWAY);
    if (router.size() == 4)
      identity.defaultGateway = std::uint32_t{router[0]} << 24 | router[1] << 16 | router[2] << 8 | router[3];
    knxip::GatewayOptions machine;
    machine.self = g->self;
    machine.maxConnections = options_.maxConnections;
    machine.aliveTime = options_.aliveTime;
    machine.ackTimeout = options_.ackTimeout;
    g->device = std::make_unique<CSimDevice>(*sim, saveState_);
    g->machine = std::make_unique<knxip::CGatewayEndpoint>(identity, *g->device, machine);
    g->machine->setFaults(sim->faults().knxip);
    running_.push_back(std::move(g));
  }
  if (options_.multicast) {
    // Searches to the group: where it is routed over lo (a private network namespace).
    multicastFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    sockaddr_in group = socketAddress(knxip::Endpoint{knxip::KNXIP_MULTICAST, knxip::KNXIP_PORT});
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(knxip::KNXIP_MULTICAST);
    join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (multicastFd_ < 0 || ::setsockopt(multicastFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(multicastFd_, reinterpret_cast<sockaddr*>(&group), sizeof group) != 0 ||
        ::setsockopt(multicastFd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
      QV_LOG(cemi::LOG_INFO) << "zentsim: no multicast searches on lo (" << std::strerror(errno) << ")";
      if (multicastFd_ >= 0) ::close(multicastFd_);
      multicastFd_ = -1;
    }
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  // One set of sockets to wait on: a turn of the thread costs what is ready,
  // not what is open. Each socket's data is its gateway's index, or one of
  // the two marks past the last gateway.
  const auto watch = [&](int fd, std::uint64_t mark) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = mark;
    return fd < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e) == 0;
  };
  bool watched = wakeFd_ >= 0 && epollFd_ >= 0 && watch(wakeFd_, wakeMark()) && watch(multicastFd_, multicastMark());
  for (std::size_t i = 0; watched && i < running_.size(); ++i) watched = watch(running_[i]->fd, i);
  if (!watched) {
    error_ = std::string("cannot wait for datagrams: ") + std::strerror(errno);
    running_.clear();
    closeDescriptors();
    return false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void CSimKnxip::stop() {
  if (!thread_.joinable()) return;
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  thread_.join();
  {
    std::lock_guard<std::mutex> lock(endpointsMutex_);
    for (auto& g : running_) {
      knxip::GatewayOutput out;
      g->machine->closeAll(out);
      flush(*g, out);
    }
  }
  closeDescriptors();
}

void CSimKnxip::closeDescriptors() {
  for (int* fd : {&multicastFd_, &wakeFd_, &epollFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

knxip::Endpoint CSimKnxip::endpoint(std::size_t index) const {
  return index < running_.size() ? running_[index]->self : knxip::Endpoint{};
}

std::size_t CSimKnxip::connectionCount() const {
  std::lock_guard<std::mutex> lock(endpointsMutex_);
  std::size_t n = 0;
  for (const auto& g : running_) n += g->machine->connectionCount();
  return n;
}

std::uint64_t CSimKnxip::droppedCount() const {
  std::lock_guard<std::mutex> lock(endpointsMutex_);
  std::uint64_t n = 0;
  for (const auto& g : running_) {
    const knxip::GatewayCounters& c = g->machine->counters();
    n += c.malformed + c.unknownService + c.stranger + c.unknownChannel + c.outOfSequence + c.unexpectedAck +
         g->refusedDestinations;
  }
  return n;
}

std::string CSimKnxip::endpointsText() const {
  std::string text;
  for (const auto& g : running_) {
    if (!text.empty()) text += ", ";
    text += "\"" + g->sim->name() + "\" at " + knxip::endpointText(g->self);
  }
  return text;
}

void CSimKnxip::flush(Gateway& g, knxip::GatewayOutput& out) {
  for (const knxip::Datagram& d : out.send) {
    // A gateway on loopback answers loopback addresses only, whatever a request names.
    if ((g.self.address >> 24) == 127 && (d.to.address >> 24) != 127) {
      ++g.refusedDestinations;
      QV_LOG(cemi::LOG_WARNING) << "zentsim: \"" << g.sim->name() << "\" does not send to "
                                << knxip::endpointText(d.to) << " (not a loopback address)";
      continue;
    }
    if (options_.logFrames) {
      QV_LOG(cemi::LOG_DEBUG) << "zentsim: " << knxip::endpointText(g.self) << " -> " << knxip::endpointText(d.to)
                              << " " << knxip::describeFrame(d.bytes);
    }
    const sockaddr_in a = socketAddress(d.to);
    (void)::sendto(g.fd, d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  for (const knxip::GatewayEvent& e : out.events) {
    QV_LOG(cemi::LOG_INFO) << "zentsim: \"" << g.sim->name() << "\" KNXnet/IP channel " << unsigned{e.channel}
                           << (e.kind == knxip::GatewayEvent::Kind::Opened ? " opened" : " closed");
  }
  out = {};
}

void CSimKnxip::handle(Gateway& g, const knxip::Endpoint& from, std::span<const std::uint8_t> datagram,
                       knxip::Millis now) {
  if (options_.logFrames) {
    QV_LOG(cemi::LOG_DEBUG) << "zentsim: " << knxip::endpointText(g.self) << " <- " << knxip::endpointText(from) << " "
                            << knxip::describeFrame(datagram);
  }
  const knxip::GatewayFaults faults = g.sim->faults().knxip;
  if (!(faults == g.machine->faults())) g.machine->setFaults(faults);
  knxip::GatewayOutput out;
  g.machine->receive(from, datagram, now, out);
  flush(g, out);
}

void CSimKnxip::run() {
  std::vector<std::uint8_t> buffer(65536);
  std::vector<epoll_event> events(running_.size() + 2);
  std::vector<bool> received(running_.size());
  auto receiveAll = [&](int fd, const std::function<void(const knxip::Endpoint&, std::span<const std::uint8_t>)>& to) {
    for (int i = 0; i < 64; ++i) {
      sockaddr_in a{};
      socklen_t len = sizeof a;
      const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
      if (got < 0) break;
      to(knxip::Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)},
         std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
  };
  while (true) {
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(endpointsMutex_);
      const knxip::Millis now = clockNow();
      for (const auto& g : running_) {
        if (auto next = g->machine->nextDeadline()) {
          const int wait = static_cast<int>(std::clamp<long long>((*next - now).count(), 0, 60000));
          timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
      }
    }
    const int n = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0 && errno != EINTR) break;
    std::lock_guard<std::mutex> lock(endpointsMutex_);
    std::fill(received.begin(), received.end(), false);
    for (int k = 0; k < n; ++k) {
      const std::uint64_t mark = events[static_cast<std::size_t>(k)].data.u64;
      if (mark == wakeMark()) return;
      if (mark == multicastMark()) {
        receiveAll(multicastFd_, [&](const knxip::Endpoint& from, std::span<const std::uint8_t> d) {
          for (auto& g : running_) handle(*g, from, d, clockNow());
        });
      } else if (mark < running_.size()) {
        Gateway& g = *running_[mark];
        received[mark] = true;
        receiveAll(g.fd, [&](const knxip::Endpoint& from, std::span<const std::uint8_t> d) {
          handle(g, from, d, clockNow());
        });
      }
    }
    // A gateway's clock work (delayed answers, repeats, lost heartbeats) when
    // it is due, and after what it received.
    const knxip::Millis now = clockNow();
    for (std::size_t i = 0; i < running_.size(); ++i) {
      Gateway& g = *running_[i];
      const auto next = g.machine->nextDeadline();
      if (!received[i] && !(next && *next <= now)) continue;
      knxip::GatewayOutput out;
      g.machine->tick(now, out);
      flush(g, out);
    }
  }
}

}  // namespace sim
