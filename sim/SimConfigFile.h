/// The simulator's configuration file (hand-written, INI-like) and its state
/// file (written by the simulator). Formats are described in sim/README.md.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "CSimGateway.h"
#include "CSimGatewayConfig.h"

namespace sim {

/// Reads gateways from a configuration text. On error returns false and sets
/// `error` to "<source>:<line>: <message>"; `out` is then unspecified.
[[nodiscard]] bool parseConfig(std::istream& in, const std::string& source,
                               std::vector<CSimGatewayConfig>& out, std::string& error);

/// parseConfig on a file; a file that cannot be opened is an error.
[[nodiscard]] bool loadConfigFile(const std::string& path, std::vector<CSimGatewayConfig>& out,
                                  std::string& error);

/// Writes the writable properties of every gateway to `path`: first into a
/// new file beside it, flushed to disk, then renamed over `path`, so a crash
/// leaves either the old or the new state. False (with `error`) on failure.
[[nodiscard]] bool saveState(const std::string& path, const std::vector<CSimGateway*>& gateways,
                             std::string& error);

/// Loads a state file into the gateways it names (by ip:port). A missing file
/// is not an error (first start). Entries that do not fit a gateway (unknown
/// gateway or property, wrong size) are skipped and counted in `skipped`.
[[nodiscard]] bool loadState(const std::string& path, const std::vector<CSimGateway*>& gateways,
                             std::string& error, std::size_t& skipped);

}  // namespace sim
