#include "BenchSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "CEMIEvent.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CNBStc.h"

namespace bench {

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string gatewayIp(int i) { return "192.168.2." + std::to_string(i + 1); }

bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool recvAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// The bare exchange's shape, the same with and without a connection of its
// own, so that the difference of the two is the connection's cost.
constexpr std::size_t kRequestSize = 23;
constexpr std::size_t kAnswersSize = 12 + 19;  // acknowledgement, indication

/// A socket listening on a free loopback port, whose address goes to `address`;
/// not valid when it cannot be made.
CEMIDescriptor loopbackListener(sockaddr_in& address) {
  CEMIDescriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 16) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return CEMIDescriptor();
  return listener;
}

}  // namespace

double pingPongMs(int rounds) {
  sockaddr_in address{};
  const CEMIDescriptor listener = loopbackListener(address);
  if (!listener.valid()) return -1;
  std::thread server([&] {
    CEMIDescriptor peer(::accept(listener.get(), nullptr, nullptr));
    const int one = 1;
    ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint8_t request[kRequestSize];
    const std::uint8_t answers[kAnswersSize] = {};
    while (recvAll(peer.get(), request, sizeof request)) {
      if (!sendAll(peer.get(), answers, sizeof answers)) break;
    }
  });
  CEMIDescriptor client(::socket(AF_INET, SOCK_STREAM, 0));
  const int one = 1;
  ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  double result = -1;
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::uint8_t request[kRequestSize] = {};
    std::uint8_t answers[kAnswersSize];
    const auto start = Clock::now();
    int done = 0;
    for (; done < rounds; ++done)
      if (!sendAll(client.get(), request, sizeof request) || !recvAll(client.get(), answers, sizeof answers)) break;
    result = done > 0 ? msSince(start) / done : -1;
  }
  ::shutdown(client.get(), SHUT_RDWR);
  server.join();
  return result;
}

double connectionMs(int rounds) {
  sockaddr_in address{};
  const CEMIDescriptor listener = loopbackListener(address);
  if (!listener.valid()) return -1;
  std::thread server([&] {
    for (int i = 0; i < rounds; ++i) {
      CEMIDescriptor peer(::accept(listener.get(), nullptr, nullptr));
      if (!peer.valid()) return;
      const int one = 1;
      ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::uint8_t request[kRequestSize];
      const std::uint8_t answers[kAnswersSize] = {};
      if (!recvAll(peer.get(), request, sizeof request) || !sendAll(peer.get(), answers, sizeof answers)) return;
      ::shutdown(peer.get(), SHUT_WR);
      std::uint8_t rest[16];
      while (::recv(peer.get(), rest, sizeof rest, 0) > 0) {
      }
    }
  });
  const auto start = Clock::now();
  int done = 0;
  for (; done < rounds; ++done) {
    CEMIDescriptor client(::socket(AF_INET, SOCK_STREAM, 0));
    const int one = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    std::uint8_t request[kRequestSize] = {};
    std::uint8_t answers[kAnswersSize];
    if (!sendAll(client.get(), request, sizeof request) || !recvAll(client.get(), answers, sizeof answers)) break;
    std::uint8_t rest[16];
    if (::recv(client.get(), rest, sizeof rest, 0) != 0) break;  // the other side's close
  }
  const double result = done == rounds ? msSince(start) / done : -1;
  // A client that stopped early may leave the server waiting in accept.
  if (done < rounds) ::shutdown(listener.get(), SHUT_RDWR);
  server.join();
  return result;
}

bool BareClient::open(std::uint16_t port, const std::string& gateway) {
  fd_.reset(::socket(AF_INET, SOCK_STREAM, 0));
  reader_ = std::make_unique<tovik::CFrameReader>(fd_.get());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  const timeval timeout{2, 0};  // a lost answer ends the measurement, never hangs it
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  tovik::CNBuffer frame;
  tovik::CNBStc out(&frame);
  if (tovik::writeDmOpenReq(out, 1, tovik::CHPAIUDP(gateway, 3671)) != 0 || !send(frame)) return false;
  std::uint16_t service = 0;
  do {
    if (!next(service, frame)) return false;
    if (service == tovik::DM_OPEN_RES) {
      tovik::CNBStc body(&frame);
      tovik::DmOpenRes res;
      if (tovik::readOpenRes(body, res) != 0 || res.result != 0) return false;
      channel_ = res.channel;
    }
  } while (service != tovik::DM_STATUS_CONNECTED);
  return true;
}

