// Test helpers: a temporary directory holding a link to the built service,
// the service process started from there, and loopback clients.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qvtest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qv-service-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const { std::ofstream(file(name)) << text; }

 private:
  std::string path_;
};

/// A loopback port that was free a moment ago.
inline int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

/// A connected loopback client; -1 when nobody listens.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void endSending() { ::shutdown(fd_, SHUT_WR); }
  /// Everything until the service closes the connection (or `limit` passes).
  /// `closed` tells whether the connection was closed within the limit.
  std::string readAll(milliseconds limit, bool* closed = nullptr) {
    std::string text;
    const auto deadline = Clock::now() + limit;
    bool ended = false;
    while (!ended) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left)) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (closed != nullptr) *closed = ended;
    return text;
  }
  /// Sends a request and returns the whole reply.
  std::string request(const std::string& data, milliseconds limit = milliseconds(10000), bool* closed = nullptr) {
    send(data);
    return readAll(limit, closed);
  }

 private:
  int fd_ = -1;
};

/// The built service, linked into a temporary directory and started there.
class ServiceProcess {
 public:
  /// `name`: the program of the build tree to link and start; its console
  /// output goes to "console.txt" for the service, "<name>.txt" otherwise.
  explicit ServiceProcess(const TempDir& dir, std::string name = "qveibnetipd")
      : dir_(dir), name_(std::move(name)), consoleName_(name_ == "qveibnetipd" ? "console.txt" : name_ + ".txt") {
    const std::string link = dir.file(name_);
    if (::access(link.c_str(), F_OK) != 0) ::symlink((QV_BINARY_DIR "/" + name_).c_str(), link.c_str());
  }
  ~ServiceProcess() { kill(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  /// Starts the program with `arguments` (and extra `environment` entries).
  bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    const std::string program = dir_.file(name_);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    for (const auto& e : environment) envText.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string console = dir_.file(consoleName_);
    posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  std::string log() const { return readFile(dir_.file("cemi.log")); }
  std::string console() const { return readFile(dir_.file(consoleName_)); }

  /// Waits until the log holds `text`.
  bool waitForLog(const std::string& text, milliseconds limit = milliseconds(10000)) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return log().find(text) != std::string::npos;
  }

  /// Waits for the process to end; returns its exit status, or -1 on time-out.
  int waitExit(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      if (Clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return -1;
  }

  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  const TempDir& dir_;
  std::string name_;
  std::string consoleName_;
  pid_t pid_ = -1;
};

}  // namespace qvtest
