// KNXnet/IP benchmark: one cEMI round trip through zentd (the Zent server
// library with the KNXnet/IP back end, in-process) to a simulated gateway on
// KNXnet/IP, beside a bare KNXnet/IP client that sends the same
// DEVICE_CONFIGURATION_REQUESTs straight to the same gateway, and a bare TCP
// exchange of the Zent frames' sizes (the hop zentd adds); then 50
// gateways in parallel through zentd beside one. Everything on loopback
// (127.0.0.2 and up, free ports); prints its figures.
//
//   build/knxip_bench [round-trips]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "CClientConnection.h"
#include "CKnxipBackend.h"
#include "CSimKnxip.h"
#include "CZentServer.h"
#include "SimTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;
using simtest::Bytes;

const Bytes kFirmwareRead = {0xFC, 0x00, 0x00, 0x01, 201, 0x10, 0x01};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

knxip::Millis nowMs() { return std::chrono::duration_cast<knxip::Millis>(Clock::now().time_since_epoch()); }

// A bare KNXnet/IP client: one UDP socket and the client machine.
class BareClient {
 public:
  explicit BareClient(knxip::Endpoint gateway) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    (void)::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    knxip::ClientOptions o;
    o.local = knxip::Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    client_ = std::make_unique<knxip::CClientConnection>(gateway, o);
    knxip::ClientOutput out;
    client_->connect(nowMs(), out);
    run(out, knxip::ClientEvent::Kind::Connected);
  }
  ~BareClient() {
    knxip::ClientOutput out;
    client_->close(nowMs(), out);
    run(out, knxip::ClientEvent::Kind::Disconnected);
    ::close(fd_);
  }
  /// One request and its answer.
  bool roundTrip(const Bytes& cemi) {
    knxip::ClientOutput out;
    if (!client_->send(cemi, nowMs(), out)) return false;
    return run(out, knxip::ClientEvent::Kind::Received);
  }

 private:
  bool run(knxip::ClientOutput& out, knxip::ClientEvent::Kind until) {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      for (const knxip::Datagram& d : out.send) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(d.to.address);
        a.sin_port = htons(d.to.port);
        (void)::sendto(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      }
      for (const auto& e : out.events) {
        if (e.kind == until) return true;
      }
      out = {};
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        std::uint8_t buffer[2048];
        sockaddr_in a{};
        socklen_t n = sizeof a;
        const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &n);
        if (got > 0)
          client_->receive(knxip::Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)},
                           std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)), nowMs(), out);
      }
      client_->tick(nowMs(), out);
    }
    return false;
  }

  int fd_ = -1;
  std::unique_ptr<knxip::CClientConnection> client_;
};

// A Zent client with one device session through zentd.
struct ZentSession {
  ZentSession(std::uint16_t server, const knxip::Endpoint& gateway) : client(server) {
    in_addr a{};
    a.s_addr = htonl(gateway.address);
    channel = simtest::openChannel(client, 1, inet_ntoa(a), gateway.port);
    if (channel == 0 || !client.nextOf(tovik::DM_STATUS_CONNECTED, std::chrono::seconds(15))) channel = 0;
  }
  bool roundTrip(const Bytes& cemi) {
    return simtest::exchange(client, 1, channel, cemi, nullptr, std::chrono::seconds(15)).has_value();
  }
  simtest::RawClient client;
  std::uint32_t channel = 0;
};