bool BareClient::exchange(const std::vector<std::uint8_t>& cemiFrame) {
  request_.data = cemiFrame;
  request_.channel = channel_;
  request_.itemId = 1;
  tovik::CNBStc out(&frame_);
  if (tovik::writeDmConfigReq(out, request_) != 0 || !send(frame_)) return false;
  std::uint16_t service = 0;
  do {
    if (!next(service, frame_)) return false;
  } while (service != tovik::DM_CONFIG_IND);
  return true;
}

bool BareClient::send(const tovik::CNBuffer& frame) { return sendAll(fd_.get(), frame.data(), frame.length()); }

bool BareClient::next(std::uint16_t& service, tovik::CNBuffer& body) {
  tovik::FrameHeader header;
  if (!reader_->next(header, body)) return false;
  service = header.service;
  return true;
}

double bareReplayMs(std::uint16_t port, const std::vector<sim::CSimRequestRecord>& frames, int gateway) {
  BareClient client;
  if (frames.empty() || !client.open(port, gatewayIp(gateway))) return -1;
  const auto start = Clock::now();
  for (const auto& f : frames)
    if (!client.exchange(f.frame)) return -1;
  return msSince(start) / static_cast<double>(frames.size());
}

double concurrentMs(int count, const std::function<bool(int)>& run) {
  std::vector<std::thread> threads;
  std::vector<int> ok(static_cast<std::size_t>(count), 0);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) threads.emplace_back([&, i] { ok[static_cast<std::size_t>(i)] = run(i) ? 1 : 0; });
  for (auto& t : threads) t.join();
  const double ms = msSince(start);
  return std::count(ok.begin(), ok.end(), 0) == 0 ? ms : -1;
}

double bareConcurrentMs(std::uint16_t port, const std::vector<sim::CSimRequestRecord>& frames, int clients) {
  return concurrentMs(clients, [&](int i) { return bareReplayMs(port, frames, i) > 0; });
}

std::unique_ptr<cemi::CEMIControl> benchControl(std::uint16_t port, int i) {
  cemi::ControlOptions o;
  o.serverIP = "127.0.0.1";
  o.serverPort = port;
  auto control = std::make_unique<cemi::CEMIControl>(o);
  control->setConnection("bench", gatewayIp(i).c_str(), "3671");
  return control;
}

void fillConfiguration(cemi::CEMIControl& c) {
  for (int i = 0; i < 100; ++i) {
    auto o = std::make_unique<cemi::CEMIObject>(i);
    o->setType(1);
    o->setLabel(("Object " + std::to_string(i)).c_str(), 2);
    c.addObject(std::move(o));
  }
  for (int i = 0; i < 100; ++i) {
    auto s = std::make_unique<cemi::CEMISchedule>();
    s->setAttribute("id", std::to_string(i).c_str(), nullptr);
    s->setAttribute("time", "06:45", nullptr);
    s->setAttribute("target", "object:1", nullptr);
    c.addSchedule(std::move(s));
  }
  for (int i = 0; i < 200; ++i) c.addScene(std::make_unique<cemi::CEMIScene>(i / 10, i % 10));
  for (int i = 0; i < 30; ++i) c.addEvent(std::make_unique<cemi::CEMIEvent>());
  for (int i = 0; i < 30; ++i) c.addModule(std::make_unique<cemi::CEMIModule>());
}

sim::CSimGatewayConfig benchGateway(int i) {
  sim::CSimGatewayConfig g;
  g.name = "bench-" + std::to_string(i + 1);
  g.ip = gatewayIp(i);
  g.port = 3671;
  g.properties = sim::makeFamilyProperties(sim::CSimLimits{});
  sim::fillSampleContent(g.properties);
  return g;
}

namespace {
cpu_set_t allowedCpus;
bool knownCpus = false;
}  // namespace

int pinToOneCpu() {
  if (!knownCpus) {
    CPU_ZERO(&allowedCpus);
    if (sched_getaffinity(0, sizeof allowedCpus, &allowedCpus) != 0) return -1;
    knownCpus = true;
  }
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowedCpus)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0 ? first : -1;
}

bool unpin() { return !knownCpus || sched_setaffinity(0, sizeof allowedCpus, &allowedCpus) == 0; }

}  // namespace bench
