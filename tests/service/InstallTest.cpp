// Installation as a systemd unit, in a temporary unit directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "CEMIInstall.h"
#include "ServiceProcess.h"

namespace {

using namespace qvtest;
using cemi::executablePath;
using cemi::unitText;

/// Runs the built service with `arguments` from `dir` and returns its console output.
std::string runService(const TempDir& dir, const std::vector<std::string>& arguments, const std::string& unitDir) {
  ServiceProcess service(dir);
  std::remove(dir.file("console.txt").c_str());
  EXPECT_TRUE(service.start(arguments, {"QV_SYSTEMD_DIR=" + unitDir}));
  const int status = service.waitExit(milliseconds(10000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return service.console();
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

TEST(Install, InstallAndUninstallTwiceEach) {
  TempDir dir;
  const std::string units = dir.file("units");
  ASSERT_EQ(::mkdir(units.c_str(), 0755), 0);
  const std::string unit = units + "/QVEIBnetIPService.service";
  const std::string link = units + "/multi-user.target.wants/QVEIBnetIPService.service";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(runService(dir, {"-install"}, units),
              "\nService 'Quorvane EIBnet IP Service' installation successful done.");
    ASSERT_TRUE(exists(unit));
    ASSERT_TRUE(exists(link));
    char target[4096] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), unit);
    const std::string text = readFile(unit);
    EXPECT_NE(text.find("Description=Quorvane EIBnet IP Service\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExecStart=\"" + dir.file("qveibnetipd") + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WorkingDirectory=" + dir.path() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ReadWritePaths=\"" + dir.path() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos);

    // A second installation changes nothing, even with another display name.
    EXPECT_EQ(runService(dir, {"-install", "Other Name"}, units),
              "\nService 'Other Name' is already installed.");
    EXPECT_EQ(readFile(unit), text);

    EXPECT_EQ(runService(dir, {"-uninstall"}, units),
              "\nService 'Quorvane EIBnet IP Service' successful uninstalled.");
    EXPECT_FALSE(exists(unit));
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(runService(dir, {"-uninstall"}, units), "\nUninstall of Service 'Quorvane EIBnet IP Service' failed.");
  }
}

TEST(Install, DisplayNamesAndFailures) {
  TempDir dir;
  const std::string units = dir.file("units");
  ASSERT_EQ(::mkdir(units.c_str(), 0755), 0);
  const std::string unit = units + "/QVEIBnetIPService.service";

  // A display name that would add lines to the unit is refused.
  EXPECT_EQ(runService(dir, {"-install", "Bad\nExecStartPre=/bin/rm"}, units),
            "\nInstallation of Service 'Bad ExecStartPre=/bin/rm' failed.");
  EXPECT_FALSE(exists(unit));

  EXPECT_EQ(runService(dir, {"-install", "Gateway 100% Config"}, units),
            "\nService 'Gateway 100% Config' installation successful done.");
  EXPECT_NE(readFile(unit).find("Description=Gateway 100%% Config\n"), std::string::npos);

  // A unit directory that cannot be used: nothing is printed.
  EXPECT_EQ(runService(dir, {"-install"}, dir.file("absent")), "");
  EXPECT_EQ(runService(dir, {"-uninstall"}, dir.file("absent")),
            "\nUninstall of Service 'Quorvane EIBnet IP Service' failed.");
}

TEST(Install, UnitTextQuotesThePath) {
  const std::string text = unitText("Name", "/opt/my dir/q\"v%/qveibnetipd");
  EXPECT_NE(text.find("ExecStart=\"/opt/my dir/q\\\"v%%/qveibnetipd\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WorkingDirectory=/opt/my dir/q\"v%%\n"), std::string::npos) << text;
  EXPECT_EQ(unitText("Name", "/opt/a\nb/qveibnetipd"), "");
  EXPECT_EQ(unitText("Tab\tName", "/opt/qveibnetipd"), "");
}

TEST(Install, ExecutablePath) {
  EXPECT_EQ(executablePath("/opt/qv/qveibnetipd"), std::optional<std::string>("/opt/qv/qveibnetipd"));
  const auto relative = executablePath("./bin/qveibnetipd");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->front(), '/');
  EXPECT_TRUE(relative->ends_with("/bin/qveibnetipd")) << *relative;
  const auto bare = executablePath("qveibnetipd");  // from /proc/self/exe: this test program
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->front(), '/');
}

}  // namespace
