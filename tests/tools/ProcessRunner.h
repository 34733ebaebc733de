/// Runs a program as a child process with given standard input, collects its
/// standard output and error, and waits for it within a deadline (the child
/// is killed when the deadline passes). Also a started background process
/// that is killed and reaped when its holder goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qvtest {

struct ProcessResult {
  int exitCode = -1;      // -1 when the child did not exit normally
  bool timedOut = false;  // killed at the deadline
  std::string out, err;
};

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

/// A child process running in the background, its output going to a file.
/// The destructor sends SIGTERM, waits up to 5 s, then SIGKILL, and reaps it.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

/// The binary directory's path of a program built by this project.
std::string binaryPath(const std::string& name);

}  // namespace qvtest
