// Measures the service through its front-end socket, as a configuration tool
// sees it, against the simulated Zent server: a set and a get of a
// configuration at the default limits per cEMI round trip beside the bare
// floor measured in the same run, 50 clients at once to 50 gateways beside
// one, and the transfer of a 1 MB document.
//
// Per round trip is an operation's whole time as its client sees it (connect,
// request, Zent connection and device session, threads started, parse,
// report) divided by its cEMI round trips. Every figure is measured twice:
// with the service, the simulated server and the clients all on one CPU, and
// free on all CPUs. Beside them, what a set costs beyond its round trips at
// the floor, and two parts of that: the parse of its document alone, and an
// operation's fixed cost (a peek through the socket beyond its round trips);
// and what a TCP connection costs on this machine, with the lowest ratio the
// two connections of every request (its client's and its Zent connection)
// leave possible.
//
//   frontend_bench [repetitions]
//   frontend_bench --profile set|get|peek SECONDS   (that request alone, repeated
//                                                    on one CPU, for a profiler)

#include <libxml/parser.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "CEMIConfiguration.h"
#include "CEMIDeviceFamily.h"
#include "CEMIXmlParser.h"
#include "CSimServer.h"
#include "TestFiles.h"
#include "TestLoopback.h"
#include "TestProcess.h"
#include "TestWait.h"

namespace {

using namespace bench;
using std::chrono::milliseconds;

constexpr int kGateways = 50;

// --profile set|get|peek SECONDS: that request alone, repeated.
std::string gProfile;
int gProfileSeconds = 0;

/// The service as a child process in a directory of its own, listening on a
/// free loopback port and using the simulated server on `zentPort`.
class Service {
 public:
  explicit Service(std::uint16_t zentPort) : port_(qvtest::unusedPort()) {
    const std::string link = dir_.file("qveibnetipd");
    [[maybe_unused]] const int linked = ::symlink(qvtest::binaryPath("qveibnetipd").c_str(), link.c_str());
    dir_.write("Orvel.ini", "[CONFIG]\nOrvelWebIP=127.0.0.1\nOrvelWebPort=" + std::to_string(port_) +
                                "\nOrvelServerIP=127.0.0.1\nOrvelServerPort=" + std::to_string(zentPort) + "\n");
    started_ = child_.start({link, "log=2"}, dir_.file("console.txt")) &&
               qvtest::eventually([&] { return qvtest::acceptsConnections(port_); }, milliseconds(10000));
  }
  ~Service() { child_.stop(milliseconds(70000)); }

  bool started() const { return started_; }

  /// The whole reply to `request` on a new connection; empty when it fails.
  std::string exchange(const std::string& request) const {
    qvtest::LoopbackClient client(port_);
    if (!client.connected() || !client.send(request)) return {};
    bool closed = false;
    std::string reply = client.readAll(milliseconds(120000), &closed);
    return closed ? reply : std::string();
  }

