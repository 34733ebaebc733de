// The zentsim program: its arguments, its start-up line, serving a client,
// and a clean stop on SIGTERM that saves the state.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "SimTestUtil.h"

extern char** environ;

namespace {

using namespace simtest;

// One zentsim process with its standard output and error on a pipe; killed
// (and reaped) by the destructor if the test has not stopped it.
class Zentsim {
 public:
  explicit Zentsim(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const std::string program = std::string(QV_BINARY_DIR) + "/zentsim";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Zentsim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait(5000ms);
    }
    if (out_ >= 0) ::close(out_);
  }
  Zentsim(const Zentsim&) = delete;
  Zentsim& operator=(const Zentsim&) = delete;

  /// Output until `pattern` is found or `wait` passes.
  std::string readUntil(const std::string& pattern, std::chrono::milliseconds wait = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (text_.find(pattern) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[512];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      text_.append(chunk, static_cast<std::size_t>(n));
    }
    return text_;
  }

  /// Exit status once the process ended within `wait`; -1 otherwise.
  int wait(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (pid_ > 0) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

TEST(Zentsim, ServesFromAConfigFileAndSavesTheStateOnSigterm) {
  const auto dir = std::filesystem::temp_directory_path() / ("zentsim-process-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string state = (dir / "state").string();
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
  std::ifstream in(state);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("[gateway 192.168.1.10:3671]\n"), std::string::npos);
  EXPECT_NE(saved.find("\n50004/52 = 01\n"), std::string::npos) << saved;
  std::filesystem::remove_all(dir);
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
