/// The simulated Zent server: the server side of the Zent protocol
/// (zentserver::CZentServer) with the virtual gateways as its device back
/// end (CSimBackend). Owns the server, the back end and the gateways.
///
/// In-process use (tests):
///   sim::CSimOptions options;                  // 127.0.0.1, free port, built-in gateway
///   options.searchTime = std::chrono::milliseconds(200);
///   sim::CSimServer server(options);
///   ASSERT_TRUE(server.start());
///   CZentClient client("127.0.0.1", server.port(), nullptr); ...
///   server.gateway("192.168.1.10", 3671)->setFaults(...);   // CSimFaults
///   server.stop();                             // joins every thread (also done by the destructor)
///
/// What it answers: DM_OPEN_REQ -> DM_OPEN_RES (result 0, a channel id),
/// DM_STATUS_CONNECTING, DM_STATUS_CONNECTED (the last only when a gateway
/// has the requested address and port); DM_CONFIG_REQ -> DM_CONFIG_ACK and
/// the gateway's answer as DM_CONFIG_IND; DISC_OPEN_REQ -> DISC_OPEN_RES, one
/// DISC_DEVICE_FOUND per gateway, DISC_STATUS_STOPPED after the search time;
/// DISC_INFO_REQ -> DISC_INFO_RES. Frames it cannot read are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CSimBackend.h"
#include "CSimGateway.h"
#include "CSimGatewayConfig.h"
#include "CZentServer.h"

namespace sim {

struct CSimOptions {
  std::string host = "127.0.0.1";                // listening address (IPv4, dotted)
  std::uint16_t port = 0;                        // 0: a free port chosen by the system
  std::chrono::milliseconds searchTime{1000};    // from DISC_OPEN_REQ to DISC_STATUS_STOPPED
  std::vector<CSimGatewayConfig> gateways;       // empty: the built-in default gateway
  std::string stateFile;                         // empty: properties are not kept across runs
  bool logFrames = false;                        // log every frame (debug level)
  std::size_t maxClients = 256;                  // further connections are closed at once
};

class CSimServer {
 public:
  explicit CSimServer(CSimOptions options);
  ~CSimServer();
  CSimServer(const CSimServer&) = delete;
  CSimServer& operator=(const CSimServer&) = delete;

  /// Loads the state file (when set), binds, listens and starts the accept
  /// thread. False (see error()) when any of it fails; the server is then
  /// stopped.
  bool start();
  /// The bound port (valid after a successful start).
  std::uint16_t port() const { return port_; }
  /// Closes the listener and every client connection, joins every thread and
  /// saves the state when it changed. Safe to call twice.
  void stop();
  const std::string& error() const { return error_; }

  /// The gateway whose HPAI is ip:port, or null.
  CSimGateway* gateway(const std::string& ip, std::uint16_t port);
  std::vector<CSimGateway*> gateways() const;

  /// "zentsim listening on 127.0.0.1:3011, serving 1 gateway: ..." (one line).
  std::string startupLine() const;

  /// Client connections currently open.
  std::size_t clientCount() const;

  /// Saves the state file when a client changed a property since the last
  /// save. Called when a write session ends.
  void saveStateIfChanged();

  const CSimOptions& options() const { return options_; }

 private:
  CSimOptions options_;
  std::vector<std::unique_ptr<CSimGateway>> gateways_;
  std::unique_ptr<CSimBackend> backend_;
  std::unique_ptr<zentserver::CZentServer> server_;
  std::string error_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;

  std::mutex stateFileMutex_;  // one save at a time
};

}  // namespace sim