 private:
  qvtest::TempDir dir_{"qv-bench"};
  std::uint16_t port_;
  qvtest::ChildProcess child_;
  bool started_ = false;
};

/// The bare replay of `frames` from a program of its own (this one, started
/// again with --bare-replay), so that each round trip crosses between
/// processes as the service's do: ms per round trip, negative on failure.
double bareReplayApartMs(std::uint16_t port, const std::vector<sim::CSimRequestRecord>& frames) {
  std::string input;
  static const char* const kHex = "0123456789abcdef";
  for (const auto& f : frames) {
    for (std::uint8_t b : f.frame) {
      input += kHex[b >> 4];
      input += kHex[b & 15];
    }
    input += '\n';
  }
  try {
    const qvtest::ProcessResult r =
        qvtest::runProcess({"/proc/self/exe", "--bare-replay", std::to_string(port)}, input, milliseconds(60000));
    return r.exitCode == 0 ? std::atof(r.out.c_str()) : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

/// --bare-replay PORT: replays the frames on standard input (one hex line
/// each) to bench gateway 1 and prints the ms per round trip.
int bareReplayMain(std::uint16_t port) {
  std::vector<sim::CSimRequestRecord> frames;
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    sim::CSimRequestRecord r;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2)
      r.frame.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    frames.push_back(std::move(r));
    line.clear();
  }
  const double ms = bareReplayMs(port, frames);
  std::printf("%.6f\n", ms);
  return ms > 0 ? 0 : 1;
}

std::string getRequest(int gateway) { return "QVXML:get:bench:" + gatewayIp(gateway) + ":3671\n"; }

std::string peekRequest(int gateway) { return "QVXML:peek:bench:" + gatewayIp(gateway) + ":3671:schedules\n"; }

/// Best time, in ms, of parsing `document` into a configuration in this
/// process (the parser alone: no socket, no pre-scan); negative when it fails.
double parseMs(const std::string& document, int repetitions) {
  double best = -1;
  for (int r = 0; r < repetitions; ++r) {
    std::istringstream in(document);
    cemi::CEMIConfiguration target;
    std::ostringstream said;
    const auto start = Clock::now();
    const int result = cemi::CEMIXmlParser().parse(in, document.size(), target, said);
    const double ms = msSince(start);
    if (result != cemi::CEMIXmlParser::Parsed) return -1;
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

/// Where a report goes when only its writing is timed: a buffer of the size
/// the service sends from, emptied when full.
class SendBuffer : public std::streambuf {
 public:
  SendBuffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  std::size_t written() const { return sent_ + static_cast<std::size_t>(pptr() - pbase()); }

 protected:
  int_type overflow(int_type c) override {
    sent_ += static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

 private:
  std::array<char, 64 * 1024> buffer_{};
  std::size_t sent_ = 0;
};

/// Best time, in ms, of writing the report of a get of gateway 0 (read once
/// through `port`) in this process: the report writer alone, into a send
/// buffer; negative when the read fails or the report is empty.
double reportMs(std::uint16_t port, int repetitions) {
  const auto control = benchControl(port, 0);
  if (!control->upload(nullptr)) return -1;
  double best = -1;
  for (int r = 0; r < repetitions; ++r) {
    SendBuffer sink;
    std::ostream out(&sink);
    const auto start = Clock::now();
    control->writeConfigurationReport(out);
    const double ms = msSince(start);
    if (!out || sink.written() == 0) return -1;
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

std::string setRequest(const std::string& document) {
  return "QVXML:set:" + std::to_string(document.size()) + "\n" + document;
}

struct Figures {
  double floorSetMs = 1e9, floorGetMs = 1e9;  // bare round trip replaying the same frames
  double apartSetMs = 1e9, apartGetMs = 1e9;  // the same from a program of its own
  double setMs = 1e9, getMs = 1e9;            // whole operation, best
  double setWorstMs = 0, getWorstMs = 0;      // whole operation, worst
  std::size_t setTrips = 0, getTrips = 0;
  double oneMs = 1e9, fiftyMs = 1e9;          // gateways answering in 2 ms
  double smallSetMs = 1e9, bigSetMs = 1e9;    // the set plain and padded to 1 MB
  double peekMs = 1e9;                        // a peek of the schedules, whole operation, best
  std::size_t peekTrips = 0;
  double parseMs = -1;                        // the set's document through the parser alone
  double reportMs = -1;                       // the get's report written alone
  double pingPongMs = 1e9, connectionMs = 1e9;  // a bare exchange, and on a connection of its own
  std::size_t bigBytes = 0;
  int failures = 0;
};

/// Runs every measurement once with the threads where the calling thread may
/// run (the simulated server, the service and the clients all start here).
bool measure(int repetitions, Figures& f) {
  sim::CSimOptions options;
  for (int i = 0; i < kGateways; ++i) options.gateways.push_back(benchGateway(i));
  sim::CSimServer server(options);
  if (!server.start()) {
    std::fprintf(stderr, "frontend_bench: the simulated server does not start: %s\n", server.error().c_str());
    return false;
  }
  for (int i = 0; i < kGateways; ++i) {
    server.gateway(gatewayIp(i), 3671)->setProperty(cemi::PROP_OBJECT_TYPES, std::vector<std::uint8_t>(100, 1));
    const auto set = benchControl(server.port(), i);
    fillConfiguration(*set);
    if (!set->download(nullptr)) {
      std::fprintf(stderr, "frontend_bench: the set of gateway %d failed\n", i + 1);
      return false;
    }
  }
  Service service(server.port());
  if (!service.started()) {
    std::fprintf(stderr, "frontend_bench: the service does not start\n");
    return false;
  }
  sim::CSimGateway* first = server.gateway(gatewayIp(0), 3671);

  // The report of a get is the document of the set.
  const std::string document = service.exchange(getRequest(0));
  if (document.find("</gateway>") == std::string::npos) {
    std::fprintf(stderr, "frontend_bench: the first get failed: %s\n", document.c_str());
    return false;
  }
  std::vector<sim::CSimRequestRecord> setFrames, getFrames;
  const auto timed = [&](const std::string& request, const char* expect, double& best, double& worst,
                         std::vector<sim::CSimRequestRecord>& frames) {
    first->clearRequests();
    const auto start = Clock::now();
    const std::string reply = service.exchange(request);
    const double ms = msSince(start);
    if (reply.find(expect) == std::string::npos) {
      ++f.failures;
      return;
    }
    best = std::min(best, ms);
    worst = std::max(worst, ms);
    frames = first->requests();
  };
  if (!gProfile.empty()) {
    // Only the one request, over and over, for a profiler to watch.
    const std::string request = gProfile == "set"   ? setRequest(document)
                                : gProfile == "get" ? getRequest(0)
                                                    : peekRequest(0);
    const double limitMs = gProfileSeconds * 1000.0;
    const auto start = Clock::now();
    int n = 0;
    for (; msSince(start) < limitMs; ++n) {
      if (service.exchange(request).empty()) ++f.failures;
    }
    std::printf("%d %s requests in %d s: %.3f ms each\n", n, gProfile.c_str(), gProfileSeconds, msSince(start) / n);
    return true;
  }
  for (int r = 0; r < repetitions; ++r) {
    timed(setRequest(document), "OK - Download time: ", f.setMs, f.setWorstMs, setFrames);
    timed(getRequest(0), "</gateway>", f.getMs, f.getWorstMs, getFrames);
  }
  f.setTrips = setFrames.size();
  f.getTrips = getFrames.size();
  std::vector<sim::CSimRequestRecord> peekFrames;
  double peekWorst = 0;
  for (int r = 0; r < repetitions; ++r) timed(peekRequest(0), "</gateway>", f.peekMs, peekWorst, peekFrames);
  f.peekTrips = peekFrames.size();
  f.parseMs = parseMs(document, std::max(repetitions, 20));
  if (f.parseMs < 0) ++f.failures;
  f.reportMs = reportMs(server.port(), std::max(repetitions, 20));
  if (f.reportMs < 0) ++f.failures;
  for (int r = 0; r < repetitions; ++r) {
    const double ping = pingPongMs(200);
    const double connection = connectionMs(200);
    if (ping > 0 && connection > 0) {
      f.pingPongMs = std::min(f.pingPongMs, ping);
      f.connectionMs = std::min(f.connectionMs, connection);
    } else {
      ++f.failures;
    }
    const double set = bareReplayMs(server.port(), setFrames);
    const double get = bareReplayMs(server.port(), getFrames);
    if (set > 0) f.floorSetMs = std::min(f.floorSetMs, set);
    if (get > 0) f.floorGetMs = std::min(f.floorGetMs, get);
    const double apartSet = bareReplayApartMs(server.port(), setFrames);
    const double apartGet = bareReplayApartMs(server.port(), getFrames);
    if (apartSet > 0) f.apartSetMs = std::min(f.apartSetMs, apartSet);
    if (apartGet > 0) f.apartGetMs = std::min(f.apartGetMs, apartGet);
  }

  // A document of 1 MB: the same set, padded with a comment before the root.
  std::string big = document;
  const auto root = big.find("<gateway ");
  big.insert(root, "<!--" + std::string(1 << 20, ' ') + "-->\n");
  f.bigBytes = big.size();
  double ignored = 0;
  std::vector<sim::CSimRequestRecord> bigFrames;
  for (int r = 0; r < repetitions; ++r) {
    timed(setRequest(document), "OK - Download time: ", f.smallSetMs, ignored, bigFrames);
    timed(setRequest(big), "OK - Download time: ", f.bigSetMs, ignored, bigFrames);
  }

  // 50 gets at once, one per gateway, beside one, with gateways that answer in 2 ms.
  sim::CSimFaults faults;
  faults.delayMs = 2;
  for (sim::CSimGateway* g : server.gateways()) g->setFaults(faults);
  for (int r = 0; r < repetitions; ++r) {
    const auto start = Clock::now();
    if (service.exchange(getRequest(0)).find("</gateway>") == std::string::npos) ++f.failures;
    f.oneMs = std::min(f.oneMs, msSince(start));
    const double all = concurrentMs(
        kGateways, [&](int i) { return service.exchange(getRequest(i)).find("</gateway>") != std::string::npos; });
    if (all > 0) {
      f.fiftyMs = std::min(f.fiftyMs, all);
    } else {
      ++f.failures;
    }
  }
  return true;
}

void print(const char* where, const Figures& f) {
  const double setTrip = f.setMs / static_cast<double>(f.setTrips);
  const double getTrip = f.getMs / static_cast<double>(f.getTrips);
  std::printf("%s:\n", where);
  std::printf("  set of a configuration at the default limits through the socket: %.1f ms (worst %.1f ms), "
              "%zu cEMI round trips, %.3f ms each\n",
              f.setMs, f.setWorstMs, f.setTrips, setTrip);
  std::printf("  get of that configuration through the socket:                   %.1f ms (worst %.1f ms), "
              "%zu cEMI round trips, %.3f ms each\n",
              f.getMs, f.getWorstMs, f.getTrips, getTrip);
  std::printf("  bare floor, the same frames replayed through the server: set %.3f ms, get %.3f ms per round trip\n",
              f.floorSetMs, f.floorGetMs);
  std::printf("  per round trip / floor: set %.2f, get %.2f (target at most 1.50)\n", setTrip / f.floorSetMs,
              getTrip / f.floorGetMs);
  std::printf("  bare floor from a program of its own (round trips between processes, as the service's): "
              "set %.3f ms, get %.3f ms per round trip\n",
              f.apartSetMs, f.apartGetMs);
  std::printf("  per round trip / that floor: set %.2f, get %.2f\n", setTrip / f.apartSetMs, getTrip / f.apartGetMs);
  const double floorMs = std::min(f.floorSetMs, f.apartSetMs);
  const double fixedMs = f.peekMs - static_cast<double>(f.peekTrips) * floorMs;
  std::printf("  the set beyond its round trips at the floor: %.2f ms; of that, the parse of its document alone "
              "%.2f ms and an operation's fixed cost %.2f ms (a peek, %.2f ms for %zu round trips)\n",
              f.setMs - static_cast<double>(f.setTrips) * floorMs, f.parseMs, fixedMs, f.peekMs, f.peekTrips);
  std::printf("  the get beyond its round trips at the floor: %.2f ms; of that, the writing of its report alone "
              "%.2f ms and an operation's fixed cost %.2f ms\n",
              f.getMs - static_cast<double>(f.getTrips) * std::min(f.floorGetMs, f.apartGetMs), f.reportMs, fixedMs);
  // Every request opens two TCP connections by design: its client's, and the
  // operation's own connection to the Zent server.
  const double connectionExtraMs = f.connectionMs - f.pingPongMs;
  const double setFloorMs = static_cast<double>(f.setTrips) * f.floorSetMs;
  const double getFloorMs = static_cast<double>(f.getTrips) * f.floorGetMs;
  std::printf("  a loopback TCP connection opened, used for one exchange and closed: %.3f ms, %.3f ms more than the "
              "exchange on an open one; with the two of every request, per round trip / floor can be no lower than: "
              "get %.2f, set %.2f (%.2f with its parse)\n",
              f.connectionMs, connectionExtraMs, (getFloorMs + 2 * connectionExtraMs) / getFloorMs,
              (setFloorMs + 2 * connectionExtraMs) / setFloorMs,
              (setFloorMs + 2 * connectionExtraMs + f.parseMs) / setFloorMs);
  std::printf("  50 gets at once to 50 gateways answering in 2 ms: %.1f ms, %.2f times one get (%.1f ms) "
              "(target at most 2.00)\n",
              f.fiftyMs, f.fiftyMs / f.oneMs, f.oneMs);
  const double transferMs = f.bigSetMs - f.smallSetMs;
  std::printf("  set with a document of %.2f MB: %.1f ms, %.1f ms more than the plain set (%.0f MB/s)\n",
              static_cast<double>(f.bigBytes) / (1 << 20), f.bigSetMs, transferMs,
              transferMs > 0 ? static_cast<double>(f.bigBytes) / (1 << 20) / (transferMs / 1000) : 0.0);
  if (f.failures > 0) std::printf("  %d OPERATIONS FAILED\n", f.failures);
}

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  if (argc == 3 && std::string(argv[1]) == "--bare-replay")
    return bareReplayMain(static_cast<std::uint16_t>(std::atoi(argv[2])));
  std::signal(SIGPIPE, SIG_IGN);
  if (argc == 4 && std::string(argv[1]) == "--profile") {
    gProfile = argv[2];
    gProfileSeconds = std::max(1, std::atoi(argv[3]));
    Figures f;
    if (gProfile != "set" && gProfile != "get" && gProfile != "peek") return 2;
    return pinToOneCpu() >= 0 && measure(1, f) && f.failures == 0 ? 0 : 1;
  }
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  Figures pinned, free;
  const int cpu = pinToOneCpu();
  if (cpu < 0 || !measure(repetitions, pinned)) return 1;
  if (!unpin() || !measure(repetitions, free)) return 1;
  char where[96];
  std::snprintf(where, sizeof where, "service, simulated server and clients on CPU %d", cpu);
  print(where, pinned);
  print("free on all CPUs", free);
  std::printf("(best of %d runs each)\n", repetitions);
  return pinned.failures + free.failures > 0 ? 1 : 0;
}
