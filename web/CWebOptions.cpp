#include "CWebOptions.h"

#include <algorithm>
#include <charconv>

namespace cemi {

const char* const kWebHelp =
    "Usage: qvweb [--listen HOST:PORT] [--service [NAME=]HOST:PORT]... [--data DIR] [--allow LIST]\n"
    "\n"
    "The web front end of the KNX gateway configuration service: one page to find\n"
    "gateways, read, edit, compare and write their configurations, and keep every\n"
    "version. Runs in the foreground until SIGTERM or SIGINT.\n"
    "\n"
    "  --listen HOST:PORT   where the page is served (default 127.0.0.1:8080;\n"
    "                       port 0 takes any free port)\n"
    "  --service [NAME=]HOST:PORT\n"
    "                       a service (qveibnetipd) to manage (default\n"
    "                       127.0.0.1:3012); give it several times, each with a\n"
    "                       NAME, to manage several sites from one page\n"
    "  --data DIR           where versions are kept (default $STATE_DIRECTORY,\n"
    "                       else $XDG_DATA_HOME/qvweb, else ~/.local/share/qvweb)\n"
    "  --allow LIST         peers that may use the page: addresses and CIDR\n"
    "                       networks, comma-separated (default: loopback and the\n"
    "                       networks this host is attached to)\n"
    "  -h, --help           this text\n"
    "  --version            the version\n";

bool parseHostPort(const std::string& text, bool allowZero, std::string* host, int* port) {
  std::string h, p;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  if (h.empty() || p.empty() || p.size() > 5) return false;
  int value = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
  if (ec != std::errc() || end != p.data() + p.size() || value > 65535 || value < (allowZero ? 0 : 1)) return false;
  *host = h;
  *port = value;
  return true;
}

std::string defaultDataDirectory(const char* stateDirectory, const char* xdgDataHome, const char* home) {
  auto set = [](const char* v) { return v != nullptr && v[0] != '\0'; };
  if (set(stateDirectory)) {
    // systemd may list several folders separated by ':'; the first is ours.
    std::string first = stateDirectory;
    return first.substr(0, first.find(':'));
  }
  if (set(xdgDataHome) && xdgDataHome[0] == '/') return std::string(xdgDataHome) + "/qvweb";
  if (set(home)) return std::string(home) + "/.local/share/qvweb";
  return {};
}

std::string parseWebOptions(const std::vector<std::string>& args, const char* stateDirectory, const char* xdgDataHome,
                            const char* home, WebOptions* out) {
  WebSettings& s = out->settings;
  bool allowGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "-h" || name == "--help") {
      out->help = true;
      continue;
    }
    if (name == "--version") {
      out->version = true;
      continue;
    }
    std::string value;
    if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (name == "--listen" || name == "--service" || name == "--data" || name == "--allow") {
      if (i + 1 >= args.size()) return "option '" + name + "' needs a value";
      value = args[++i];
    } else {
      return "unknown argument '" + name + "'";
    }
    if (name == "--listen") {
      if (!parseHostPort(value, true, &s.listenHost, &s.listenPort)) {
        return "--listen '" + value + "' is not HOST:PORT with a port from 0 to 65535";
      }
    } else if (name == "--service") {
      WebSite site;
      std::string endpoint = value;
      if (const std::size_t eq = value.find('='); eq != std::string::npos) {
        site.name = value.substr(0, eq);
        endpoint = value.substr(eq + 1);
        if (!isSiteName(site.name)) {
          return "--service name '" + site.name + "' is not 1 to 32 letters, digits, '-' or '_'";
        }
      }
      int port = 0;
      if (!parseHostPort(endpoint, false, &site.endpoint.host, &port)) {
        return "--service '" + value + "' is not [NAME=]HOST:PORT with a port from 1 to 65535";
      }
      site.endpoint.port = static_cast<std::uint16_t>(port);
      s.sites.push_back(site);
    } else if (name == "--data") {
      if (value.empty()) return "--data needs a folder";
      s.dataDir = value;
    } else if (name == "--allow") {
      std::vector<std::string> rejected;
      s.allowed = parseAllowedClients(value, &rejected);
      if (!rejected.empty()) return "--allow: '" + rejected.front() + "' is no address or CIDR network";
      if (s.allowed.empty()) return "--allow lists no address";
      allowGiven = true;
    } else {
      return "unknown option '" + name + "'";
    }
  }
  if (out->help || out->version) return {};
  if (s.sites.empty()) s.sites.push_back({"default", {}});
  if (s.sites.size() > 1) {
    for (WebSite& site : s.sites) {
      if (site.name.empty()) return "with several --service options, give each a name: --service NAME=HOST:PORT";
    }
  }
  for (WebSite& site : s.sites) {
    if (site.name.empty()) site.name = "default";
  }
  for (std::size_t i = 0; i < s.sites.size(); ++i) {
    for (std::size_t j = i + 1; j < s.sites.size(); ++j) {
      if (s.sites[i].name == s.sites[j].name) return "two services are named '" + s.sites[i].name + "'";
    }
  }
  if (s.dataDir.empty()) s.dataDir = defaultDataDirectory(stateDirectory, xdgDataHome, home);
  if (s.dataDir.empty()) return "no folder for the versions: give --data DIR";
  if (!allowGiven) s.allowed = attachedNetworks();
  return {};
}

}  // namespace cemi
