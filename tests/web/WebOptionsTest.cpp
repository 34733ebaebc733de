// qvweb's command line: defaults, several sites, and the refusals.
#include <gtest/gtest.h>

#include "CWebOptions.h"

using cemi::WebOptions;

namespace {

std::string parse(const std::vector<std::string>& args, WebOptions* out, const char* state = nullptr,
                  const char* xdg = nullptr, const char* home = "/home/op") {
  return cemi::parseWebOptions(args, state, xdg, home, out);
}

}  // namespace

TEST(CWebOptions, DefaultsServeLoopbackForTheLocalService) {
  WebOptions o;
  ASSERT_EQ(parse({}, &o), "");
  EXPECT_EQ(o.settings.listenHost, "127.0.0.1");
  EXPECT_EQ(o.settings.listenPort, 8080);
  ASSERT_EQ(o.settings.sites.size(), 1u);
  EXPECT_EQ(o.settings.sites[0].name, "default");
  EXPECT_EQ(o.settings.sites[0].endpoint.host, "127.0.0.1");
  EXPECT_EQ(o.settings.sites[0].endpoint.port, 3012);
  EXPECT_EQ(o.settings.dataDir, "/home/op/.local/share/qvweb");
  ASSERT_FALSE(o.settings.allowed.empty());
  EXPECT_TRUE(o.settings.allowed[0].contains(0x7F000001u)) << "loopback is allowed by default";
}

TEST(CWebOptions, DataFolderComesFromTheUnitThenXdgThenHome) {
  EXPECT_EQ(cemi::defaultDataDirectory("/var/lib/qvweb", "/x", "/h"), "/var/lib/qvweb");
  EXPECT_EQ(cemi::defaultDataDirectory("/var/lib/qvweb:/var/lib/other", nullptr, nullptr), "/var/lib/qvweb");
  EXPECT_EQ(cemi::defaultDataDirectory(nullptr, "/x", "/h"), "/x/qvweb");
  EXPECT_EQ(cemi::defaultDataDirectory("", "relative", "/h"), "/h/.local/share/qvweb");
  EXPECT_EQ(cemi::defaultDataDirectory(nullptr, nullptr, nullptr), "");
  WebOptions o;
  EXPECT_EQ(parse({}, &o, nullptr, nullptr, nullptr), "no folder for the versions: give --data DIR");
}

TEST(CWebOptions, SeveralNamedSitesAndAnAllowList) {
  WebOptions o;
  ASSERT_EQ(parse({"--listen", "0.0.0.0:9000", "--service", "north=10.0.0.5:3012", "--service=south=[::1]:4012",
                   "--data", "/srv/qvweb", "--allow", "192.168.1.0/24, 10.0.0.7"},
                  &o),
            "");
  EXPECT_EQ(o.settings.listenHost, "0.0.0.0");
  EXPECT_EQ(o.settings.listenPort, 9000);
  ASSERT_EQ(o.settings.sites.size(), 2u);
  EXPECT_EQ(o.settings.sites[1].name, "south");
  EXPECT_EQ(o.settings.sites[1].endpoint.host, "::1");
  EXPECT_EQ(o.settings.sites[1].endpoint.port, 4012);
  EXPECT_EQ(o.settings.dataDir, "/srv/qvweb");
  ASSERT_EQ(o.settings.allowed.size(), 2u);
  EXPECT_TRUE(o.settings.allowed[0].contains(0xC0A80117u));
  EXPECT_FALSE(o.settings.allowed[0].contains(0x7F000001u)) << "a given list replaces the default";
}

TEST(CWebOptions, RefusesWhatItCannotUse) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--listen", "127.0.0.1"}, "--listen '127.0.0.1' is not HOST:PORT"},
      {{"--listen", "127.0.0.1:70000"}, "is not HOST:PORT"},
      {{"--service", "10.0.0.5:0"}, "is not [NAME=]HOST:PORT"},
      {{"--service", "../x=10.0.0.5:3012"}, "--service name '../x'"},
      {{"--service", "10.0.0.5:3012", "--service", "10.0.0.6:3012"}, "give each a name"},
      {{"--service", "a=10.0.0.5:3012", "--service", "a=10.0.0.6:3012"}, "two services are named 'a'"},
      {{"--allow", "192.168.1.0/33"}, "--allow: '192.168.1.0/33'"},
      {{"--data"}, "option '--data' needs a value"},
      {{"--verbose"}, "unknown argument '--verbose'"},
  };
  for (const auto& [args, words] : cases) {
    WebOptions o;
    const std::string problem = parse(args, &o);
    EXPECT_NE(problem.find(words), std::string::npos) << args[0] << ": " << problem;
  }
}
