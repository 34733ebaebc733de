// Helpers shared by qvweb's tests: the sample report (a real `get` report of
// zentsim's built-in gateway) read as a model, and a scratch folder.
#pragma once

#include <arpa/inet.h>
#include <libxml/parser.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "CWebDocument.h"

namespace qvwebtest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string sampleReport() { return readFile(std::string(QV_SOURCE_DIR) + "/tests/web/data/gateway-report.xml"); }

/// The sample report as the page receives it.
inline cemi::Json sampleModel() {
  xmlInitParser();
  cemi::DocumentRead read = cemi::readDocument(sampleReport(), cemi::DocumentKind::Config);
  return read.ok ? read.model : cemi::Json();
}

/// A loopback port that was free a moment ago (bound to port 0, then closed).
inline std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

/// A folder under /tmp that is removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/qvweb-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qvwebtest
