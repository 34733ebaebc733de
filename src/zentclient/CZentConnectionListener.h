/// Call-backs about the connection to the Zent server itself (not about an
/// item): a connect attempt that failed, the connection coming up, and an
/// established connection that broke. All run on the connection thread, and
/// none is called for what stop() itself causes; stop() returns only after
/// the last one has ended. Every one does nothing by default.
#pragma once

namespace tovik {

class CZentClient;

class CZentConnectionListener {
 public:
  virtual ~CZentConnectionListener() = default;
  /// A connect attempt failed; `error` is its errno value (ECONNREFUSED when
  /// nothing listens, ETIMEDOUT after the connect time-out). The connection
  /// tries again after its pause.
  virtual void onConnectFailed(CZentClient& client, int error) {
    (void)client;
    (void)error;
  }
  /// The connection is up; the items' open requests go out next.
  virtual void onConnected(CZentClient& client) { (void)client; }
  /// An established connection broke (the server closed it or the socket
  /// failed); every item is Closed again and the connection reconnects.
  virtual void onConnectionLost(CZentClient& client) { (void)client; }
};

}  // namespace tovik
