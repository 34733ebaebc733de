// Measures, against the simulated Zent server on loopback: a set of a
// configuration at the default limits and a get of it (time and cEMI round
// trips), the cost of one cEMI round trip beside a bare TCP ping-pong over
// the same two hops, and 50 concurrent gets to 50 gateways beside one get.
//
//   controller_bench [repetitions]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CEMIControl.h"
#include "CEMIEvent.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CSimServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string gatewayIp(int i) { return "192.168.2." + std::to_string(i + 1); }

/// A socket descriptor that closes itself.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

/// Average round trip, in ms, of a bare TCP exchange shaped like one cEMI
/// round trip through the server: a 23-byte request, answered with two small
/// frames (a 12-byte acknowledgement and a 19-byte indication) sent apart.
double pingPongMs(int rounds) {
  Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  std::thread server([&] {
    Socket peer(::accept(listener.get(), nullptr, nullptr));
    const int one = 1;
    ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint8_t request[23];
    const std::uint8_t ack[12] = {};
    const std::uint8_t indication[19] = {};
    while (recvAll(peer.get(), request, sizeof request)) {
      if (!sendAll(peer.get(), ack, sizeof ack) || !sendAll(peer.get(), indication, sizeof indication)) break;
    }
  });
  Socket client(::socket(AF_INET, SOCK_STREAM, 0));
  const int one = 1;
  ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  double result = -1;
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::uint8_t request[23] = {};
    std::uint8_t answers[31];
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

cemi::ControlOptions controlOptions(std::uint16_t port) {
  cemi::ControlOptions o;
  o.serverIP = "127.0.0.1";
  o.serverPort = port;
  return o;
}

/// A configuration at the default limits: 100 objects, 100 schedules, 200
/// scene parts, 30 events and 30 logic modules.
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

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  constexpr int kGateways = 50;

  sim::CSimOptions options;
  for (int i = 0; i < kGateways; ++i) {
    sim::CSimGatewayConfig g;
    g.name = "bench-" + std::to_string(i + 1);
    g.ip = gatewayIp(i);
    g.port = 3671;
    g.properties = sim::makeFamilyProperties(sim::CSimLimits{});
    sim::fillSampleContent(g.properties);
    options.gateways.push_back(std::move(g));
  }
  sim::CSimServer server(options);
  if (!server.start()) {
    std::fprintf(stderr, "controller_bench: the simulated server does not start: %s\n", server.error().c_str());
    return 1;
  }
  sim::CSimGateway* first = server.gateway(gatewayIp(0), 3671);
  // The gateway holds 100 objects of type 1, so the type check compares them all.
  first->setProperty(50001, 53, std::vector<std::uint8_t>(100, 1));

  double setMs = 1e9;
  double getMs = 1e9;
  std::size_t setTrips = 0;
  std::size_t getTrips = 0;
  for (int r = 0; r < repetitions; ++r) {
    cemi::CEMIControl set(controlOptions(server.port()));
    set.setConnection("bench", gatewayIp(0).c_str(), "3671");
    fillConfiguration(set);
    first->clearRequests();
    auto start = Clock::now();
    if (!set.download(nullptr)) {
      std::fprintf(stderr, "controller_bench: the set failed\n");
      return 1;
    }
    setMs = std::min(setMs, msSince(start));
    setTrips = first->requests().size();

    cemi::CEMIControl get(controlOptions(server.port()));
    get.setConnection("bench", gatewayIp(0).c_str(), "3671");
    first->clearRequests();
    start = Clock::now();
    if (!get.upload(nullptr)) {
      std::fprintf(stderr, "controller_bench: the get failed\n");
      return 1;
    }
    getMs = std::min(getMs, msSince(start));
    getTrips = first->requests().size();
  }
  // The fixed cost of an operation (client connection, device session, the
  // time stamp and firmware reads): a peek of a category that reads nothing more.
  double baseMs = 1e9;
  std::size_t baseTrips = 0;
  for (int r = 0; r < repetitions; ++r) {
    cemi::CEMIControl peek(controlOptions(server.port()));
    peek.setConnection("bench", gatewayIp(0).c_str(), "3671");
    first->clearRequests();
    const auto start = Clock::now();
    if (!peek.uploadCategory(33, nullptr)) {  // the location category: nothing to read
      std::fprintf(stderr, "controller_bench: the peek failed\n");
      return 1;
    }
    baseMs = std::min(baseMs, msSince(start));
    baseTrips = first->requests().size();
  }
  // Best of the same number of blocks as the operations above, so that both
  // sides of the ratio are measured the same way.
  double pingMs = 1e9;
  for (int r = 0; r < repetitions; ++r) {
    const double ms = pingPongMs(200);
    if (ms > 0) pingMs = std::min(pingMs, ms);
  }

  // 50 concurrent gets, one per gateway; once with gateways that answer at
  // once, once with gateways that take delayMs per answer as a device does.
  int failures = 0;
  const auto concurrentGets = [&](std::uint32_t delayMs, double& oneMs, double& allMs) {
  sim::CSimFaults faults;
  faults.delayMs = delayMs;
  for (sim::CSimGateway* g : server.gateways()) g->setFaults(faults);
  oneMs = 1e9;
  allMs = 1e9;
  for (int r = 0; r < repetitions; ++r) {
    cemi::CEMIControl get(controlOptions(server.port()));
    get.setConnection("bench", gatewayIp(0).c_str(), "3671");
    const auto start = Clock::now();
    failures += get.upload(nullptr) ? 0 : 1;
    oneMs = std::min(oneMs, msSince(start));
  }
  for (int r = 0; r < repetitions; ++r) {
    std::vector<std::thread> threads;
    std::vector<int> ok(kGateways, 0);
    const auto start = Clock::now();
    for (int i = 0; i < kGateways; ++i) {
      threads.emplace_back([&, i] {
        cemi::CEMIControl get(controlOptions(server.port()));
        get.setConnection("bench", gatewayIp(i).c_str(), "3671");
        ok[i] = get.upload(nullptr) ? 1 : 0;
      });
    }
    for (auto& t : threads) t.join();
    allMs = std::min(allMs, msSince(start));
    for (int v : ok) failures += v ? 0 : 1;
  }
  };
  double oneFast = 0, allFast = 0, oneSlow = 0, allSlow = 0;
  concurrentGets(0, oneFast, allFast);
  concurrentGets(2, oneSlow, allSlow);
  server.stop();

  // Per round trip, without the fixed cost of an operation.
  const double setTripMs = (setMs - baseMs) / static_cast<double>(setTrips - baseTrips);
  const double getTripMs = (getMs - baseMs) / static_cast<double>(getTrips - baseTrips);
  std::printf("set of a configuration at the default limits: %.1f ms, %zu cEMI round trips, %.3f ms each\n", setMs,
              setTrips, setTripMs);
  std::printf("get of that configuration:                     %.1f ms, %zu cEMI round trips, %.3f ms each\n", getMs,
              getTrips, getTripMs);
  std::printf("fixed cost of an operation (peek, nothing read): %.1f ms, %zu cEMI round trips\n", baseMs, baseTrips);
  std::printf("bare TCP ping-pong (1 request, 2 answers):     %.3f ms\n", pingMs);
  std::printf("round trip / ping-pong: set %.2f, get %.2f (target at most 1.50)\n", setTripMs / pingMs,
              getTripMs / pingMs);
  std::printf("50 concurrent gets to 50 gateways answering at once: %.1f ms, %.2f times one get (%.1f ms)\n", allFast,
              allFast / oneFast, oneFast);
  std::printf("50 concurrent gets to 50 gateways answering in 2 ms:  %.1f ms, %.2f times one get (%.1f ms)"
              " (target at most 2.00)%s\n",
              allSlow, allSlow / oneSlow, oneSlow, failures ? ", SOME FAILED" : "");
  std::printf("(best of %d runs each)\n", repetitions);
  return failures ? 1 : 0;
}
