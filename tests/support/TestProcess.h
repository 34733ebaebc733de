/// Child processes for tests: a program run to its end with its input and
/// output on pipes, and a program left running in the background. Every wait
/// has a deadline and every child is reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

struct ProcessResult {
  int exitCode = -1;      // -1 when the child did not exit normally
  bool timedOut = false;  // killed at the deadline
  std::string out, err;
};

/// Runs `argv` (argv[0] is the program's path) with `input` on its standard
/// input, collects its standard output and error and waits for it; at
/// `limit` the child is killed. Throws std::runtime_error when it cannot start.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

/// A child in the background: standard input from /dev/null, standard output
/// and error appended to a file. The destructor stops it (see stop).
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts `argv` (argv[0] is the program's path) with the entries of
  /// `environment` ("NAME=value") added to this process's. False when it
  /// cannot be started or the last child has not been collected yet.
  bool start(const std::vector<std::string>& argv, const std::string& outputPath,
             const std::vector<std::string>& environment = {});

  /// Started, and its end not yet collected by waitExit or stop.
  bool started() const { return pid_ > 0; }
  /// Started and not ended.
  bool running();
  pid_t pid() const { return pid_; }
  /// Sends the signal while the child runs.
  void signal(int number);
  /// Waits for the child to end and collects it: its wait status, or -1 when
  /// it still runs after `limit` (or none was started).
  int waitExit(std::chrono::milliseconds limit);
  /// SIGTERM, up to `grace` for the child to end, then SIGKILL; collected.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  /// Reaps the child if it has ended; true when it has.
  bool reaped();

  pid_t pid_ = -1;
  std::optional<int> status_;  // the wait status once reaped, until collected
};

/// The path of a program that this project builds (at the top of the build tree).
std::string binaryPath(const std::string& name);

}  // namespace qvtest
