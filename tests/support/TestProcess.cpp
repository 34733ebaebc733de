#include "TestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "CEMIDescriptor.h"

extern char** environ;

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;
using cemi::CEMIDescriptor;

struct Pipe {
  CEMIDescriptor read, write;
  Pipe() {
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read.reset(fd[0]);
    write.reset(fd[1]);
  }
};

/// argv as the C interface takes it; points into `argv`.
std::vector<char*> cArguments(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

/// Waits for `pid` until `deadline`; true when it has been reaped.
bool reapUntil(pid_t pid, int* status, Clock::time_point deadline) {
  for (;;) {
    const pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // not our child (any more)
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds limit) {
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  std::vector<char*> args = cArguments(argv);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn " + argv[0]);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);

  ProcessResult result;
  const auto deadline = Clock::now() + limit;
  std::size_t written = 0;
  if (input.empty()) in.write.reset();
  while ((out.read.valid() || err.read.valid()) && Clock::now() < deadline) {
    pollfd p[3] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}};
    if (::poll(p, 3, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(p[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (i == 0 ? out : err).read.reset();
      }
    }
    if (p[2].fd >= 0 && p[2].revents != 0) {
      const ssize_t put = ::write(in.write.get(), input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) in.write.reset();
    }
  }
  int status = 0;
  if (!reapUntil(pid, &status, deadline)) {
    result.timedOut = true;
    ::kill(pid, SIGKILL);
    reapUntil(pid, &status, Clock::now() + std::chrono::seconds(10));
    return result;
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& outputPath,
                         const std::vector<std::string>& environment) {
  if (pid_ > 0 || argv.empty()) return false;
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  entries.insert(entries.end(), environment.begin(), environment.end());
  std::vector<char*> envp = cArguments(entries);
  std::vector<char*> args = cArguments(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;
  status_.reset();
  return true;
}

bool ChildProcess::reaped() {
  if (status_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) status_ = status;
  if (r < 0 && errno != EINTR) status_ = -1;  // no such child: nothing left to wait for
  return status_.has_value();
}

bool ChildProcess::running() { return pid_ > 0 && !reaped(); }

void ChildProcess::signal(int number) {
  if (running()) ::kill(pid_, number);
}

int ChildProcess::waitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + limit;
  while (!reaped()) {
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int status = *status_;
  pid_ = -1;
  status_.reset();
  return status;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  signal(SIGTERM);
  if (waitExit(grace) == -1) {
    signal(SIGKILL);
    waitExit(std::chrono::seconds(10));
  }
}

std::string binaryPath(const std::string& name) { return std::string(QV_BINARY_DIR) + "/" + name; }

}  // namespace qvtest
