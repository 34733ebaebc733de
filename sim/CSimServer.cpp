#include "CSimServer.h"

#include <sstream>

#include "CEMILog.h"
#include "SimConfigFile.h"

namespace sim {

CSimServer::CSimServer(CSimOptions options) : options_(std::move(options)) {
  if (options_.gateways.empty()) options_.gateways.push_back(makeDefaultGateway());
  for (CSimGatewayConfig& config : options_.gateways) gateways_.push_back(std::make_unique<CSimGateway>(config));
  options_.gateways.clear();  // the gateways own their data now
  backend_ = std::make_unique<CSimBackend>(gateways(), options_.searchTime, [this] { saveStateIfChanged(); });
  zentserver::ServerOptions server;
  server.name = "zentsim";
  server.host = options_.host;
  server.port = options_.port;
  server.logFrames = options_.logFrames;
  server.maxClients = options_.maxClients;
  server_ = std::make_unique<zentserver::CZentServer>(std::move(server), *backend_);
}

CSimServer::~CSimServer() { stop(); }

bool CSimServer::start() {
  if (port_ != 0) return true;
  if (!options_.stateFile.empty()) {
    std::size_t skipped = 0;
    if (!loadState(options_.stateFile, gateways(), error_, skipped)) return false;
    if (skipped > 0) {
      QV_LOG(cemi::LOG_WARNING) << "zentsim: " << skipped << " entries of " << options_.stateFile
                                << " fit no gateway and were skipped";
    }
  }
  if (!server_->start()) {
    error_ = server_->error();
    return false;
  }
  port_ = server_->port();
  return true;
}

void CSimServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  server_->stop();
  saveStateIfChanged();
}

CSimGateway* CSimServer::gateway(const std::string& ip, std::uint16_t port) { return backend_->gateway(ip, port); }

std::vector<CSimGateway*> CSimServer::gateways() const {
  std::vector<CSimGateway*> all;
  for (const auto& g : gateways_) all.push_back(g.get());
  return all;
}

std::string CSimServer::startupLine() const {
  std::ostringstream line;
  line << "zentsim listening on " << options_.host << ":" << port_ << ", serving " << gateways_.size()
       << (gateways_.size() == 1 ? " gateway:" : " gateways:");
  const char* separator = " ";
  for (const auto& g : gateways_) {
    line << separator << "\"" << g->name() << "\" at " << g->ip() << ":" << g->port();
    separator = ", ";
  }
  if (!options_.stateFile.empty()) line << "; state in " << options_.stateFile;
  return line.str();
}

std::size_t CSimServer::clientCount() const { return server_->clientCount(); }

void CSimServer::saveStateIfChanged() {
  std::lock_guard<std::mutex> lock(stateFileMutex_);
  bool changed = false;
  for (auto& g : gateways_) changed = g->takeChanged() || changed;
  if (!changed || options_.stateFile.empty()) return;
  std::string error;
  if (!saveState(options_.stateFile, gateways(), error)) {
    QV_LOG(cemi::LOG_ERROR) << "zentsim: cannot save the state: " << error;
  } else {
    QV_LOG(cemi::LOG_INFO) << "zentsim: state saved to " << options_.stateFile;
  }
}

}  // namespace sim
