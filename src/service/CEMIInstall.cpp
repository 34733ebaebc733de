#include "CEMIInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "CEMIEventLog.h"
#include "CEMISystemd.h"
#include "CEMIText.h"

namespace cemi {
namespace {

constexpr const char* kWantsDirectory = "multi-user.target.wants";

/// A unit setting value: '%' would start a specifier.
std::string unitValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string unitPath(const std::string& serviceName) { return unitDirectory() + "/" + serviceName + ".service"; }
std::string wantsPath(const std::string& serviceName) {
  return unitDirectory() + "/" + kWantsDirectory + "/" + serviceName + ".service";
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string unitText(std::string_view displayName, std::string_view executablePath) {
  if (hasControlCharacters(displayName) || hasControlCharacters(executablePath)) return {};
  const std::string directory = directoryOf(std::string(executablePath));
  const std::string workingDirectory = directory.empty() ? "/" : directory;
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + unitValue(displayName) + "\n";
  text += "After=network-online.target\n";
  text += "Wants=network-online.target\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + quotedUnitWord(executablePath) + "\n";
  text += "WorkingDirectory=" + unitValue(workingDirectory) + "\n";
  text += "Restart=on-failure\n";
  // Running requests may take up to a minute to finish after a stop.
  text += "TimeoutStopSec=75\n";
  text += "NoNewPrivileges=yes\n";
  text += "PrivateTmp=yes\n";
  text += "ProtectSystem=full\n";
  text += "ReadWritePaths=" + quotedUnitWord(workingDirectory) + "\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

int isServiceInstalled(const std::string& serviceName, bool& installed) {
  struct stat info {};
  const std::string directory = unitDirectory();
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return -1;
  if (::access(directory.c_str(), W_OK | X_OK) != 0) return -1;
  if (::lstat(unitPath(serviceName).c_str(), &info) == 0) {
    installed = true;
    return 0;
  }
  if (errno != ENOENT) return -1;
  installed = false;
  return 0;
}

int installService(const std::string& serviceName, const std::string& displayName, const std::string& executablePath) {
  const std::string text = unitText(displayName, executablePath);
  if (text.empty() || executablePath.empty() || executablePath[0] != '/') return -1;
  const std::string unit = unitPath(serviceName);
  const int fd = ::open(unit.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) {
    ::unlink(unit.c_str());
    return -1;
  }
  const std::string wants = unitDirectory() + "/" + kWantsDirectory;
  if (::mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST) {
    ::unlink(unit.c_str());
    return -1;
  }
  const std::string link = wantsPath(serviceName);
  if (::symlink(unit.c_str(), link.c_str()) != 0 && errno != EEXIST) {
    ::unlink(unit.c_str());
    return -1;
  }
  reloadSystemd();
  return 0;
}

int uninstallService(const std::string& serviceName) {
  const std::string unit = unitPath(serviceName);
  struct stat info {};
  if (::lstat(unit.c_str(), &info) != 0) return -1;
  if (::unlink(wantsPath(serviceName).c_str()) != 0 && errno != ENOENT) return -1;
  if (::unlink(unit.c_str()) != 0) return -1;
  reloadSystemd();
  return 0;
}

std::optional<std::string> executablePath(const char* argv0) {
  if (argv0 != nullptr && std::string_view(argv0).find('/') != std::string_view::npos) {
    if (argv0[0] == '/') return std::string(argv0);
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    std::string path = cwd;
    std::string_view relative = argv0;
    while (relative.starts_with("./")) relative.remove_prefix(2);
    if (path != "/") path += '/';
    path += relative;
    return path;
  }
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

int runInstall(const char* argv0, const char* displayName) {
  const std::string name = displayName != nullptr ? displayName : kDisplayName;
  const std::string shown = logSafe(name);
  bool installed = false;
  if (isServiceInstalled(kServiceName, installed) != 0) return 0;
  if (installed) {
    std::printf("\nService '%s' is already installed.", shown.c_str());
    return 0;
  }
  const auto path = executablePath(argv0);
  if (path && installService(kServiceName, name, *path) == 0)
    std::printf("\nService '%s' installation successful done.", shown.c_str());
  else
    std::printf("\nInstallation of Service '%s' failed.", shown.c_str());
  return 0;
}

int runUninstall() {
  if (uninstallService(kServiceName) == 0)
    std::printf("\nService '%s' successful uninstalled.", kDisplayName);
  else
    std::printf("\nUninstall of Service '%s' failed.", kDisplayName);
  return 0;
}

}  // namespace cemi
