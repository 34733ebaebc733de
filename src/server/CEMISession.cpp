#include "CEMISession.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>

#include "CEMILog.h"
#include "CEMIRequest.h"
#include "CEMIText.h"

namespace cemi {
namespace {

constexpr auto kDrainTime = std::chrono::milliseconds(1000);  // longest read-off before closing
constexpr std::size_t kDrainBytes = 1 << 20;                  // most bytes read off before closing

}  // namespace

CEMISession::CEMISession(CEMISocket& server, const ServiceSettings& settings, CEMISessionTracker& tracker)
    : ost::TCPSession(server), settings_(settings), tracker_(tracker) {
  tracker_.add();
  if (so == INVALID_SOCKET || getErrorNumber() != errSuccess) return;
  accepted_ = true;
  QV_LOG(LOG_DEBUG) << "creating session client";
}

CEMISession::~CEMISession() { tracker_.remove(); }

void CEMISession::run() {
  try {
    const int fd = so;
    if (!tracker_.beginWaiting(fd)) {
      closeConnection();
      return;
    }
    const CEMIRequestLine line = readRequestLine(*this);
    const bool serve = tracker_.endWaiting(fd);
    if (!serve) {
      QV_LOG(LOG_NOTICE) << "Service stopping. Closing connection.";
    } else if (line.status == CEMIRequestLine::TooLong) {
      QV_LOG(LOG_WARNING) << "Request line too long. Closing connection.";
    } else {
      QV_LOG(LOG_DEBUG) << "request: " << logSafe(line.text);
      handleRequest(line.text, *this, settings_);
    }
  } catch (const std::exception& e) {
    QV_LOG(LOG_ALERT) << "Unexpected error in request session: " << logSafe(e.what());
  } catch (...) {
    QV_LOG(LOG_ALERT) << "Unexpected error in request session.";
  }
  closeConnection();
  QV_LOG(LOG_DEBUG) << "Request processed.";
}

void CEMISession::final() {}

void CEMISession::exit() {
  // The library touches the thread object until it calls exit(); nothing
  // does afterwards, so the session can be released here.
  delete this;
  pthread_exit(nullptr);
}

void CEMISession::closeConnection() {
  if (so == INVALID_SOCKET) return;
  clear();
  flush();
  ::shutdown(so, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
  std::size_t drained = 0;
  char buffer[4096];
  while (drained < kDrainBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{so, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(so, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  endStream();
}

}  // namespace cemi
