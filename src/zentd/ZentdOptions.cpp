#include "ZentdOptions.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>

namespace zentd {

const char* const kUsage =
    "usage: zentd [--listen HOST:PORT] [--allow NET/BITS,...] [--search-time T]\n"
    "             [--search-unicast IP[:PORT],...] [--interface NAME] [--nat] [--heartbeat T]\n"
    "             [--only-loopback] [-v]\n"
    "       zentd -install [OPTIONS...]     write and enable the systemd unit zentd.service\n"
    "       zentd -uninstall                remove it\n"
    "  --listen HOST:PORT          where Zent clients connect (default: this host's first IPv4 address, port 3011)\n"
    "  --allow NET/BITS,...        clients that may connect (default: loopback and the attached networks)\n"
    "  --search-time T             how long a search collects answers: seconds (\"3\", \"0.5\") or \"250ms\" (default 3)\n"
    "  --search-unicast IP[:PORT],...  gateways behind routers, asked directly by every search (port 3671)\n"
    "  --interface NAME            send multicast searches on this interface only (default: every one)\n"
    "  --nat                       HPAI 0.0.0.0:0: gateways answer to the datagram's source (behind NAT)\n"
    "  --heartbeat T               how often an open gateway connection is checked, under 120 s (default 60)\n"
    "  --only-loopback             refuse every destination outside 127.0.0.0/8 (tests, demos)\n"
    "  -v                          log every KNXnet/IP and Zent frame to standard error\n";

namespace {

bool parseDuration(const std::string& text, std::chrono::milliseconds& out) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    const std::string unit = text.substr(used);
    double ms;
    if (unit.empty() || unit == "s") ms = value * 1000.0;
    else if (unit == "ms") ms = value;
    else return false;
    if (!(ms >= 0.0 && ms <= 600000.0)) return false;
    out = std::chrono::milliseconds(static_cast<long long>(ms));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string firstHostAddress() {
  std::string found = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    found = zentserver::ipText(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
    break;
  }
  freeifaddrs(list);
  return found;
}

bool parseCommand(const std::vector<std::string>& args, ZentdCommand& command, std::string& error) {
  command = ZentdCommand{};
  command.server.name = "zentd";
  command.server.host.clear();
  command.server.port = 3011;
  std::size_t i = 0;
  if (!args.empty() && (args[0] == "-install" || args[0] == "--install")) {
    command.mode = ZentdCommand::Mode::Install;
    command.installArguments.assign(args.begin() + 1, args.end());
    i = 1;  // the options are checked now, and run by the unit later
  } else if (!args.empty() && (args[0] == "-uninstall" || args[0] == "--uninstall")) {
    if (args.size() > 1) {
      error = "-uninstall takes no options";
      return false;
    }
    command.mode = ZentdCommand::Mode::Uninstall;
    return true;
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "-h" || arg == "--help") {
      command.mode = ZentdCommand::Mode::Help;
      return true;
    } else if (arg == "-v" || arg == "--verbose") {
      command.verbose = true;
    } else if (arg == "--nat") {
      command.knxip.nat = true;
    } else if (arg == "--only-loopback") {
      command.knxip.onlyLoopback = true;
    } else if (arg == "--listen" && value(v)) {
      const std::size_t colon = v.rfind(':');
      std::uint32_t address = 0;
      unsigned port = command.server.port;
      if (colon != std::string::npos) {
        const std::string p = v.substr(colon + 1);
        auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
        if (ec != std::errc() || ptr != p.data() + p.size() || port > 0xFFFF) {
          error = "bad port in --listen " + v;
          return false;
        }
      }
      std::string host = v.substr(0, colon);
      if (host == "localhost") host = "127.0.0.1";
      if (!zentserver::parseIp(host, address)) {
        error = "--listen needs IPv4-ADDRESS[:PORT], not " + v;
        return false;
      }
      command.server.host = host;
      command.server.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--allow" && value(v)) {
      std::vector<cemi::CEMINetwork> networks;
      std::string bad;
      if (!cemi::parseNetworks(v, networks, bad) || networks.empty()) {
        error = "--allow needs NET/BITS or addresses, comma-separated; not \"" + (bad.empty() ? v : bad) + "\"";
        return false;
      }
      command.server.allowed = std::move(networks);
    } else if (arg == "--search-time" && value(v)) {
      if (!parseDuration(v, command.knxip.searchTime)) {
        error = "bad --search-time " + v + " (seconds, or milliseconds with \"ms\")";
        return false;
      }
    } else if (arg == "--heartbeat" && value(v)) {
      // A gateway drops a connection after 120 s without a check.
      std::chrono::milliseconds every{};
      if (!parseDuration(v, every) || every < std::chrono::milliseconds(100) || every >= std::chrono::seconds(120)) {
        error = "bad --heartbeat " + v + " (from 100ms to under 120 seconds)";
        return false;
      }
      command.knxip.heartbeatInterval = every;
    } else if (arg == "--search-unicast" && value(v)) {
      std::string bad;
      if (!parseEndpoints(v, command.knxip.unicast, bad)) {
        error = "--search-unicast needs IP[:PORT], comma-separated; not \"" + bad + "\"";
        return false;
      }
    } else if (arg == "--interface" && value(v)) {
      if (v.empty() || v.size() >= IFNAMSIZ) {
        error = "bad --interface name";
        return false;
      }
      command.knxip.interface = v;
    } else {
      error = "unknown or incomplete argument " + arg;
      return false;
    }
  }
  if (!command.server.allowed) command.server.allowed = cemi::attachedNetworks();
  command.knxip.logFrames = command.server.logFrames = command.verbose;
  return true;
}

}  // namespace zentd
