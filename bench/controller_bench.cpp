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

#include "BenchSupport.h"
#include "CEMIControl.h"
#include "CSimServer.h"

namespace {

using namespace bench;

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

  RoundTrips pinned, free;
  const int firstCpu = pinToOneCpu();
  if (firstCpu < 0 || !measureRoundTrips(repetitions, pinned)) return 1;
  if (!unpin() || !measureRoundTrips(repetitions, free)) return 1;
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
