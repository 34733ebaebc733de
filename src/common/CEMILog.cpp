#include "CEMILog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace cemi {
namespace {

const char* levelName(int level) {
  static const char* const names[] = {"emergency", "alert",  "critical", "error",
                                      "warning",   "notice", "info",     "debug"};
  if (level < 1) level = 1;
  if (level > 8) level = 8;
  return names[level - 1];
}

void writeAll(int fd, const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

CEMILog& CEMILog::instance() {
  static CEMILog log;
  return log;
}

bool CEMILog::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return fd >= 0;
}

void CEMILog::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CEMILog::setLevel(int level) {
  if (level < 1) level = 1;
  if (level > LOG_DEBUG) level = LOG_DEBUG;
  level_.store(level, std::memory_order_relaxed);
}

void CEMILog::setSink(Sink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void CEMILog::write(int level, std::string_view message) {
  if (!enabled(level)) return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);

  std::string line;
  line.reserve(message.size() + 48);
  line += stamp;
  line += " [";
  line += levelName(level);
  line += "] ";
  line += message;
  line += '\n';

  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) writeAll(fd_, line);
  if (this->level() >= LOG_DEBUG) writeAll(STDERR_FILENO, line);
  if (sink_) sink_(level, std::string(message));
}

}  // namespace cemi
