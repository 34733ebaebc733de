/// The service process: entry point, the service main function with its
/// settings, log and accept loop, and the stop control (SIGTERM, SIGINT).
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "ServiceSettings.h"

namespace cemi {

// Service states as reported to the service manager.
enum ServiceState : int { SERVICE_STOPPED = 1, SERVICE_START_PENDING = 2, SERVICE_RUNNING = 4 };
// Control codes of the stop control.
constexpr int SERVICE_CONTROL_STOP = 1;
constexpr int SERVICE_CONTROL_SHUTDOWN = 5;

constexpr int kAcceptWaitMs = 15000;  // longest wait for a connection between state checks
constexpr int kStopGraceMs = 60000;   // longest wait for running requests after a stop
constexpr int kStopCutOffMs = 5000;   // then, longest wait for cut-off requests to answer and end

/// The directory of the program path `argv0` (up to its last '/'); without
/// any '/', the directory of /proc/self/exe.
std::string executableDirectory(const char* argv0);

/// The host's first IPv4 address from its own name, if any.
std::optional<std::string> localHostAddress();

/// Process entry: -install [display name], -uninstall, otherwise the service
/// in the foreground with the remaining arguments as start parameters.
int processEntry(int argc, char** argv);

}  // namespace cemi
