// A program of the build tree (the service unless named otherwise) linked
// into a temporary directory and started from there, as an installation
// runs it; its log file and console output land in that directory.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "TestLoopback.h"
#include "TestProcess.h"
#include "TestWait.h"

namespace qvtest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Client = LoopbackClient;

class ServiceProcess {
 public:
  /// `name`: the program of the build tree to link and start; its console
  /// output goes to "console.txt" for the service, "<name>.txt" otherwise.
  explicit ServiceProcess(const TempDir& dir, std::string name = "qveibnetipd")
      : dir_(dir), name_(std::move(name)), consoleName_(name_ == "qveibnetipd" ? "console.txt" : name_ + ".txt") {
    const std::string link = dir.file(name_);
    if (::access(link.c_str(), F_OK) != 0) ::symlink(binaryPath(name_).c_str(), link.c_str());
  }

  /// Starts the program with `arguments` (and extra `environment` entries).
  bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv{dir_.file(name_)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return child_.start(argv, dir_.file(consoleName_), environment);
  }

  std::string log() const { return readFile(dir_.file("cemi.log")); }
  std::string console() const { return readFile(dir_.file(consoleName_)); }

  /// Waits until the log holds `text`.
  bool waitForLog(const std::string& text, milliseconds limit = milliseconds(10000)) const {
    return fileGets(dir_.file("cemi.log"), text, limit);
  }
  /// Waits until the console output holds `text`.
  bool waitForConsole(const std::string& text, milliseconds limit = milliseconds(10000)) const {
    return fileGets(dir_.file(consoleName_), text, limit);
  }

  /// Waits for the process to end; its wait status, or -1 on time-out.
  int waitExit(milliseconds limit) { return child_.waitExit(limit); }
  void signal(int number) { child_.signal(number); }
  /// Started and its end not yet collected by waitExit.
  bool started() const { return child_.started(); }
  /// Started and not ended.
  bool running() { return child_.running(); }
  pid_t pid() const { return child_.pid(); }

 private:
  const TempDir& dir_;
  std::string name_;
  std::string consoleName_;
  ChildProcess child_;
};

}  // namespace qvtest
