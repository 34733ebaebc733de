/// The service's log: one process-wide sink that writes whole lines to a file
/// ("cemi.log"), with a level threshold and a console echo at debug level.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace cemi {

// Severities, most severe first. A message is written when its level is at
// most the threshold.
enum LogLevel : int {
  LOG_EMERGENCY = 1,
  LOG_ALERT = 2,
  LOG_CRITICAL = 3,
  LOG_ERROR = 4,
  LOG_WARNING = 5,
  LOG_NOTICE = 6,
  LOG_INFO = 7,
  LOG_DEBUG = 8,
};

/// Process-wide logger. Thread-safe; every message is written as one whole
/// line, so lines of concurrent sessions never interleave.
class CEMILog {
 public:
  static CEMILog& instance();

  /// Opens (appending) the log file at `path` without following a symbolic
  /// link. Returns false when the file cannot be opened; messages then go
  /// only to the console echo and the test sink.
  bool open(const std::string& path);
  void close();

  /// Threshold 1..8; values above 8 count as 8, below 1 as 1. At 8 every
  /// message is echoed to standard error as well.
  void setLevel(int level);
  int level() const { return level_.load(std::memory_order_relaxed); }
  bool enabled(int level) const { return level <= this->level(); }

  /// Writes one message (no trailing line feed needed). Does nothing when
  /// `level` is above the threshold.
  void write(int level, std::string_view message);

  /// Extra sink for tests: receives (level, message) of every written line.
  using Sink = std::function<void(int, const std::string&)>;
  void setSink(Sink sink);

 private:
  CEMILog() = default;
  std::mutex mutex_;  // guards fd_, sink_ and the writes
  int fd_ = -1;
  Sink sink_;
  std::atomic<int> level_{LOG_ALERT};
};

/// Collects one message with operator<< and writes it when destroyed.
/// Use through QV_LOG so that nothing is formatted below the threshold.
class CEMILogLine {
 public:
  explicit CEMILogLine(int level) : level_(level) {}
  ~CEMILogLine() { CEMILog::instance().write(level_, out_.str()); }
  CEMILogLine(const CEMILogLine&) = delete;
  CEMILogLine& operator=(const CEMILogLine&) = delete;
  template <typename T>
  CEMILogLine& operator<<(const T& value) {
    out_ << value;
    return *this;
  }

 private:
  int level_;
  std::ostringstream out_;
};

}  // namespace cemi

// QV_LOG(cemi::LOG_INFO) << "Startup on " << address << ":" << port;
#define QV_LOG(level)                              \
  if (!::cemi::CEMILog::instance().enabled(level)) \
    ;                                              \
  else                                             \
    ::cemi::CEMILogLine(level)
