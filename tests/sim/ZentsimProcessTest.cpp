// The zentsim program: its arguments, its start-up line, serving a client,
// and a clean stop on SIGTERM that saves the state.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <regex>

#include "SimTestUtil.h"
#include "TestFiles.h"
#include "TestProcess.h"
#include "TestWait.h"

namespace {

using namespace simtest;

// One zentsim process with its standard output and error in a file; stopped
// (and reaped) when it goes if the test has not stopped it.
class Zentsim {
 public:
  explicit Zentsim(std::vector<std::string> args) {
    args.insert(args.begin(), qvtest::binaryPath("zentsim"));
    (void)process_.start(args, dir_.file("zentsim.log"));
  }

  /// Output until `pattern` is found or `wait` passes.
  std::string readUntil(const std::string& pattern, std::chrono::milliseconds wait = 5000ms) {
    std::string text;
    (void)qvtest::eventually(
        [&] {
          text = qvtest::readFile(dir_.file("zentsim.log"));
          return text.find(pattern) != std::string::npos;
        },
        wait);
    return text;
  }

  /// Exit status once the process ended within `wait` (128 + the signal when
  /// a signal ended it); -1 otherwise.
  int wait(std::chrono::milliseconds wait) {
    const int status = process_.waitExit(wait);
    if (status < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void signal(int sig) { process_.signal(sig); }

 private:
  qvtest::TempDir dir_{"zentsim-process"};
  qvtest::ChildProcess process_;
};

TEST(Zentsim, ServesFromAConfigFileAndSavesTheStateOnSigterm) {
  const qvtest::TempDir dir("zentsim-state");
  const std::string state = dir.file("state");
  {
    Zentsim z({"--listen", "127.0.0.1:0", "--config", std::string(QV_SOURCE_DIR) + "/sim/example.ini", "--state",
               state, "--search-time", "100ms"});
    const std::string out = z.readUntil("\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+), serving 2 gateways")))
        << out;
    EXPECT_NE(out.find("192.168.1.11:3671"), std::string::npos) << out;
    const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));

    RawClient c(port);
    const std::uint32_t channel = openChannel(c, 1, "192.168.1.10", 3671);
    ASSERT_NE(channel, 0u);
    ASSERT_TRUE(c.nextOf(tovik::DM_STATUS_CONNECTED));
    auto confirm = exchange(c, 1, channel, Bytes{0xF6, 0xC3, 0x54, 0x01, 52, 0x10, 0x01, 0x01});
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->size(), 7u);

    z.signal(SIGTERM);
    EXPECT_EQ(z.wait(5000ms), 0);
  }
  const std::string saved = qvtest::readFile(state);
  EXPECT_NE(saved.find("[gateway 192.168.1.10:3671]\n"), std::string::npos);
  EXPECT_NE(saved.find("\n50004/52 = 01\n"), std::string::npos) << saved;
}

TEST(Zentsim, RefusesBadArgumentsAndBadConfigurations) {
  const std::vector<std::vector<std::string>> bad = {
      {"--listen", "127.0.0.1:99999"},
      {"--search-time", "soon"},
      {"--bogus"},
      {"--config"},
      {"--config", std::string(QV_SOURCE_DIR) + "/sim/README.md"},
      {"--config", "/nonexistent/zentsim.ini"},
  };
  for (const auto& args : bad) {
    Zentsim z(args);
    const std::string out = z.readUntil("zentsim", 3000ms);
    EXPECT_EQ(z.wait(5000ms), 2) << args[0];
    EXPECT_NE(out.find("zentsim:"), std::string::npos) << out;
  }
}

}  // namespace
