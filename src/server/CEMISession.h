/// One accepted front-end connection with a thread of its own that serves its
/// one request and then ends. The session owns its connection; once started,
/// it is released when its thread ends.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <istream>
#include <memory>

#include "CEMIConnection.h"
#include "CEMIControl.h"
#include "CEMIDescriptor.h"
#include "CEMISessionTracker.h"
#include "ServiceSettings.h"

namespace cemi {

class CEMISession {
 public:
  /// Takes the accepted connection `fd` from `peer`. `settings`, `tracker`
  /// and `stop` (may be null) must outlive the session.
  CEMISession(CEMIDescriptor fd, const sockaddr_in& peer, const ServiceSettings& settings,
              CEMISessionTracker& tracker, CEMIServiceStop* stop);
  ~CEMISession();
  CEMISession(const CEMISession&) = delete;
  CEMISession& operator=(const CEMISession&) = delete;

  /// Starts the session's thread, which serves the request and then releases
  /// the session. False when no thread could be started: the session (and
  /// its connection) is released at once.
  static bool start(std::unique_ptr<CEMISession> session);

 private:
  void run();
  /// What the socket tells of the client without reading from it.
  CEMIClientState clientState() const;

  const ServiceSettings& settings_;
  CEMISessionTracker& tracker_;
  CEMIServiceStop* stop_;
  CEMIConnection connection_;
  std::iostream stream_;
};

}  // namespace cemi
