// Helpers of the KNXnet/IP peer tests: shell commands, a loopback UDP
// socket, the wall clock, and re-running one test inside a private network
// namespace (scripts/netns-run.sh).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "KnxipFrames.h"
#include "TestProcess.h"

namespace knxiptest {

using knxip::Bytes;
using knxip::Datagram;
using knxip::Endpoint;
using knxip::Millis;

// knxd's configuration for the peer tests: a KNXnet/IP server on lo
// (search, description, tunnelling and device management) with a dummy bus,
// named "knxd-test" at KNX address 1.1.250.
inline const char* const kKnxdIni =
    "[main]\n"
    "addr = 1.1.250\n"
    "client-addrs = 1.1.251:4\n"
    "connections = server,A.dummy\n"
    "name = knxd-test\n"
    "[server]\n"
    "server = ets_router\n"
    "discover = true\n"
    "tunnel = tunnel\n"
    "interface = lo\n"
    "multicast-address = 224.0.23.12\n"
    "port = 3671\n"
    "[A.dummy]\n"
    "driver = dummy\n";

// Runs a shell command and returns its standard output; `status` gets its
// exit status (-1 when it was killed, at the latest after two minutes).
inline std::string runCommand(const std::string& command, int* status = nullptr) {
  const qvtest::ProcessResult r = qvtest::runProcess({"/bin/sh", "-c", command}, {}, std::chrono::minutes(2));
  if (status) *status = r.exitCode;
  return r.out;
}

inline bool haveTool(const std::string& name) {
  int status = 0;
  runCommand("command -v " + name + " >/dev/null 2>&1", &status);
  return status == 0;
}

// The environment variable set for a test run inside the namespace.
constexpr const char* kInsideNamespace = "QV_KNXIP_IN_NETNS";

inline bool insideNamespace() { return std::getenv(kInsideNamespace) != nullptr; }

// Runs this test binary again inside a private network namespace with only
// `test` selected; returns its exit status (125: no namespace could be made).
inline int rerunInNamespace(const std::string& test) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = std::string(QV_SOURCE_DIR) + "/scripts/netns-run.sh env " + kInsideNamespace + "=1 '" +
                              self + "' --gtest_filter=" + test;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline Millis clockNow() {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

// One UDP socket on 127.0.0.1 (port chosen by the kernel).
class CUdpSocket {
 public:
  /// Binds 127.0.0.1:`port` (0: the kernel's choice); local().port is 0 on failure.
  explicit CUdpSocket(std::uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t n = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    local_ = Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
  }
  ~CUdpSocket() {
    if (fd_ >= 0) close(fd_);
  }
  CUdpSocket(const CUdpSocket&) = delete;
  CUdpSocket& operator=(const CUdpSocket&) = delete;

  const Endpoint& local() const { return local_; }
  void send(const Datagram& d) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(d.to.address);
    a.sin_port = htons(d.to.port);
    (void)sendto(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // One datagram within `wait`, or nothing.
  std::optional<std::pair<Endpoint, Bytes>> receive(Millis wait) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<long long>(0, wait.count()))) <= 0) return std::nullopt;
    Bytes bytes(2048);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    const ssize_t got = recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), &n);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return std::make_pair(Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}, bytes);
  }

 private:
  int fd_ = -1;
  Endpoint local_;
};

}  // namespace knxiptest
