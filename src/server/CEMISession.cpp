#include "CEMISession.h"

#include <malloc.h>
#include <poll.h>

#include <exception>
#include <system_error>

#include "CEMILog.h"
#include "CEMIRequest.h"
#include "CEMIText.h"
#include "CThreadCache.h"

namespace cemi {
namespace {

constexpr auto kDrainTime = std::chrono::milliseconds(1000);  // longest read-off before closing
constexpr std::size_t kDrainBytes = 1 << 20;                  // most bytes read off before closing
/// After a request that brought this much, the allocator hands its free
/// memory back to the system (a large parse leaves much of it behind).
constexpr std::size_t kTrimAfterBytes = 64 * 1024;

}  // namespace

CEMISession::CEMISession(CEMIDescriptor fd, const sockaddr_in& peer, const ServiceSettings& settings,
                         CEMISessionTracker& tracker, CEMIServiceStop* stop)
    : settings_(settings),
      tracker_(tracker),
      stop_(stop),
      connection_(std::move(fd), peer, std::chrono::seconds(settings.idleTimeout)),
      stream_(&connection_) {
  tracker_.add();
  QV_LOG(LOG_DEBUG) << "creating session client";
}

CEMISession::~CEMISession() { tracker_.remove(); }

bool CEMISession::start(std::unique_ptr<CEMISession> session) {
  try {
    // Sessions end by themselves; nothing waits for their end.
    (void)threads::CThreadCache::instance().run(
        [owned = std::shared_ptr<CEMISession>(std::move(session))] { owned->run(); });
    return true;
  } catch (const std::system_error& e) {
    // The lambda, and with it the session, is gone already.
    QV_LOG(LOG_ERROR) << "cannot start a request session: " << logSafe(e.what());
    return false;
  }
}

CEMIClientState CEMISession::clientState() const {
  pollfd waiting{connection_.fd(), POLLRDHUP, 0};
  if (::poll(&waiting, 1, 0) <= 0) return CEMIClientState::Present;
  if ((waiting.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return CEMIClientState::Gone;
  if ((waiting.revents & POLLRDHUP) != 0) return CEMIClientState::SendingEnded;
  return CEMIClientState::Present;
}

void CEMISession::run() {
  try {
    const int fd = connection_.fd();
    if (!tracker_.beginWaiting(fd)) {
      connection_.close(kDrainTime, kDrainBytes);
      return;
    }
    const CEMIRequestLine line = readRequestLine(stream_);
    const bool serve = tracker_.endWaiting(fd);
    if (!serve) {
      QV_LOG(LOG_NOTICE) << "Service stopping. Closing connection.";
    } else if (connection_.idle()) {
      // Reported below.
    } else if (line.status == CEMIRequestLine::TooLong) {
      QV_LOG(LOG_WARNING) << "Request line too long. Closing connection.";
    } else {
      QV_LOG(LOG_DEBUG) << "request: " << logSafe(line.text);
      CEMIRequestHooks hooks;
      hooks.idle = [this] { return connection_.idle(); };
      hooks.client = [this] { return clientState(); };
      hooks.stop = stop_;
      handleRequest(line.text, stream_, settings_, hooks);
    }
  } catch (const std::exception& e) {
    QV_LOG(LOG_ALERT) << "Unexpected error in request session: " << logSafe(e.what());
  } catch (...) {
    QV_LOG(LOG_ALERT) << "Unexpected error in request session.";
  }
  if (connection_.idle()) {
    QV_LOG(LOG_WARNING) << "Client idle for " << settings_.idleTimeout << " s. Closing connection.";
  }
  stream_.clear();
  connection_.close(kDrainTime, kDrainBytes);
  if (connection_.received() >= kTrimAfterBytes) ::malloc_trim(0);
  QV_LOG(LOG_DEBUG) << "Request processed.";
}

}  // namespace cemi
