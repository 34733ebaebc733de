/// Installation of the service as a systemd unit: the unit file
/// "<service name>.service" in the unit directory and its
/// "multi-user.target.wants" link for automatic start.
/// Functions return 0 on success and -1 on failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cemi {

/// The unit text; empty when a text cannot be written safely into the unit
/// (control characters in the display name or the path).
std::string unitText(std::string_view displayName, std::string_view executablePath);

/// 0 with `installed` set, or -1 when the unit directory cannot be examined.
int isServiceInstalled(const std::string& serviceName, bool& installed);
/// Writes the unit for `executablePath` and enables it. An existing unit counts
/// as installed already (0). -1 when anything cannot be written; nothing is
/// left behind then.
int installService(const std::string& serviceName, const std::string& displayName, const std::string& executablePath);
/// Removes the unit and its link; -1 when there is no unit or it cannot be removed.
int uninstallService(const std::string& serviceName);

/// The absolute path of the running executable: `argv0` made absolute when it
/// holds a '/', otherwise /proc/self/exe.
std::optional<std::string> executablePath(const char* argv0);

/// What `-install [display name]` / `-uninstall` print and do; returns the
/// process exit code.
int runInstall(const char* argv0, const char* displayName);
int runUninstall();

}  // namespace cemi
