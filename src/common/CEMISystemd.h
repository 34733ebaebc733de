/// What the service and zentd both need of systemd: where units live, how a
/// word is written into a unit safely, asking systemd to reread its units,
/// and the state notices to the manager that started the process.
#pragma once

#include <string>
#include <string_view>

namespace cemi {

/// "/etc/systemd/system", or the directory named by QV_SYSTEMD_DIR.
std::string unitDirectory();

/// True when `text` holds a byte below 0x20 or DEL: such a text cannot be
/// written into a unit safely.
bool hasControlCharacters(std::string_view text);

/// A double-quoted word of a unit setting ('"' and '\' escaped, '%' doubled
/// so that it does not start a specifier).
std::string quotedUnitWord(std::string_view text);

/// Asks a running systemd to reread its units; only for the system's own
/// unit directory (QV_SYSTEMD_DIR unset) and only when systemd runs. The
/// outcome does not matter.
void reloadSystemd();

/// Sends `message` (e.g. "READY=1") to the socket named by NOTIFY_SOCKET,
/// when systemd started the process; nothing otherwise.
void notifySystemd(const char* message);

}  // namespace cemi
