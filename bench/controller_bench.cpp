// Measures, against the simulated Zent server on loopback: a set of a
// configuration at the default limits and a get of it (time and cEMI round
// trips), the cost of one cEMI round trip beside a bare TCP ping-pong over
// the same two hops, and 50 concurrent gets to 50 gateways beside one get.
//
// The round trips are measured twice: with every thread on one CPU, where
// both sides pay the same for a thread switch, and free on all CPUs, where
// the figures depend on where the scheduler places each thread (on a virtual
// machine a wake-up on another CPU can cost as much as a whole ping-pong, or
// more).
//
//   controller_bench [repetitions]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CEMIControl.h"
#include "CEMIDescriptor.h"
#include "CEMIEvent.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CFrameReader.h"
#include "CNBStc.h"
#include "CNBuffer.h"
#include "CSimServer.h"
#include "DeviceManagementFrames.h"

namespace {

using cemi::Descriptor;
using Clock = std::chrono::steady_clock;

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

/// Average round trip, in ms, of a bare TCP exchange shaped like one cEMI
/// round trip through the server: a 23-byte request, answered with two small
/// frames (a 12-byte acknowledgement and a 19-byte indication) written
/// together, as the simulated server writes the frames that are due at once.
double pingPongMs(int rounds) {
  Descriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  std::thread server([&] {
    Descriptor peer(::accept(listener.get(), nullptr, nullptr));
    const int one = 1;
    ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint8_t request[23];
    const std::uint8_t answers[12 + 19] = {};  // acknowledgement, indication
    while (recvAll(peer.get(), request, sizeof request)) {
      if (!sendAll(peer.get(), answers, sizeof answers)) break;
    }
  });
  Descriptor client(::socket(AF_INET, SOCK_STREAM, 0));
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

/// A client made of nothing but a socket: it opens a device channel through
/// the simulated server and replays cEMI requests one at a time, each
/// answered by an acknowledgement and the device's frame. It is the bare
/// ping-pong over the same two hops as the controller's round trips.
class BareClient {
 public:
  bool open(std::uint16_t port, const std::string& gateway) {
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

  /// One round trip: the request out, the acknowledgement and the device's
  /// frame back.
  bool exchange(const std::vector<std::uint8_t>& cemiFrame) {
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

 private:
  bool send(const tovik::CNBuffer& frame) { return sendAll(fd_.get(), frame.data(), frame.length()); }

  bool next(std::uint16_t& service, tovik::CNBuffer& body) {
    tovik::FrameHeader header;
    if (!reader_.next(header, body)) return false;
    service = header.service;
    return true;
  }

  Descriptor fd_{::socket(AF_INET, SOCK_STREAM, 0)};
  std::uint32_t channel_ = 0;
  tovik::DmConfigReq request_;
  tovik::CNBuffer frame_;
  tovik::CFrameReader reader_{fd_.get()};
};

/// Average time, in ms, of one bare round trip replaying `frames` to bench
/// gateway `gateway`.
double bareReplayMs(std::uint16_t port, const std::vector<sim::CSimRequestRecord>& frames, int gateway = 0) {
  BareClient client;
  if (frames.empty() || !client.open(port, gatewayIp(gateway))) return -1;
  const auto start = Clock::now();
  for (const auto& f : frames)
    if (!client.exchange(f.frame)) return -1;
  return msSince(start) / static_cast<double>(frames.size());
}

/// Time, in ms, from starting `count` runs of `run` (given 0 to count - 1),
/// each on a thread of its own, to the end of the last; negative when one
/// fails.
double concurrentMs(int count, const std::function<bool(int)>& run) {
  std::vector<std::thread> threads;
  std::vector<int> ok(static_cast<std::size_t>(count), 0);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) threads.emplace_back([&, i] { ok[static_cast<std::size_t>(i)] = run(i) ? 1 : 0; });
  for (auto& t : threads) t.join();
  const double ms = msSince(start);
  return std::count(ok.begin(), ok.end(), 0) == 0 ? ms : -1;
}

/// Time, in ms, of `clients` bare clients replaying `frames` at once, one per
/// gateway, from opening to the last answer; negative when one fails.
double bareConcurrentMs(std::uint16_t port, const std::vector<sim::CSimRequestRecord>& frames, int clients) {
  return concurrentMs(clients, [&](int i) { return bareReplayMs(port, frames, i) > 0; });
}

/// A controller for bench gateway `i` through the simulated server on `port`.
std::unique_ptr<cemi::CEMIControl> benchControl(std::uint16_t port, int i) {
  cemi::ControlOptions o;
  o.serverIP = "127.0.0.1";
  o.serverPort = port;
  auto control = std::make_unique<cemi::CEMIControl>(o);
  control->setConnection("bench", gatewayIp(i).c_str(), "3671");
  return control;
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

sim::CSimGatewayConfig benchGateway(int i) {
  sim::CSimGatewayConfig g;
  g.name = "bench-" + std::to_string(i + 1);
  g.ip = gatewayIp(i);
  g.port = 3671;
  g.properties = sim::makeFamilyProperties(sim::CSimLimits{});
  sim::fillSampleContent(g.properties);
  return g;
}

struct RoundTrips {
  double setMs = 1e9, getMs = 1e9, baseMs = 1e9;
  double bareSetMs = 1e9, bareGetMs = 1e9;    // per round trip, replaying the same frames
  double freshSetMs = 1e9, freshGetMs = 1e9;  // the same, from a thread started for the replay
  double echoMs = 1e9;                        // loopback alone, no simulated server
  std::size_t setTrips = 0, getTrips = 0, baseTrips = 0;
  // Per round trip, without the fixed cost of an operation.
  double setTripMs() const { return (setMs - baseMs) / static_cast<double>(setTrips - baseTrips); }
  double getTripMs() const { return (getMs - baseMs) / static_cast<double>(getTrips - baseTrips); }
};

/// A set and a get of a configuration at the default limits, the fixed cost
/// of an operation, and bare replays of the frames of each; every figure the
/// best of `repetitions`.
/// Threads run where the calling thread may run: the simulated server is
/// started here, so its threads inherit the same CPUs.
bool measureRoundTrips(int repetitions, RoundTrips& m) {
  sim::CSimOptions options;
  options.gateways.push_back(benchGateway(0));
  sim::CSimServer server(options);
  if (!server.start()) {
    std::fprintf(stderr, "controller_bench: the simulated server does not start: %s\n", server.error().c_str());
    return false;
  }
  sim::CSimGateway* gateway = server.gateway(gatewayIp(0), 3671);
  // The gateway holds 100 objects of type 1, so the type check compares them all.
  gateway->setProperty(cemi::PROP_OBJECT_TYPES, std::vector<std::uint8_t>(100, 1));
  // Runs `operation` on `control`, timed, with the gateway recording only its
  // frames; keeps the best time and the frames. False when it fails.
  const auto timed = [&](const char* what, cemi::CEMIControl& control,
                         const std::function<bool(cemi::CEMIControl&)>& operation, double& bestMs,
                         std::vector<sim::CSimRequestRecord>& frames) {
    gateway->clearRequests();
    const auto start = Clock::now();
    if (!operation(control)) {
      std::fprintf(stderr, "controller_bench: the %s failed\n", what);
      return false;
    }
    bestMs = std::min(bestMs, msSince(start));
    frames = gateway->requests();
    return true;
  };
  std::vector<sim::CSimRequestRecord> setFrames, getFrames, peekFrames;
  for (int r = 0; r < repetitions; ++r) {
    const auto set = benchControl(server.port(), 0);
    fillConfiguration(*set);
    if (!timed("set", *set, [](cemi::CEMIControl& c) { return c.download(nullptr); }, m.setMs, setFrames) ||
        !timed("get", *benchControl(server.port(), 0), [](cemi::CEMIControl& c) { return c.upload(nullptr); },
               m.getMs, getFrames))
      return false;
  }
  // The fixed cost of an operation (client connection, device session, the
  // time stamp and firmware reads): a peek of a category that reads nothing
  // more (the location category).
  for (int r = 0; r < repetitions; ++r) {
    if (!timed("peek", *benchControl(server.port(), 0),
               [](cemi::CEMIControl& c) { return c.uploadCategory(33, nullptr); }, m.baseMs, peekFrames))
      return false;
  }
  m.setTrips = setFrames.size();
  m.getTrips = getFrames.size();
  m.baseTrips = peekFrames.size();
  // Both bare replays, keeping the best times; false when one fails.
  const auto replay = [&](double& bestSetMs, double& bestGetMs) {
    const double set = bareReplayMs(server.port(), setFrames);
    const double get = bareReplayMs(server.port(), getFrames);
    if (set <= 0 || get <= 0) return false;
    bestSetMs = std::min(bestSetMs, set);
    bestGetMs = std::min(bestGetMs, get);
    return true;
  };
  for (int r = 0; r < repetitions; ++r) {
    // Once from this thread, and once more from a new thread, as each
    // operation's client receives on a thread of its own started with it.
    bool replayed = false;
    if (replay(m.bareSetMs, m.bareGetMs)) std::thread([&] { replayed = replay(m.freshSetMs, m.freshGetMs); }).join();
    if (!replayed) {
      std::fprintf(stderr, "controller_bench: the bare replay failed\n");
      return false;
    }
  }
  server.stop();
  for (int r = 0; r < repetitions; ++r) {
    const double ms = pingPongMs(200);
    if (ms > 0) m.echoMs = std::min(m.echoMs, ms);
  }
  return true;
}

void printRoundTrips(const char* where, const RoundTrips& m) {
  std::printf("%s:\n", where);
  std::printf("  set of a configuration at the default limits: %.1f ms, %zu cEMI round trips, %.3f ms each\n",
              m.setMs, m.setTrips, m.setTripMs());
  std::printf("  get of that configuration:                     %.1f ms, %zu cEMI round trips, %.3f ms each\n",
              m.getMs, m.getTrips, m.getTripMs());
  std::printf("  fixed cost of an operation (peek, nothing read): %.1f ms, %zu cEMI round trips\n", m.baseMs,
              m.baseTrips);
  std::printf("  bare TCP ping-pong through the server, replaying the same frames: set %.3f ms, get %.3f ms\n",
              m.bareSetMs, m.bareGetMs);
  std::printf("  (the same replay from a newly started thread: set %.3f ms, get %.3f ms)\n", m.freshSetMs,
              m.freshGetMs);
  std::printf("  (the same exchange on loopback alone, without the server: %.3f ms)\n", m.echoMs);
  std::printf("  round trip / ping-pong: set %.2f, get %.2f (target at most 1.50)\n", m.setTripMs() / m.bareSetMs,
              m.getTripMs() / m.bareGetMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  constexpr int kGateways = 50;

  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) {
    std::perror("controller_bench: sched_getaffinity");
    return 1;
  }
  int firstCpu = 0;
  while (firstCpu < CPU_SETSIZE && !CPU_ISSET(firstCpu, &all)) ++firstCpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(firstCpu, &one);

  RoundTrips pinned, free;
  if (sched_setaffinity(0, sizeof one, &one) != 0 || !measureRoundTrips(repetitions, pinned)) return 1;
  if (sched_setaffinity(0, sizeof all, &all) != 0 || !measureRoundTrips(repetitions, free)) return 1;
  char where[64];
  std::snprintf(where, sizeof where, "every thread on CPU %d", firstCpu);
  printRoundTrips(where, pinned);
  printRoundTrips("threads free on all CPUs", free);

  sim::CSimOptions options;
  for (int i = 0; i < kGateways; ++i) options.gateways.push_back(benchGateway(i));
  sim::CSimServer server(options);
  if (!server.start()) {
    std::fprintf(stderr, "controller_bench: the simulated server does not start: %s\n", server.error().c_str());
    return 1;
  }
  // Every gateway holds the configuration at the default limits, so that each
  // get reads what the single get reads.
  for (int i = 0; i < kGateways; ++i) {
    server.gateway(gatewayIp(i), 3671)->setProperty(cemi::PROP_OBJECT_TYPES, std::vector<std::uint8_t>(100, 1));
    const auto set = benchControl(server.port(), i);
    fillConfiguration(*set);
    if (!set->download(nullptr)) {
      std::fprintf(stderr, "controller_bench: the set of gateway %d failed\n", i + 1);
      return 1;
    }
  }

  // 50 concurrent gets, one per gateway; once with gateways that answer at
  // once, once with gateways that take delayMs per answer as a device does.
  // Beside them, bare clients replaying the frames of one get, one and 50 at
  // once: what the machine allows for the same exchanges.
  int failures = 0;
  struct Concurrent {
    double oneMs = 1e9, allMs = 1e9, bareOneMs = 1e9, bareAllMs = 1e9;
  };
  const auto concurrentGets = [&](std::uint32_t delayMs, Concurrent& m) {
    sim::CSimFaults faults;
    faults.delayMs = delayMs;
    for (sim::CSimGateway* g : server.gateways()) g->setFaults(faults);
    sim::CSimGateway* first = server.gateway(gatewayIp(0), 3671);
    for (int r = 0; r < repetitions; ++r) {
      const auto get = benchControl(server.port(), 0);
      first->clearRequests();
      const auto start = Clock::now();
      failures += get->upload(nullptr) ? 0 : 1;
      m.oneMs = std::min(m.oneMs, msSince(start));
    }
    const std::vector<sim::CSimRequestRecord> frames = first->requests();  // those of the last get
    for (int r = 0; r < repetitions; ++r) {
      const double one = bareConcurrentMs(server.port(), frames, 1);
      const double all = bareConcurrentMs(server.port(), frames, kGateways);
      failures += one > 0 && all > 0 ? 0 : 1;
      if (one > 0) m.bareOneMs = std::min(m.bareOneMs, one);
      if (all > 0) m.bareAllMs = std::min(m.bareAllMs, all);
    }
    for (int r = 0; r < repetitions; ++r) {
      const double all =
          concurrentMs(kGateways, [&](int i) { return benchControl(server.port(), i)->upload(nullptr); });
      if (all > 0) m.allMs = std::min(m.allMs, all);
      failures += all > 0 ? 0 : 1;
    }
  };
  Concurrent fast, slow;
  concurrentGets(0, fast);
  concurrentGets(2, slow);
  server.stop();

  std::printf("50 concurrent gets of that configuration, one per gateway (target at most 2.00 times one get):\n");
  const auto printConcurrent = [](const char* gateways, const Concurrent& m) {
    std::printf("  gateways answering %s: %.1f ms, %.2f times one get (%.1f ms)\n", gateways, m.allMs,
                m.allMs / m.oneMs, m.oneMs);
    std::printf("    (bare clients replaying its frames: 50 at once %.1f ms, %.2f times one (%.1f ms))\n",
                m.bareAllMs, m.bareAllMs / m.bareOneMs, m.bareOneMs);
  };
  printConcurrent("at once", fast);
  printConcurrent("in 2 ms", slow);
  if (failures) std::printf("SOME OPERATIONS FAILED\n");
  std::printf("(best of %d runs each)\n", repetitions);
  return failures ? 1 : 0;
}
