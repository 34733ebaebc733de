#include "CEMISettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CEMIEventLog.h"
#include "CEMIService.h"

namespace cemi {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> parameters;
  std::optional<std::string> ini;  // INI file text; absent: no file
  std::optional<std::string> hostAddress;
  // Expected:
  std::optional<std::string> webIP;
  int webPort;
  std::string serverIP;
  int serverPort;
  int logLevel;
  bool iniRead;
};

class Settings : public ::testing::TestWithParam<Case> {};

/// The order of the service main function: start parameters, the INI file
/// when the listening settings are not complete, then the defaults.
ServiceSettings resolve(const Case& c, bool& iniRead) {
  char pattern[] = "/tmp/qv-settings-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string path = dir + "/Orvel.ini";
  if (c.ini) std::ofstream(path) << *c.ini;

  std::vector<const char*> argv{"/opt/qv/qveibnetipd"};
  for (const auto& p : c.parameters) argv.push_back(p.c_str());
  ServiceSettings settings;
  applyStartParameters(settings, static_cast<int>(argv.size()), argv.data());
  iniRead = needsIniFile(settings);
  if (iniRead) {
    const CDataFile ini(path);
    if (ini.isLoaded()) applyIniSettings(settings, ini);
  }
  int lookups = 0;
  applyDefaults(settings, [&] {
    ++lookups;
    return c.hostAddress;
  });
  EXPECT_LE(lookups, 1);
  std::system(("rm -rf '" + dir + "'").c_str());
  return settings;
}

TEST_P(Settings, Resolve) {
  const Case& c = GetParam();
  bool iniRead = false;
  const ServiceSettings s = resolve(c, iniRead);
  EXPECT_EQ(s.webIP, c.webIP);
  EXPECT_EQ(s.webPort, c.webPort);
  EXPECT_EQ(s.serverIP, c.serverIP);
  EXPECT_EQ(s.serverPort, c.serverPort);
  EXPECT_EQ(s.logLevel, c.logLevel);
  EXPECT_EQ(iniRead, c.iniRead);
}

const std::string kFullIni =
    "[CONFIG]\nOrvelWebIP=10.9.9.9\nOrvelWebPort=5000\nOrvelServerIP=10.8.8.8\nOrvelServerPort=5001\n";
const std::string kHost52(52, 'h');
const std::string kLong64 = "cemiip=" + kHost52 + ":4000";               // 64 characters
const std::string kLong63 = "cemiip=" + kHost52.substr(1) + ":4000";     // 63 characters

