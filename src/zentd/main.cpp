// zentd: a Zent server that reaches KNXnet/IP gateways over UDP.
//
//   zentd [--listen HOST:PORT] [--allow NET/BITS,...] [--search-time T]
//         [--search-unicast IP[:PORT],...] [--interface NAME] [--nat]
//         [--only-loopback] [-v]
//   zentd -install [OPTIONS...] | -uninstall

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "CEMILog.h"
#include "CEMISystemd.h"
#include "CKnxipBackend.h"
#include "CZentServer.h"
#include "ZentdInstall.h"
#include "ZentdOptions.h"

namespace {

std::string executablePath(const char* argv0) {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
  return argv0 != nullptr ? argv0 : "";
}

}  // namespace

int main(int argc, char** argv) {
  zentd::ZentdCommand command;
  std::string error;
  if (!zentd::parseCommand(std::vector<std::string>(argv + 1, argv + argc), command, error)) {
    std::cerr << "zentd: " << error << "\n" << zentd::kUsage;
    return 2;
  }
  switch (command.mode) {
    case zentd::ZentdCommand::Mode::Help:
      std::cout << zentd::kUsage;
      return 0;
    case zentd::ZentdCommand::Mode::Install:
    case zentd::ZentdCommand::Mode::Uninstall: {
      std::string message;
      const int rc = command.mode == zentd::ZentdCommand::Mode::Install
                         ? zentd::installUnit(executablePath(argv[0]), command.installArguments, message)
                         : zentd::uninstallUnit(message);
      (rc == 0 ? std::cout : std::cerr) << "zentd: " << message << std::endl;
      return rc == 0 ? 0 : 1;
    }
    case zentd::ZentdCommand::Mode::Run:
      break;
  }
  if (command.server.host.empty()) command.server.host = zentd::firstHostAddress();

  cemi::CEMILog& log = cemi::CEMILog::instance();
  if (command.verbose) {
    log.setLevel(cemi::LOG_DEBUG);  // echoes every line to standard error
  } else {
    log.setLevel(cemi::LOG_NOTICE);
    log.setSink([](int, const std::string& line) { std::cerr << line << std::endl; });
  }

  // Every thread inherits the blocked signals; the main thread waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  zentd::CKnxipBackend backend(command.knxip);
  zentserver::CZentServer server(command.server, backend);
  if (!server.start()) {
    std::cerr << "zentd: " << server.error() << "\n";
    return 1;
  }
  std::cout << "zentd listening on " << command.server.host << ":" << server.port() << ", search "
            << command.knxip.searchTime.count() << " ms"
            << (command.knxip.interface.empty() ? "" : " on " + command.knxip.interface)
            << (command.knxip.unicast.empty() ? "" : " and " + std::to_string(command.knxip.unicast.size()) + " unicast")
            << (command.knxip.nat ? ", NAT" : "") << (command.knxip.onlyLoopback ? ", only loopback" : "")
            << std::endl;
  cemi::notifySystemd("READY=1");

  int signal = 0;
  sigwait(&signals, &signal);
  std::cout << "zentd: stopping (" << strsignal(signal) << ")" << std::endl;
  server.stop();  // closes every gateway connection
  if (!command.verbose) log.setSink(nullptr);
  return 0;
}
