/// qvweb's command line: where it listens, which services (sites) it
/// manages, where it keeps versions and which peers may use it.
#pragma once

#include <string>
#include <vector>

#include "CWebServer.h"

namespace cemi {

struct WebOptions {
  WebSettings settings;
  bool help = false;
  bool version = false;
};

/// Reads the arguments (without the program name) into `out`. Returns an
/// empty text, or what is wrong. `stateDirectory`, `xdgDataHome` and `home`
/// are the environment's values (null when unset), for the default data folder.
std::string parseWebOptions(const std::vector<std::string>& args, const char* stateDirectory, const char* xdgDataHome,
                            const char* home, WebOptions* out);

/// $STATE_DIRECTORY (set by systemd for the unit), else
/// $XDG_DATA_HOME/qvweb, else $HOME/.local/share/qvweb; empty when none is set.
std::string defaultDataDirectory(const char* stateDirectory, const char* xdgDataHome, const char* home);

/// HOST:PORT, [IPV6]:PORT; `port` may be 0 only when `allowZero`.
bool parseHostPort(const std::string& text, bool allowZero, std::string* host, int* port);

extern const char* const kWebHelp;

}  // namespace cemi