// Time of `n` round trips of `f`, best of `tries` blocks, per round trip.
template <typename RoundTrip>
double perRoundTrip(int n, int tries, RoundTrip&& f) {
  double best = 1e18;
  for (int t = 0; t < tries; ++t) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (!f()) {
        std::fprintf(stderr, "knxip_bench: a round trip failed\n");
        std::exit(1);
      }
    }
    best = std::min(best, micros(Clock::now() - start) / n);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  constexpr std::size_t kGateways = 50;
  std::vector<std::unique_ptr<sim::CSimGateway>> gateways;
  std::vector<sim::CSimGateway*> borrowed;
  for (std::size_t i = 0; i < kGateways; ++i) {
    sim::CSimGatewayConfig g = sim::makeDefaultGateway();
    g.name = "bench-" + std::to_string(i + 1);
    g.ip = "127.0.0." + std::to_string(i + 2);
    g.port = 0;
    gateways.push_back(std::make_unique<sim::CSimGateway>(g));
    borrowed.push_back(gateways.back().get());
  }
  sim::CSimKnxipOptions simOptions;
  simOptions.multicast = false;
  sim::CSimKnxip knxip(borrowed, simOptions, [] {});
  if (!knxip.start()) {
    std::fprintf(stderr, "knxip_bench: %s\n", knxip.error().c_str());
    return 1;
  }
  zentd::KnxipOptions options;
  options.onlyLoopback = true;
  zentd::CKnxipBackend backend(options);
  zentserver::CZentServer server(zentserver::ServerOptions{}, backend);
  if (!server.start()) {
    std::fprintf(stderr, "knxip_bench: %s\n", server.error().c_str());
    return 1;
  }

  std::printf("One cEMI round trip (property read, answer at once), best of 5 blocks of %d:\n", n);
  {
    ZentSession viaZentd(server.port(), knxip.endpoint(0));
    BareClient bare(knxip.endpoint(0));
    if (viaZentd.channel == 0) {
      std::fprintf(stderr, "knxip_bench: no session through zentd\n");
      return 1;
    }
    double zentdBest = 1e18, bareBest = 1e18, hopBest = 1e18;
    for (int round = 0; round < 5; ++round) {  // side by side, alternating
      zentdBest = std::min(zentdBest, perRoundTrip(n, 1, [&] { return viaZentd.roundTrip(kFirmwareRead); }));
      bareBest = std::min(bareBest, perRoundTrip(n, 1, [&] { return bare.roundTrip(kFirmwareRead); }));
      const double hopMs = bench::pingPongMs(n);
      if (hopMs > 0) hopBest = std::min(hopBest, hopMs * 1000);
    }
    std::printf("  through zentd (Zent over TCP, then KNXnet/IP):  %8.1f us\n", zentdBest);
    std::printf("  bare KNXnet/IP client, same gateway:             %8.1f us\n", bareBest);
    std::printf("  ratio zentd / bare:                              %8.2f\n", zentdBest / bareBest);
    // Every round trip through zentd also crosses the Zent connection: a
    // request out and its answers back over TCP, as a bare exchange of the
    // same sizes costs it.
    std::printf("  a bare TCP exchange of the Zent frames' sizes:   %8.1f us (the hop a Zent server adds;\n", hopBest);
    std::printf("    the lowest ratio it leaves possible:           %8.2f)\n", (bareBest + hopBest) / bareBest);
  }

  // 50 gateways at once, each answering after 2 ms as a device on a network does.
  sim::CSimFaults slow;
  slow.knxip.answerDelay = knxip::Millis(2);
  for (auto* g : borrowed) g->setFaults(slow);
  const int m = std::max(10, n / 20);
  // Each gateway's whole job, the one alone and the fifty together alike: its
  // Zent connection and device session, then its round trips.
  auto sessionRun = [&](std::size_t i, double* seconds) {
    const auto start = Clock::now();
    ZentSession s(server.port(), knxip.endpoint(i));
    for (int k = 0; k < m && s.channel != 0; ++k) {
      if (!s.roundTrip(kFirmwareRead)) break;
    }
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  };
  double one = 0;
  sessionRun(0, &one);
  std::vector<double> each(kGateways, 0);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kGateways; ++i) threads.emplace_back(sessionRun, i, &each[i]);
  for (auto& t : threads) t.join();
  const double all = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("\n%d round trips per gateway through zentd, gateways answering after 2 ms:\n", m);
  std::printf("  one gateway:            %8.3f s\n", one);
  std::printf("  50 gateways at once:    %8.3f s (slowest session %.3f s)\n", all,
              *std::max_element(each.begin(), each.end()));
  std::printf("  ratio 50 / one:         %8.2f\n", all / one);
  server.stop();
  knxip.stop();
  return 0;
}
