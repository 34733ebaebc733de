/// qvweb's HTTP server: the page and its files from memory, and the JSON API
/// that searches, reads, checks, compares and writes gateway documents
/// through the service and keeps every version. Owns the listening socket
/// (through cpp-httplib) and the version store.
///
/// Security: peers outside the allow-list are refused; the Host header must
/// name this machine (an IP address, localhost or the host name), which
/// keeps DNS rebinding out; every request that changes something is a POST
/// with a JSON body and an Origin equal to the page's own; every response
/// carries a strict Content-Security-Policy; request bodies are capped.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CWebService.h"
#include "CWebVersions.h"
#include "CEMINetwork.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace cemi {

struct WebSettings {
  std::string listenHost = "127.0.0.1";
  int listenPort = 8080;                      // 0: any free port
  std::vector<WebSite> sites;                 // at least one
  std::string dataDir;                        // where versions are kept
  std::vector<CEMINetwork> allowed;           // peers that may connect
  std::size_t maxBodyBytes = 8u << 20;        // largest request body
  int connectTimeoutMs = 10000;               // to reach the service
  int replyTimeoutMs = 900000;                // the service's longest silence
};

class CWebServer {
 public:
  explicit CWebServer(WebSettings settings);
  ~CWebServer();
  CWebServer(const CWebServer&) = delete;
  CWebServer& operator=(const CWebServer&) = delete;

  /// Binds the listening socket; false with `error` set when it cannot.
  bool bind(std::string* error);
  /// The bound port (after bind).
  int port() const { return port_; }
  /// Serves until stop(). REQUIRES: bind succeeded.
  void run();
  /// Makes run() return, or return at once if it has not started yet; may be
  /// called from any thread, before, during or after run().
  void stop();

 private:
  bool admit(const httplib::Request& req, httplib::Response& res) const;
  const WebSite* site(const std::string& name) const;
  ClientOptions clientOptions(const WebSite& site) const;
  /// The gateway's whole configuration as last read, or null.
  std::unique_ptr<Json> lastConfiguration(const std::string& site, const std::string& ip, const std::string& port) const;
  void routes();

  void search(const httplib::Request& req, httplib::Response& res);
  void read(const httplib::Request& req, httplib::Response& res);
  void check(const httplib::Request& req, httplib::Response& res);
  void diff(const httplib::Request& req, httplib::Response& res);
  void write(const httplib::Request& req, httplib::Response& res);
  void upload(const httplib::Request& req, httplib::Response& res);
  void gateways(const httplib::Request& req, httplib::Response& res);
  void versions(const httplib::Request& req, httplib::Response& res);
  void version(const httplib::Request& req, httplib::Response& res, bool asFile);

  WebSettings settings_;
  CWebVersions versions_;
  std::unique_ptr<httplib::Server> http_;
  std::vector<std::string> hostNames_;  // names the Host header may carry besides IP addresses
  int port_ = 0;
  // The HTTP library ignores a stop that comes before its listening loop has
  // started, so run() and stop() agree on the state here.
  std::mutex runMutex_;
  bool stopRequested_ = false;
  bool running_ = false;  // run() is in the listening loop or about to enter it
};

/// The Content-Security-Policy every response carries.
extern const char* const kContentSecurityPolicy;

}  // namespace cemi
