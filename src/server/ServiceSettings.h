/// The process settings: where the service listens, where the Zent server is,
/// the log threshold and which clients may connect. Written once by the
/// service main function before the listening socket exists, read-only after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CEMINetwork.h"

namespace cemi {

struct ServiceSettings {
  std::optional<std::string> webIP;  // listening address; absent until a source gives one
  int webPort = 0;                   // listening port; 0 = not set
  std::string serverIP;              // Zent server address; empty = not set
  int serverPort = 0;                // Zent server port; 0 = not set
  int logLevel = 2;                  // log threshold, 1..8
  /// Clients that may connect; absent: loopback and the networks the host's
  /// interfaces are attached to.
  std::optional<std::vector<CEMINetwork>> allowedClients;
  /// Longest wait for a client's next byte, or for room to write to it, in
  /// seconds; 0 = never time out.
  int idleTimeout = 30;
  /// Most request sessions at once; further connections wait in the backlog.
  int maxSessions = 256;
};

/// Whether `peer` (host byte order) may connect under `settings`.
bool isAllowedClient(std::uint32_t peer, const ServiceSettings& settings);

}  // namespace cemi
