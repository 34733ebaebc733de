/// The server side of the Zent protocol: a TCP listener, one thread per
/// client connection, and the device back end those clients reach. Owns its
/// listening socket and its threads; borrows the back end, which must
/// outlive it.
///
/// Per connection: DM_OPEN_REQ -> DM_OPEN_RES (result 0, a new channel id,
/// status 1) and DM_STATUS_CONNECTING, then what the back end's session
/// reports (DM_STATUS_CONNECTED / _DISCONNECTED, DM_CONFIG_ACK,
/// DM_CONFIG_IND); DM_CONFIG_REQ -> the session (or DM_CONFIG_ACK with
/// RESULT_UNKNOWN_CHANNEL); DISC_OPEN_REQ -> DISC_OPEN_RES, then the back
/// end's search reports (DISC_DEVICE_FOUND, DISC_STATUS_STOPPED);
/// DISC_INFO_REQ -> DISC_INFO_RES with one typed value per record. Frames
/// that cannot be read are dropped and the connection goes on. When a
/// client goes, its device sessions are closed (each may take up to
/// `closeWait` to finish).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CDeviceBackend.h"
#include "CEMINetwork.h"
#include "CIpAddress.h"
#include "CVTListEntry.h"
#include "ZentFieldCodec.h"

namespace zentserver {

struct ServerOptions {
  std::string name = "zentserver";               // prefix of log lines ("zentsim", "zentd")
  std::string host = "127.0.0.1";                // listening address (IPv4, dotted)
  std::uint16_t port = 0;                        // 0: a free port chosen by the system
  std::optional<std::vector<cemi::CEMINetwork>> allowed;  // clients that may connect; absent: everyone
  bool logFrames = false;                        // log every frame (debug level)
  std::size_t maxClients = 256;                  // further connections are closed at once
  std::size_t maxChannels = 4096;                // device channels one connection may hold
  std::size_t maxSearches = 16;                  // searches one connection may run at once
  std::size_t maxWaiting = 256;                  // requests of one channel waiting for their acknowledgement
  std::chrono::milliseconds closeWait{10000};    // how long closing device sessions may take
};

class CServerConnection;  // one client connection (internal)

class CZentServer {
 public:
  /// `backend` must outlive the server.
  CZentServer(ServerOptions options, CDeviceBackend& backend);
  ~CZentServer();
  CZentServer(const CZentServer&) = delete;
  CZentServer& operator=(const CZentServer&) = delete;

  /// Binds, listens and starts the accept thread. False (see error()) when
  /// any of it fails.
  bool start();
  /// The bound port (valid after a successful start).
  std::uint16_t port() const { return port_; }
  /// Closes the listener and every client connection (their device
  /// sessions closed, each within closeWait) and joins every thread. Safe
  /// to call twice.
  void stop();
  const std::string& error() const { return error_; }

  /// Client connections currently open.
  std::size_t clientCount() const;

  // Used by the connections.
  std::uint32_t nextChannel() { return nextChannel_.fetch_add(1) + 1; }
  const ServerOptions& options() const { return options_; }
  CDeviceBackend& backend() { return backend_; }
  int wakeFd() const { return wakeFd_; }

 private:
  void acceptLoop();
  void reapFinished();

  ServerOptions options_;
  CDeviceBackend& backend_;
  std::string error_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd; readable once stop() begins
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint32_t> nextChannel_{0};
  std::thread acceptThread_;

  mutable std::mutex connectionsMutex_;  // guards connections_
  std::list<std::unique_ptr<CServerConnection>> connections_;
};

/// The answer value of one DISC_INFO_REQ record for `device`: the endpoint
/// (object 0x8000: HPAI length, protocol, address, port), the device
/// information (object 0x8001: DIB length, type, medium, status, KNX
/// address, project id, serial, MAC, routing multicast, name) and the
/// handle itself (object 0x8002); a value without content for anything else.
tovik::CVTListEntry discoveryValue(const tovik::PropertyRecord& record, const DiscoveredDevice& device);

/// "DM_OPEN_REQ", ... or "0x1234": the name of a Zent service code.
std::string zentServiceName(std::uint16_t service);

}  // namespace zentserver
