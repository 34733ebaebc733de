#include "CWebVersions.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "CWebDescriptor.h"

namespace cemi {
namespace {

constexpr std::size_t kMaxRecordBytes = 64 * 1024;

bool makeDirectories(const std::string& path, std::string* error) {
  std::string partial;
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = path.find('/', at + 1);
    partial = path.substr(0, at);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0750) != 0 && errno != EEXIST) {
      *error = "cannot create the folder '" + partial + "': " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool readSmallFile(const std::string& path, std::size_t most, std::string* data) {
  CWebDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  data->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    data->append(buffer, static_cast<std::size_t>(n));
    if (data->size() > most) return false;
  }
}

std::string field(const Json& json, const char* key) {
  auto found = json.find(key);
  return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<VersionRecord> readRecord(const std::string& path) {
  std::string data;
  if (!readSmallFile(path, kMaxRecordBytes, &data)) return std::nullopt;
  const Json json = Json::parse(data, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  VersionRecord r{field(json, "id"),   field(json, "time"), field(json, "kind"),     field(json, "what"),
                  field(json, "site"), field(json, "name"), field(json, "ip"),       field(json, "port"),
                  field(json, "firmware"), field(json, "note")};
  if (!isVersionId(r.id)) return std::nullopt;
  return r;
}

std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

}  // namespace

Json recordJson(const VersionRecord& r) {
  return {{"id", r.id},     {"time", r.time}, {"kind", r.kind},         {"what", r.what}, {"site", r.site},
          {"name", r.name}, {"ip", r.ip},     {"port", r.port},         {"firmware", r.firmware},
          {"note", r.note}};
}

bool isSiteName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool isVersionId(const std::string& id) {
  static const char* kPattern = "99999999-999999-999-999";
  if (id.size() != std::strlen(kPattern)) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (kPattern[i] == '9' ? (id[i] < '0' || id[i] > '9') : id[i] != kPattern[i]) return false;
  }
  return true;
}

bool canonicalGateway(const std::string& ip, const std::string& port, std::string* ipOut, std::string* portOut) {
  in_addr addr{};
  if (::inet_pton(AF_INET, ip.c_str(), &addr) != 1) return false;
  char dotted[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &addr, dotted, sizeof dotted) == nullptr) return false;
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const int number = std::stoi(port);
  if (number < 1 || number > 65535) return false;
  *ipOut = dotted;
  *portOut = std::to_string(number);
  return true;
}

bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string pattern = path + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  CWebDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  auto failed = [&](const char* what) {
    *error = std::string("cannot ") + what + " '" + path + "': " + std::strerror(errno);
    if (fd.get() >= 0) fd.reset();
    ::unlink(name.data());
    return false;
  };
  if (fd.get() < 0) {
    *error = "cannot create a file beside '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (::fchmod(fd.get(), 0640) != 0) return failed("set the mode of");
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return failed("flush");
  if (::close(fd.release()) != 0) return failed("close");
  if (::rename(name.data(), path.c_str()) != 0) return failed("rename a file to");
  CWebDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

CWebVersions::CWebVersions(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string CWebVersions::gatewayDirectory(const std::string& site, const std::string& ip,
                                           const std::string& port) const {
  std::string canonicalIp, canonicalPort;
  if (!isSiteName(site) || !canonicalGateway(ip, port, &canonicalIp, &canonicalPort)) return {};
  return root_ + "/" + site + "/" + canonicalIp + "_" + canonicalPort;
}

std::string CWebVersions::nextId() {
  // Ids grow strictly under the lock: a clock reading at or before the last
  // one (another thread's, or a clock set back) continues the last stamp.
  std::lock_guard<std::mutex> guard(idMutex_);
  for (;;) {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03d", (utc.tm_year + 1900) % 10000,
                  (utc.tm_mon + 1) % 100, utc.tm_mday % 100, utc.tm_hour % 100, utc.tm_min % 100, utc.tm_sec % 100,
                  static_cast<int>(ms % 1000));
    if (lastStampMs_.empty() || stamp > lastStampMs_) {
      lastStampMs_ = stamp;
      sequence_ = 0;
    } else if (sequence_ < 999) {
      ++sequence_;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%03d", sequence_ % 1000);
    return lastStampMs_ + suffix;
  }
}

bool CWebVersions::save(VersionRecord record, const std::string& document, VersionRecord* saved,
                        std::string* error) {
  std::string ip, port;
  if (!isSiteName(record.site) || !canonicalGateway(record.ip, record.port, &ip, &port)) {
    *error = "the version names no valid site or gateway address";
    return false;
  }
  record.ip = ip;
  record.port = port;
  const std::string directory = gatewayDirectory(record.site, ip, port);
  if (!makeDirectories(directory, error)) return false;
  // An id whose record exists already (left by an earlier run under a clock
  // that was ahead) is never reused: a version is never replaced.
  struct stat existing {};
  do {
    record.id = nextId();
  } while (::lstat((directory + "/" + record.id + ".json").c_str(), &existing) == 0 ||
           ::lstat((directory + "/" + record.id + ".xml").c_str(), &existing) == 0);
  record.time = record.id.substr(0, 4) + "-" + record.id.substr(4, 2) + "-" + record.id.substr(6, 2) + " " +
                record.id.substr(9, 2) + ":" + record.id.substr(11, 2) + ":" + record.id.substr(13, 2);
  const std::string base = directory + "/" + record.id;
  if (!writeFileAtomically(base + ".xml", document, error)) return false;
  if (!writeFileAtomically(base + ".json", recordJson(record).dump(2) + "\n", error)) {
    ::unlink((base + ".xml").c_str());
    return false;
  }
  if (saved != nullptr) *saved = record;
  return true;
}

std::vector<VersionRecord> CWebVersions::list(const std::string& site, const std::string& ip,
                                              const std::string& port) const {
  std::vector<VersionRecord> records;
  const std::string directory = gatewayDirectory(site, ip, port);
  if (directory.empty()) return records;
  for (const std::string& name : entries(directory)) {
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    const std::string id = name.substr(0, name.size() - 5);
    if (!isVersionId(id)) continue;
    if (auto record = readRecord(directory + "/" + name); record && record->id == id) records.push_back(*record);
  }
  std::sort(records.begin(), records.end(), [](const VersionRecord& a, const VersionRecord& b) { return a.id > b.id; });
  return records;
}

std::vector<VersionRecord> CWebVersions::gateways(const std::string& site) const {
  std::vector<VersionRecord> newest;
  if (!isSiteName(site)) return newest;
  for (const std::string& name : entries(root_ + "/" + site)) {
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string::npos) continue;
    std::string ip, port;
    if (!canonicalGateway(name.substr(0, underscore), name.substr(underscore + 1), &ip, &port)) continue;
    if (ip + "_" + port != name) continue;
    std::vector<VersionRecord> records = list(site, ip, port);
    if (!records.empty()) newest.push_back(records.front());
  }
  std::sort(newest.begin(), newest.end(), [](const VersionRecord& a, const VersionRecord& b) { return a.name < b.name; });
  return newest;
}

bool CWebVersions::load(const std::string& site, const std::string& ip, const std::string& port,
                        const std::string& id, VersionRecord* record, std::string* document) const {
  const std::string directory = gatewayDirectory(site, ip, port);
  if (directory.empty() || !isVersionId(id)) return false;
  auto found = readRecord(directory + "/" + id + ".json");
  if (!found || found->id != id) return false;
  if (!readSmallFile(directory + "/" + id + ".xml", 64u << 20, document)) return false;
  *record = *found;
  return true;
}

std::optional<VersionRecord> CWebVersions::newest(const std::string& site, const std::string& ip,
                                                  const std::string& port, const std::string& kind,
                                                  const std::string& what) const {
  // Records are read newest first, and only until one matches: the page asks
  // for this on every check while a person types.
  const std::string directory = gatewayDirectory(site, ip, port);
  if (directory.empty()) return std::nullopt;
  std::vector<std::string> ids;
  for (const std::string& name : entries(directory)) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0 && isVersionId(name.substr(0, name.size() - 5))) {
      ids.push_back(name.substr(0, name.size() - 5));
    }
  }
  std::sort(ids.rbegin(), ids.rend());
  for (const std::string& id : ids) {
    auto record = readRecord(directory + "/" + id + ".json");
    if (record && record->id == id && record->kind == kind && record->what == what) return record;
  }
  return std::nullopt;
}

}  // namespace cemi
