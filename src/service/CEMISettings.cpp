#include "CEMISettings.h"

#include "CEMIScan.h"

namespace cemi {
namespace {

/// Splits "host[:port]" (the text after the prefix). `port` gets the text
/// after the first colon when there is one.
void splitHostPort(std::string_view text, std::string_view& host, std::optional<std::string_view>& port) {
  const auto colon = text.find(':');
  host = text.substr(0, colon);
  if (colon != std::string_view::npos) port = text.substr(colon + 1);
}

/// The port a number names; 0 ("not set") for anything else, a missing number included.
int portOrZero(std::optional<std::int64_t> value) {
  return value && isValidPort(*value) ? static_cast<int>(*value) : 0;
}

}  // namespace

void applyStartParameter(ServiceSettings& settings, std::string_view parameter) {
  constexpr std::string_view web = "cemiip=";
  constexpr std::string_view server = "czentip=";
  constexpr std::string_view log = "log=";
  if (parameter.starts_with(web)) {
    if (parameter.size() > kMaxAddressParameter) return;
    std::string_view host;
    std::optional<std::string_view> port;
    splitHostPort(parameter.substr(web.size()), host, port);
    if (!host.empty()) settings.webIP = std::string(host);
    if (const int number = port ? portOrZero(scanDecimal(*port)) : 0; number != 0) settings.webPort = number;
  } else if (parameter.starts_with(server)) {
    if (parameter.size() > kMaxAddressParameter) return;
    std::string_view host;
    std::optional<std::string_view> port;
    splitHostPort(parameter.substr(server.size()), host, port);
    settings.serverIP = std::string(host);
    if (port) settings.serverPort = portOrZero(scanDecimal(*port));
  } else if (parameter.starts_with(log)) {
    const auto value = scanDecimal(parameter.substr(log.size()));
    if (value && *value > 0) settings.logLevel = static_cast<int>(clampTo(*value, 1, 8));
  }
}

void applyStartParameters(ServiceSettings& settings, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr) applyStartParameter(settings, argv[i]);
}

bool needsIniFile(const ServiceSettings& settings) { return settings.webPort == 0 || !settings.webIP; }

void applyIniSettings(ServiceSettings& settings, const CDataFile& ini) {
  if (settings.webPort == 0) settings.webPort = portOrZero(ini.getInt("OrvelWebPort", kIniSection, 0));
  if (!settings.webIP) {
    std::string value = ini.getString("OrvelWebIP", kIniSection, "");
    if (!value.empty()) settings.webIP = std::move(value);
  }
  if (settings.serverPort == 0)
    settings.serverPort = portOrZero(ini.getInt("OrvelServerPort", kIniSection, kDefaultServerPort));
  if (settings.serverIP.empty()) settings.serverIP = ini.getString("OrvelServerIP", kIniSection, "");
}

void applyAllowedClients(ServiceSettings& settings, const CDataFile& ini, std::vector<std::string>* rejected) {
  const std::string value = ini.getString("OrvelAllowedClients", kIniSection, "");
  if (!value.empty()) settings.allowedClients = parseAllowedClients(value, rejected);
}

void applyFrontEndLimits(ServiceSettings& settings, const CDataFile& ini, std::vector<std::string>* rejected) {
  constexpr std::int64_t kMostSeconds = 24 * 3600;
  constexpr std::int64_t kMostSessions = 65536;
  struct Key {
    const char* name;
    int& value;
    std::int64_t least, most;
  };
  const Key keys[] = {{"OrvelIdleTimeout", settings.idleTimeout, 0, kMostSeconds},
                      {"OrvelMaxSessions", settings.maxSessions, 1, kMostSessions}};
  for (const Key& key : keys) {
    const std::string text(trim(ini.getValue(key.name, kIniSection)));
    if (text.empty()) continue;
    const bool digits = text.find_first_not_of("0123456789") == std::string::npos;
    const auto number = digits ? scanDecimal(text) : std::nullopt;
    if (number && *number >= key.least && *number <= key.most) {
      key.value = static_cast<int>(*number);
    } else if (rejected != nullptr) {
      rejected->push_back(std::string(key.name) + "=" + text);
    }
  }
}

void applyDefaults(ServiceSettings& settings, const std::function<std::optional<std::string>()>& hostAddress) {
  if (settings.webPort == 0) settings.webPort = kDefaultWebPort;
  if (!settings.webIP && hostAddress) settings.webIP = hostAddress();
  if (settings.serverIP.empty()) settings.serverIP = settings.webIP ? *settings.webIP : std::string("127.0.0.1");
  if (settings.serverPort == 0) settings.serverPort = kDefaultServerPort;
}

}  // namespace cemi
