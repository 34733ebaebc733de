/// Resolution of the service settings from their three sources, in order of
/// precedence: start parameters, the INI file, built-in defaults. Each source
/// fills only settings that are still not set.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CDataFile.h"
#include "ServiceSettings.h"

namespace cemi {

constexpr int kDefaultWebPort = 3012;
constexpr int kDefaultServerPort = 3011;
constexpr std::size_t kMaxAddressParameter = 63;  // longer cemiip=/czentip= parameters are ignored
constexpr const char* kIniSection = "CONFIG";

/// One start parameter: "cemiip=host[:port]", "czentip=host[:port]" or
/// "log=N"; anything else is ignored.
void applyStartParameter(ServiceSettings& settings, std::string_view parameter);
/// Every argument after the first (the program path, which stands where the
/// service name would be).
void applyStartParameters(ServiceSettings& settings, int argc, const char* const* argv);

/// Whether the INI file's listening settings can still matter.
bool needsIniFile(const ServiceSettings& settings);
/// Keys OrvelWebPort, OrvelWebIP, OrvelServerPort, OrvelServerIP of section
/// "CONFIG", each only for a setting that is still not set.
void applyIniSettings(ServiceSettings& settings, const CDataFile& ini);
/// Key OrvelAllowedClients of section "CONFIG" when it is not empty; entries
/// that are not addresses or networks go to `rejected`.
void applyAllowedClients(ServiceSettings& settings, const CDataFile& ini, std::vector<std::string>* rejected);
/// Keys OrvelIdleTimeout (seconds, 0 = never) and OrvelMaxSessions (at least
/// 1) of section "CONFIG" when they are not empty. A value that is not such a
/// number leaves the default and goes to `rejected` as "key=value".
void applyFrontEndLimits(ServiceSettings& settings, const CDataFile& ini, std::vector<std::string>* rejected);

/// Fills what is still not set: listening port 3012, listening address from
/// `hostAddress` (called only when needed), Zent server address = the
/// listening address string (or "127.0.0.1" when there is none), port 3011.
void applyDefaults(ServiceSettings& settings, const std::function<std::optional<std::string>()>& hostAddress);

}  // namespace cemi
