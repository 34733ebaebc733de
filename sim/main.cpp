// zentsim: a simulated Zent server with virtual gateways.
//
//   zentsim [--listen host:port] [--config FILE] [--state FILE]
//           [--search-time T] [--knxip] [-v]

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "CEMILog.h"
#include "CSimKnxip.h"
#include "CSimServer.h"
#include "SimConfigFile.h"

namespace {

const char* const kUsage =
    "usage: zentsim [--listen host:port] [--config FILE] [--state FILE] [--search-time T] [--knxip] [-v]\n"
    "  --listen host:port  where to accept Zent clients (default 127.0.0.1:3011)\n"
    "  --config FILE       the gateways to simulate (default: one built-in gateway)\n"
    "  --state FILE        keep the gateways' properties in FILE across runs\n"
    "  --search-time T     how long a search runs: seconds (\"1\", \"0.5\") or \"250ms\" (default 1)\n"
    "  --knxip             also put every gateway on KNXnet/IP (UDP) at its own address\n"
    "  -v                  log every frame and every connection to standard error\n";

bool parsePort(const std::string& text, std::uint16_t& port) {
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

bool parseSearchTime(const std::string& text, std::chrono::milliseconds& out) {
  try {
    std::size_t used = 0;
    double value = std::stod(text, &used);
    std::string unit = text.substr(used);
    double ms;
    if (unit.empty() || unit == "s") ms = value * 1000.0;
    else if (unit == "ms") ms = value;
    else return false;
    if (!(ms >= 0.0 && ms <= 3600000.0)) return false;
    out = std::chrono::milliseconds(static_cast<long long>(ms));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  sim::CSimOptions options;
  options.port = 3011;
  bool verbose = false;
  bool knxipToo = false;
  std::string configFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "-v" || arg == "--verbose") {
      verbose = true;
    } else if (arg == "--knxip") {
      knxipToo = true;
    } else if (arg == "--listen" && value(v)) {
      std::size_t colon = v.rfind(':');
      if (colon == std::string::npos) {
        options.host = v;
      } else {
        options.host = v.substr(0, colon);
        if (!parsePort(v.substr(colon + 1), options.port)) {
          std::cerr << "zentsim: bad port in --listen " << v << "\n";
          return 2;
        }
      }
      if (options.host.empty() || options.host == "localhost") options.host = "127.0.0.1";
    } else if (arg == "--config" && value(v)) {
      configFile = v;
    } else if (arg == "--state" && value(v)) {
      options.stateFile = v;
    } else if (arg == "--search-time" && value(v)) {
      if (!parseSearchTime(v, options.searchTime)) {
        std::cerr << "zentsim: bad --search-time " << v << " (seconds, or milliseconds with \"ms\")\n";
        return 2;
      }
    } else {
      std::cerr << "zentsim: unknown or incomplete argument " << arg << "\n" << kUsage;
      return 2;
    }
  }

  cemi::CEMILog& log = cemi::CEMILog::instance();
  if (verbose) {
    log.setLevel(cemi::LOG_DEBUG);  // echoes every line to standard error
  } else {
    log.setLevel(cemi::LOG_NOTICE);
    log.setSink([](int, const std::string& line) { std::cerr << line << std::endl; });
  }
  options.logFrames = verbose;

  if (!configFile.empty()) {
    std::string error;
    if (!sim::loadConfigFile(configFile, options.gateways, error)) {
      std::cerr << "zentsim: " << error << "\n";
      return 2;
    }
  }

  // Every thread inherits the blocked signals; the main thread waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  sim::CSimServer server(std::move(options));
  if (!server.start()) {
    std::cerr << "zentsim: " << server.error() << "\n";
    return 1;
  }
  std::unique_ptr<sim::CSimKnxip> knxip;
  if (knxipToo) {
    sim::CSimKnxipOptions knxipOptions;
    knxipOptions.logFrames = verbose;
    knxip = std::make_unique<sim::CSimKnxip>(server.gateways(), knxipOptions, [&server] { server.saveStateIfChanged(); });
    if (!knxip->start()) {
      std::cerr << "zentsim: " << knxip->error() << "\n";
      server.stop();
      return 1;
    }
  }
  std::cout << server.startupLine();
  if (knxip) std::cout << "; KNXnet/IP: " << knxip->endpointsText();
  std::cout << std::endl;

  int signal = 0;
  sigwait(&signals, &signal);
  std::cout << "zentsim: stopping (" << strsignal(signal) << ")" << std::endl;
  if (knxip) knxip->stop();
  server.stop();
  if (!verbose) log.setSink(nullptr);
  return 0;
}
