#include "ZentdInstall.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zentd {

namespace {

constexpr const char* kUnitName = "zentd.service";
constexpr const char* kWants = "multi-user.target.wants";

bool hasControlCharacters(const std::string& text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

/// A double-quoted word of a unit setting ('%' would start a specifier).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

void reloadSystemd() {
  if (std::getenv("QV_SYSTEMD_DIR") != nullptr) return;
  struct stat info {};
  if (::stat("/run/systemd/system", &info) != 0) return;
  char program[] = "systemctl";
  char command[] = "daemon-reload";
  char* arguments[] = {program, command, nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program, nullptr, nullptr, arguments, environ) != 0) return;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string unitDirectory() {
  const char* configured = std::getenv("QV_SYSTEMD_DIR");
  return configured != nullptr && configured[0] != '\0' ? configured : "/etc/systemd/system";
}

std::string unitText(const std::string& executable, const std::vector<std::string>& arguments) {
  if (hasControlCharacters(executable)) return {};
  std::string command = quoted(executable);
  for (const std::string& a : arguments) {
    if (hasControlCharacters(a)) return {};
    command += ' ';
    command += quoted(a);
  }
  std::string text =
      "[Unit]\n"
      "Description=Zent server for KNXnet/IP gateways (zentd)\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n[Service]\n"
      "Type=notify\n"
      "ExecStart=";
  text += command;
  text += "\n"
          "Restart=on-failure\n"
          "TimeoutStopSec=30\n"
          "NoNewPrivileges=yes\n"
          "PrivateTmp=yes\n"
          "ProtectSystem=strict\n"
          "ProtectHome=yes\n"
          "DynamicUser=yes\n"
          "\n[Install]\n"
          "WantedBy=multi-user.target\n";
  return text;
}

int installUnit(const std::string& executable, const std::vector<std::string>& arguments, std::string& message) {
  const std::string text = unitText(executable, arguments);
  if (text.empty() || executable.empty() || executable[0] != '/') {
    message = "the command line cannot be written into a unit";
    return -1;
  }
  const std::string unit = unitDirectory() + "/" + kUnitName;
  const int fd = ::open(unit.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    message = errno == EEXIST ? unit + " exists already (uninstall first)" : unit + ": " + std::strerror(errno);
    return -1;
  }
  std::size_t done = 0;
  bool written = true;
  while (written && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  written = written && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) {
    message = unit + ": " + std::strerror(errno);
    ::unlink(unit.c_str());
    return -1;
  }
  const std::string wants = unitDirectory() + "/" + kWants;
  const std::string link = wants + "/" + kUnitName;
  if ((::mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST) ||
      (::symlink(unit.c_str(), link.c_str()) != 0 && errno != EEXIST)) {
    message = link + ": " + std::strerror(errno);
    ::unlink(unit.c_str());
    return -1;
  }
  reloadSystemd();
  message = "installed " + unit;
  return 0;
}

int uninstallUnit(std::string& message) {
  const std::string unit = unitDirectory() + "/" + kUnitName;
  struct stat info {};
  if (::lstat(unit.c_str(), &info) != 0) {
    message = unit + " is not installed";
    return -1;
  }
  const std::string link = unitDirectory() + "/" + kWants + "/" + kUnitName;
  if ((::unlink(link.c_str()) != 0 && errno != ENOENT) || ::unlink(unit.c_str()) != 0) {
    message = unit + ": " + std::strerror(errno);
    return -1;
  }
  reloadSystemd();
  message = "removed " + unit;
  return 0;
}

void notifyReady() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || path[0] == '\0') return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract socket
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  static const char kReady[] = "READY=1";
  (void)::sendto(fd, kReady, sizeof kReady - 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  ::close(fd);
}

}  // namespace zentd