INSTANTIATE_TEST_SUITE_P(
    StartParametersIniDefaults, Settings,
    ::testing::Values(
        Case{"ParametersCompleteSkipIni", {"cemiip=10.1.1.1:4000", "czentip=10.2.2.2"}, kFullIni, "192.0.2.7",
             "10.1.1.1", 4000, "10.2.2.2", 3011, 2, false},
        Case{"HostWithoutPortReadsIni", {"cemiip=10.1.1.1"}, kFullIni, "192.0.2.7",
             "10.1.1.1", 5000, "10.8.8.8", 5001, 2, true},
        Case{"HostWithoutPortNoIniKey", {"cemiip=10.1.1.1"}, "[CONFIG]\n", "192.0.2.7",
             "10.1.1.1", 3012, "10.1.1.1", 3011, 2, true},
        Case{"ServerColonWithoutPortFallsBack", {"czentip=10.2.2.2:"}, kFullIni, std::nullopt,
             "10.9.9.9", 5000, "10.2.2.2", 5001, 2, true},
        Case{"ServerPortGiven", {"czentip=10.2.2.2:6000"}, kFullIni, std::nullopt,
             "10.9.9.9", 5000, "10.2.2.2", 6000, 2, true},
        Case{"NoIniNoParameters", {}, std::nullopt, "192.0.2.7",
             "192.0.2.7", 3012, "192.0.2.7", 3011, 2, true},
        Case{"NoHostAddressAnywhere", {}, std::nullopt, std::nullopt,
             std::nullopt, 3012, "127.0.0.1", 3011, 2, true},
        Case{"IniPortZeroCountsAsMissing", {}, "[config]\nOrvelWebPort=0\nOrvelServerPort=70000\n", "192.0.2.7",
             "192.0.2.7", 3012, "192.0.2.7", 3011, 2, true},
        Case{"ParameterOf64CharactersIgnored", {kLong64}, kFullIni, std::nullopt,
             "10.9.9.9", 5000, "10.8.8.8", 5001, 2, true},
        Case{"ParameterOf63CharactersUsed", {kLong63}, kFullIni, std::nullopt,
             kHost52.substr(1), 4000, kHost52.substr(1), 3011, 2, false},
        Case{"EmptyHostLeavesAddressAbsent", {"cemiip=:4000", "czentip=:4001"}, std::nullopt, std::nullopt,
             std::nullopt, 4000, "127.0.0.1", 4001, 2, true},
        Case{"PortsOutOfRangeAreNotSet", {"cemiip=10.1.1.1:70000", "czentip=10.2.2.2:-5"}, std::nullopt, std::nullopt,
             "10.1.1.1", 3012, "10.2.2.2", 3011, 2, true},
        Case{"PortBeyond64BitsIsNotSet", {"cemiip=10.1.1.1:99999999999999999999999", "czentip=h:0"}, "[CONFIG]\nOrvelWebPort=4500\n",
             std::nullopt, "10.1.1.1", 4500, "h", 3011, 2, true},
        Case{"PortWithTrailingTextReadsLeadingNumber", {"cemiip=10.1.1.1:4000abc"}, std::nullopt, std::nullopt,
             "10.1.1.1", 4000, "10.1.1.1", 3011, 2, false},
        Case{"OtherPrefixesIgnored", {"CEMIIP=10.1.1.1:4000", "xlog=8", "log"}, std::nullopt, std::nullopt,
             std::nullopt, 3012, "127.0.0.1", 3011, 2, true},
        Case{"LogZero", {"log=0"}, std::nullopt, std::nullopt, std::nullopt, 3012, "127.0.0.1", 3011, 2, true},
        Case{"LogNotANumber", {"log=abc"}, std::nullopt, std::nullopt, std::nullopt, 3012, "127.0.0.1", 3011, 2, true},
        Case{"LogSeven", {"log=7"}, std::nullopt, std::nullopt, std::nullopt, 3012, "127.0.0.1", 3011, 7, true},
        Case{"LogAboveEightIsEight", {"log=99999999999"}, std::nullopt, std::nullopt, std::nullopt, 3012, "127.0.0.1",
             3011, 8, true},
        Case{"LaterParameterWins", {"cemiip=10.1.1.1:4000", "cemiip=10.3.3.3"}, std::nullopt, std::nullopt,
             "10.3.3.3", 4000, "10.3.3.3", 3011, 2, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(AllowedClients, IniKeyReplacesTheDefault) {
  char pattern[] = "/tmp/qv-allowed-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string path = dir + "/Orvel.ini";
  std::ofstream(path) << "[CONFIG]\nOrvelAllowedClients = 10.0.0.0/8, bogus, 192.168.1.10\n[Other]\n";
  const CDataFile ini(path);
  ServiceSettings settings;
  std::vector<std::string> rejected;
  applyAllowedClients(settings, ini, &rejected);
  ASSERT_TRUE(settings.allowedClients.has_value());
  EXPECT_EQ(settings.allowedClients->size(), 2u);
  EXPECT_EQ(rejected, std::vector<std::string>{"bogus"});
  EXPECT_TRUE(isAllowedClient(0x0A010203u, settings));
  EXPECT_TRUE(isAllowedClient(0xC0A8010Au, settings));
  EXPECT_FALSE(isAllowedClient(0x7F000001u, settings));  // loopback only by default

  ServiceSettings untouched;
  std::ofstream(path) << "[CONFIG]\nOrvelAllowedClients=\n";
  applyAllowedClients(untouched, CDataFile(path), nullptr);
  EXPECT_FALSE(untouched.allowedClients.has_value());
  EXPECT_TRUE(isAllowedClient(0x7F000001u, untouched));
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(FrontEndLimits, IdleTimeOutAndSessionLimitFromTheIniFile) {
  struct Case {
    const char* lines;
    int idle, sessions;
    std::vector<std::string> rejected;
  };
  const Case cases[] = {
      {"", 30, 256, {}},
      {"OrvelIdleTimeout = 5\nOrvelMaxSessions = 12\n", 5, 12, {}},
      {"OrvelIdleTimeout=0\n", 0, 256, {}},  // 0: never time out
      {"OrvelIdleTimeout=abc\nOrvelMaxSessions=0\n", 30, 256, {"OrvelIdleTimeout=abc", "OrvelMaxSessions=0"}},
      {"OrvelIdleTimeout=-5\nOrvelMaxSessions=12x\n", 30, 256, {"OrvelIdleTimeout=-5", "OrvelMaxSessions=12x"}},
      {"OrvelIdleTimeout=99999999999\nOrvelMaxSessions=70000\n", 30, 256,
       {"OrvelIdleTimeout=99999999999", "OrvelMaxSessions=70000"}},
      {"OrvelIdleTimeout=\n", 30, 256, {}},  // empty: the default
  };
  char pattern[] = "/tmp/qv-limits-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string path = dir + "/Orvel.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::ofstream(path) << "[CONFIG]\n" << c.lines;
    ServiceSettings settings;
    std::vector<std::string> rejected;
    applyFrontEndLimits(settings, CDataFile(path), &rejected);
    EXPECT_EQ(settings.idleTimeout, c.idle);
    EXPECT_EQ(settings.maxSessions, c.sessions);
    EXPECT_EQ(rejected, c.rejected);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(EventLog, MessagesWithInsertions) {
  EXPECT_EQ(formatEvent(MSG_SERVICE_STARTED, {kDisplayName}), "The Quorvane EIBnet IP Service service has started.");
  EXPECT_EQ(formatEvent(MSG_SERVICE_STOPPED, {kServiceName}), "The QVEIBnetIPService service has stopped.");
  EXPECT_EQ(formatEvent(MSG_ERROR_GENERIC, {"IniFile /x/Orvel.ini not loaded. Using default values."}),
            "IniFile /x/Orvel.ini not loaded. Using default values.");
  EXPECT_EQ(formatEvent(MSG_FUNCTION_FAILED, {"bind", "busy"}),
            "The bind function failed for the following reason: busy.");
  EXPECT_EQ(formatEvent(MSG_FUNCTION_FAILED, {"bind"}), "The bind function failed for the following reason: .");
  EXPECT_EQ(formatEvent(MSG_ERROR_GENERIC, {"100% %1 stays"}), "100% %1 stays");  // insertions are not re-read
  EXPECT_EQ(formatEvent(0x12345678, {"x"}), "");
  EXPECT_NE(eventPriority(EVENT_ERROR), eventPriority(EVENT_INFORMATION));
}

TEST(Service, ExecutableDirectory) {
  EXPECT_EQ(executableDirectory("/opt/qv/qveibnetipd"), "/opt/qv");
  EXPECT_EQ(executableDirectory("./qveibnetipd"), ".");
  EXPECT_EQ(executableDirectory("/qveibnetipd"), "");  // the files are then "/cemi.log" and "/Orvel.ini"
  const std::string own = executableDirectory("service_tests");  // no '/': the running program's directory
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.front(), '/');
  EXPECT_EQ(::access((own + "/service_tests").c_str(), X_OK), 0) << own;
}

}  // namespace
}  // namespace cemi
