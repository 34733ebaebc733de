#include "ZentdInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CEMISystemd.h"

namespace zentd {

namespace {

constexpr const char* kUnitName = "zentd.service";
constexpr const char* kWants = "multi-user.target.wants";

}  // namespace

std::string unitText(const std::string& executable, const std::vector<std::string>& arguments) {
  if (cemi::hasControlCharacters(executable)) return {};
  std::string command = cemi::quotedUnitWord(executable);
  for (const std::string& a : arguments) {
    if (cemi::hasControlCharacters(a)) return {};
    command += ' ';
    command += cemi::quotedUnitWord(a);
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
  const std::string unit = cemi::unitDirectory() + "/" + kUnitName;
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
  const std::string wants = cemi::unitDirectory() + "/" + kWants;
  const std::string link = wants + "/" + kUnitName;
  if ((::mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST) ||
      (::symlink(unit.c_str(), link.c_str()) != 0 && errno != EEXIST)) {
    message = link + ": " + std::strerror(errno);
    ::unlink(unit.c_str());
    return -1;
  }
  cemi::reloadSystemd();
  message = "installed " + unit;
  return 0;
}

int uninstallUnit(std::string& message) {
  const std::string unit = cemi::unitDirectory() + "/" + kUnitName;
  struct stat info {};
  if (::lstat(unit.c_str(), &info) != 0) {
    message = unit + " is not installed";
    return -1;
  }
  const std::string link = cemi::unitDirectory() + "/" + kWants + "/" + kUnitName;
  if ((::unlink(link.c_str()) != 0 && errno != ENOENT) || ::unlink(unit.c_str()) != 0) {
    message = unit + ": " + std::strerror(errno);
    return -1;
  }
  cemi::reloadSystemd();
  message = "removed " + unit;
  return 0;
}

}  // namespace zentd
