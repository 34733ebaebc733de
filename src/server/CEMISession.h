/// One accepted front-end connection with a thread of its own that serves its
/// one request and then ends. A detached session deletes itself when its
/// thread has ended.
#pragma once

#include <commoncpp/commoncpp.h>
#include <commoncpp/tcp.h>

#include "CEMISessionTracker.h"
#include "CEMISocket.h"
#include "ServiceSettings.h"

namespace cemi {

class CEMISession : public ost::TCPSession {
 public:
  /// Accepts the pending connection of `server` (which asks onAccept).
  /// `settings` and `tracker` must outlive the session.
  CEMISession(CEMISocket& server, const ServiceSettings& settings, CEMISessionTracker& tracker);
  ~CEMISession() override;
  CEMISession(const CEMISession&) = delete;
  CEMISession& operator=(const CEMISession&) = delete;

  /// True when a connection was accepted and admitted; only then may the
  /// session be started with detach(). Otherwise delete it.
  bool accepted() const { return accepted_; }

  /// Ends the thread: releases the session. Called by the library after final().
  void exit() override;

 protected:
  void run() override;
  void final() override;

 private:
  /// Flushes, stops sending, reads off what the client still sends (bounded)
  /// so that the reply is not lost to a reset, and closes the connection.
  void closeConnection();

  const ServiceSettings& settings_;
  CEMISessionTracker& tracker_;
  bool accepted_ = false;
};

}  // namespace cemi
