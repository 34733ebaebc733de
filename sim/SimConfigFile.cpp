#include "SimConfigFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace sim {

namespace {

constexpr std::size_t kMaxLine = 1 << 20;  // longer lines are refused, not read into memory whole

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool parseUnsigned(const std::string& text, unsigned long max, unsigned long& value) {
  std::string t = trim(text);
  if (t.empty()) return false;
  int base = 10;
  const char* begin = t.data();
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    begin += 2;
  }
  auto [ptr, ec] = std::from_chars(begin, t.data() + t.size(), value, base);
  return ec == std::errc() && ptr == t.data() + t.size() && value <= max;
}

bool parseHex(const std::string& text, std::vector<std::uint8_t>& out) {
  out.clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ':' || c == '-' || c == ',') {
      if (high >= 0) return false;  // separators only between whole bytes
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

// "<object>/<pid>" -> property key.
bool parseKey(const std::string& text, cemi::PropertyKey& key) {
  std::size_t slash = text.find('/');
  unsigned long o, p;
  if (slash == std::string::npos || !parseUnsigned(text.substr(0, slash), 0xFFFF, o) ||
      !parseUnsigned(text.substr(slash + 1), 0xFF, p))
    return false;
  key = cemi::PropertyKey{static_cast<std::uint16_t>(o), static_cast<std::uint8_t>(p)};
  return true;
}

// "a.b.c" with the given maxima.
bool parseTriple(const std::string& text, unsigned long max0, unsigned long max1, unsigned long max2,
                 unsigned long v[3]) {
  std::string t = trim(text);
  std::size_t d1 = t.find('.');
  std::size_t d2 = d1 == std::string::npos ? std::string::npos : t.find('.', d1 + 1);
  if (d2 == std::string::npos) return false;
  return parseUnsigned(t.substr(0, d1), max0, v[0]) && parseUnsigned(t.substr(d1 + 1, d2 - d1 - 1), max1, v[1]) &&
         parseUnsigned(t.substr(d2 + 1), max2, v[2]);
}

bool parseBool(const std::string& text, bool& value) {
  std::string t = trim(text);
  if (t == "1" || t == "yes" || t == "true" || t == "on") return value = true, true;
  if (t == "0" || t == "no" || t == "false" || t == "off") return value = false, true;
  return false;
}

// Collects the keys of one [gateway] section; built when the section ends.
struct Section {
  int line = 0;
  std::map<std::string, std::pair<std::string, int>> single;  // key -> (value, line)
  std::vector<std::pair<std::string, int>> objects;           // "object" lines
  std::vector<std::pair<std::string, int>> properties;        // "property" lines
};

const char* const kSingleKeys[] = {
    "name", "ip", "port", "project", "medium", "content", "serial", "mac", "knx-address", "firmware",
    "ip-address", "netmask", "router", "dhcp", "setup-multicast", "routing-multicast",
    "max-objects", "max-variables", "max-schedules", "max-events", "max-scenes", "max-modules",
    "max-calendar", "max-group-addresses",
    "fault-open", "fault-refuse-result", "fault-ack-result", "fault-negative", "fault-drop-after",
    "fault-silent", "fault-delay-ms", "knxip-endpoint",
    "knxip-lose-ack", "knxip-lose-answer", "knxip-repeat-answer", "knxip-wrong-counter", "knxip-answer-delay-ms",
    "knxip-disconnect-after", "knxip-silent-on-connect", "knxip-silent-after-connect",
};

class Builder {
 public:
  Builder(const std::string& source, std::string& error) : source_(source), error_(error) {}

  bool fail(int line, const std::string& message) {
    error_ = source_ + ":" + std::to_string(line) + ": " + message;
    return false;
  }

  /// One gateway from its section; `index` counts the sections from 0. The
  /// keys are checked in the order of the parts below.
  bool build(const Section& s, std::size_t index, CSimGatewayConfig& g) {
    const unsigned n = static_cast<unsigned>(index + 1);
    CSimLimits limits;
    if (!endpoint(s, n, g) || !limitsOf(s, limits)) return false;
    g.properties = makeFamilyProperties(limits);
    return identity(s, n, g.properties) && network(s, g.ip, g.properties) && content(s, g.properties) &&
           faultsOf(s, g.faults);
  }

 private:
  const std::pair<std::string, int>* get(const Section& s, const char* key) {
    auto it = s.single.find(key);
    return it == s.single.end() ? nullptr : &it->second;
  }

  bool number(const Section& s, const char* key, unsigned long max, unsigned long& value) {
    const auto* v = get(s, key);
    if (v == nullptr) return true;
    if (!parseUnsigned(v->first, max, value))
      return fail(v->second, std::string("\"") + key + "\" needs a number up to " + std::to_string(max));
    return true;
  }

  bool address(const Section& s, const char* key, const std::uint8_t fallback[4], CSimPropertyStore& store,
               cemi::PropertyKey property) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, fallback, 4);
    if (const auto* v = get(s, key); v != nullptr && !parseDotted(trim(v->first), bytes))
      return fail(v->second, std::string("\"") + key + "\" needs a dotted IPv4 address");
    (void)store.setElements(property, std::span<const std::uint8_t>(bytes, 4));
    return true;
  }

  // Name, endpoint, discovery data; gateway n defaults to sim-gateway-<n> at 192.168.1.<9 + n>:3671.
  bool endpoint(const Section& s, unsigned n, CSimGatewayConfig& g) {
    g.name = "sim-gateway-" + std::to_string(n);
    g.ip = "192.168.1." + std::to_string((9 + n) % 256);
    g.port = 3671;
    if (const auto* v = get(s, "name")) g.name = trim(v->first);
    if (const auto* v = get(s, "ip")) {
      std::uint8_t b[4];
      if (!parseDotted(trim(v->first), b)) return fail(v->second, "\"ip\" needs a dotted IPv4 address");
      g.ip = trim(v->first);
    }
    unsigned long value = g.port;
    if (!number(s, "port", 0xFFFF, value)) return false;
    g.port = static_cast<std::uint16_t>(value);
    value = 0;
    if (!number(s, "project", 0xFFFF, value)) return false;
    g.projectId = static_cast<std::uint16_t>(value);
    value = g.medium;
    if (!number(s, "medium", 0xFF, value)) return false;
    g.medium = static_cast<std::uint8_t>(value);
    if (const auto* v = get(s, "knxip-endpoint")) {
      const std::string text = trim(v->first);
      const std::size_t colon = text.find(':');
      std::uint8_t b[4];
      unsigned long port = 0;
      if (!parseDotted(text.substr(0, colon), b) ||
          (colon != std::string::npos && !parseUnsigned(text.substr(colon + 1), 0xFFFF, port)))
        return fail(v->second, "\"knxip-endpoint\" needs <IPv4 address>[:<port>]");
      g.knxipEndpoint = text;
    }
    return true;
  }

  bool limitsOf(const Section& s, CSimLimits& limits) {
    struct {
      const char* key;
      std::uint16_t* field;
    } limitKeys[] = {{"max-objects", &limits.objects},     {"max-variables", &limits.variables},
                     {"max-schedules", &limits.schedules}, {"max-events", &limits.events},
                     {"max-scenes", &limits.scenes},       {"max-modules", &limits.modules},
                     {"max-calendar", &limits.calendar},   {"max-group-addresses", &limits.groupAddresses}};
    for (auto& lk : limitKeys) {
      unsigned long value = *lk.field;
      if (!number(s, lk.key, 0x7FFF, value)) return false;
      *lk.field = static_cast<std::uint16_t>(value);
    }
    return true;
  }

  // Serial number, MAC address, individual address and firmware; gateway n
  // gets serial 00C5100000<n>, MAC 02:51:56:00:00:<9 + n>, address 1.1.<9 + n>, firmware 1.3.0.
  bool identity(const Section& s, unsigned n, CSimPropertyStore& store) {
    std::vector<std::uint8_t> bytes = {0x00, 0xC5, 0x10, 0x00, 0x00, static_cast<std::uint8_t>(n)};
    if (const auto* v = get(s, "serial"); v != nullptr && (!parseHex(trim(v->first), bytes) || bytes.size() != 6))
      return fail(v->second, "\"serial\" needs 6 bytes in hex (12 digits)");
    (void)store.setElements(cemi::PROP_SERIAL_NUMBER, bytes);
    bytes = {0x02, 0x51, 0x56, 0x00, 0x00, static_cast<std::uint8_t>(9 + n)};
    if (const auto* v = get(s, "mac"); v != nullptr && (!parseHex(trim(v->first), bytes) || bytes.size() != 6))
      return fail(v->second, "\"mac\" needs 6 bytes in hex, e.g. 02:51:56:00:00:0A");
    (void)store.setElements(cemi::PROP_MAC_ADDRESS, bytes);
    unsigned long t[3] = {1, 1, (9 + n) % 256};
    if (const auto* v = get(s, "knx-address"); v != nullptr && !parseTriple(v->first, 15, 15, 255, t))
      return fail(v->second, "\"knx-address\" needs area.line.device, e.g. 1.1.10");
    bytes = {static_cast<std::uint8_t>(t[0] << 4 | t[1]), static_cast<std::uint8_t>(t[2])};
    (void)store.setElements(cemi::PROP_KNX_ADDRESS, bytes);
    unsigned long f[3] = {1, 3, 0};
    if (const auto* v = get(s, "firmware"); v != nullptr && !parseTriple(v->first, 255, 255, 0xFFFF, f))
      return fail(v->second, "\"firmware\" needs major.minor.build, e.g. 1.3.0");
    bytes = {static_cast<std::uint8_t>(f[0]), static_cast<std::uint8_t>(f[1]), static_cast<std::uint8_t>(f[2] >> 8),
             static_cast<std::uint8_t>(f[2] & 0xFF)};
    (void)store.setElements(cemi::PROP_FIRMWARE, bytes);
    return true;
  }

  // Network settings; the defaults follow the gateway's own address.
  bool network(const Section& s, const std::string& ipText, CSimPropertyStore& store) {
    std::uint8_t ip[4], mask[4] = {255, 255, 255, 0}, router[4], multicast[4] = {224, 0, 23, 12};
    (void)parseDotted(ipText, ip);
    std::memcpy(router, ip, 4);
    router[3] = 1;
    return address(s, "ip-address", ip, store, cemi::PROP_IP_ADDRESS) &&
           address(s, "netmask", mask, store, cemi::PROP_SUBNET_MASK) &&
           address(s, "router", router, store, cemi::PROP_DEFAULT_GATEWAY) &&
           address(s, "dhcp", router, store, cemi::PROP_DHCP_SERVER) &&
           address(s, "setup-multicast", multicast, store, cemi::PROP_SETUP_MULTICAST) &&
           address(s, "routing-multicast", multicast, store, cemi::PROP_ROUTING_MULTICAST);
  }

  // The sample content or none, then the "object" lines, then the "property" lines.
  bool content(const Section& s, CSimPropertyStore& store) {
    std::string content = "sample";
    if (const auto* v = get(s, "content")) {
      content = trim(v->first);
      if (content != "sample" && content != "empty") return fail(v->second, "\"content\" is \"sample\" or \"empty\"");
    }
    if (content == "sample") fillSampleContent(store);
    return objects(s, store) && properties(s, store);
  }

  bool objects(const Section& s, CSimPropertyStore& store) {
    if (s.objects.empty()) return true;
    std::vector<std::uint8_t> labels, types;
    for (const auto& [text, line] : s.objects) {
      std::size_t comma = text.find(',');
      unsigned long type;
      if (comma == std::string::npos || !parseUnsigned(text.substr(0, comma), 11, type))
        return fail(line, "\"object\" needs <type 0-11>, <label>");
      std::string label = trim(text.substr(comma + 1));
      if (label.size() > 20) return fail(line, "an object label has at most 20 bytes");
      for (std::size_t i = 0; i < 20; ++i) labels.push_back(i < label.size() ? static_cast<std::uint8_t>(label[i]) : 0);
      types.push_back(static_cast<std::uint8_t>(type));
    }
    if (!store.setElements(cemi::PROP_OBJECT_TYPES, types) || !store.setElements(cemi::PROP_OBJECT_LABELS, labels))
      return fail(s.objects.back().second, "more objects than \"max-objects\"");
    return true;
  }

  bool properties(const Section& s, CSimPropertyStore& store) {
    std::vector<std::uint8_t> bytes;
    for (const auto& [text, line] : s.properties) {
      std::string t = trim(text);
      std::size_t space = t.find_first_of(" \t");
      cemi::PropertyKey key;
      if (!parseKey(space == std::string::npos ? t : t.substr(0, space), key))
        return fail(line, "\"property\" needs <object>/<pid> <hex bytes>");
      if (store.find(key) == nullptr)
        return fail(line, "no property " + std::to_string(key.objectType) + "/" + std::to_string(key.pid) +
                              " in this device");
      if (!parseHex(space == std::string::npos ? std::string() : t.substr(space + 1), bytes))
        return fail(line, "\"property\" bytes must be hex digits, two per byte");
      if (!store.setElements(key, bytes))
        return fail(line, "the bytes are not whole elements of this property, or more than its maximum");
    }
    return true;
  }

  bool faultsOf(const Section& s, CSimFaults& all) {
    CSimServerFaults& faults = all;
    if (const auto* v = get(s, "fault-open")) {
      std::string mode = trim(v->first);
      if (mode == "answer") faults.open = CSimServerFaults::Open::Answer;
      else if (mode == "never") faults.open = CSimServerFaults::Open::Never;
      else if (mode == "refuse") faults.open = CSimServerFaults::Open::Refuse;
      else return fail(v->second, "\"fault-open\" is answer, never or refuse");
    }
    unsigned long value = 1;
    if (!number(s, "fault-refuse-result", 0x7FFFFFFF, value)) return false;
    faults.refuseResult = static_cast<std::int32_t>(value);
    value = 0;
    if (!number(s, "fault-ack-result", 0x7FFFFFFF, value)) return false;
    faults.ackResult = static_cast<std::int32_t>(value);
    CSimDeviceFaults& device = all;
    if (const auto* v = get(s, "fault-negative")) {
      std::string setting = trim(v->first);
      std::size_t colon = setting.find(':');
      unsigned long code = cemi::DEVICE_ERR_VOID_PROPERTY;
      if (!parseKey(setting.substr(0, colon), device.negativeProperty) ||
          (colon != std::string::npos && !parseUnsigned(setting.substr(colon + 1), 0xFF, code)))
        return fail(v->second, "\"fault-negative\" needs <object>/<pid>[:<error code>]");
      device.negative = true;
      device.negativeCode = static_cast<std::uint8_t>(code);
    }
    value = 0;
    if (!number(s, "fault-drop-after", 0xFFFFFFFF, value)) return false;
    faults.dropAfter = static_cast<std::uint32_t>(value);
    if (const auto* v = get(s, "fault-silent"); v != nullptr && !parseBool(v->first, device.silent))
      return fail(v->second, "\"fault-silent\" is yes or no");
    value = 0;
    if (!number(s, "fault-delay-ms", 600000, value)) return false;
    faults.delayMs = static_cast<std::uint32_t>(value);
    return knxipFaultsOf(s, all.knxip);
  }

  // The KNXnet/IP endpoint's switches: counts from 1 per connection, 0 is off.
  bool knxipFaultsOf(const Section& s, knxip::GatewayFaults& faults) {
    struct {
      const char* key;
      std::uint32_t* field;
    } counts[] = {{"knxip-lose-ack", &faults.loseAck},
                  {"knxip-lose-answer", &faults.loseAnswer},
                  {"knxip-repeat-answer", &faults.repeatAnswer},
                  {"knxip-wrong-counter", &faults.wrongCounter},
                  {"knxip-disconnect-after", &faults.disconnectAfter}};
    for (auto& c : counts) {
      unsigned long value = *c.field;
      if (!number(s, c.key, 0xFFFFFFFF, value)) return false;
      *c.field = static_cast<std::uint32_t>(value);
    }
    unsigned long delay = 0;
    if (!number(s, "knxip-answer-delay-ms", 600000, delay)) return false;
    faults.answerDelay = knxip::Millis(delay);
    if (const auto* v = get(s, "knxip-silent-on-connect"); v != nullptr && !parseBool(v->first, faults.silentOnConnect))
      return fail(v->second, "\"knxip-silent-on-connect\" is yes or no");
    if (const auto* v = get(s, "knxip-silent-after-connect");
        v != nullptr && !parseBool(v->first, faults.silentAfterConnect))
      return fail(v->second, "\"knxip-silent-after-connect\" is yes or no");
    return true;
  }

  const std::string& source_;
  std::string& error_;
};

// Files are read whole line by line; anything this large is not a
// configuration or a state of this simulator.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;

bool sizeIsSane(const std::string& path, std::string& error) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxFileSize) {
    error = path + ": larger than 16 MiB, not read";
    return false;
  }
  if (ec && std::filesystem::is_directory(path)) {
    error = path + ": is a directory";
    return false;
  }
  return true;
}

}  // namespace

bool parseConfig(std::istream& in, const std::string& source, std::vector<CSimGatewayConfig>& out,
                 std::string& error) {
  out.clear();
  Builder builder(source, error);
  std::optional<Section> section;
  std::vector<Section> sections;
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    if (raw.size() > kMaxLine) return builder.fail(lineNo, "line too long");
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      if (line != "[gateway]") return builder.fail(lineNo, "unknown section " + line + " (only [gateway])");
      if (section) sections.push_back(std::move(*section));
      section.emplace();
      section->line = lineNo;
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return builder.fail(lineNo, "expected key = value");
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (!section) return builder.fail(lineNo, "\"" + key + "\" outside a [gateway] section");
    if (key == "object") {
      section->objects.emplace_back(value, lineNo);
    } else if (key == "property") {
      section->properties.emplace_back(value, lineNo);
    } else {
      bool known = false;
      for (const char* k : kSingleKeys) known = known || key == k;
      if (!known) return builder.fail(lineNo, "unknown key \"" + key + "\"");
      if (!section->single.emplace(key, std::make_pair(value, lineNo)).second)
        return builder.fail(lineNo, "\"" + key + "\" given twice");
    }
  }
  if (section) sections.push_back(std::move(*section));
  if (sections.empty()) return builder.fail(lineNo, "no [gateway] section");

  for (std::size_t i = 0; i < sections.size(); ++i) {
    CSimGatewayConfig g;
    if (!builder.build(sections[i], i, g)) return false;
    for (const CSimGatewayConfig& other : out)
      if (other.ip == g.ip && other.port == g.port)
        return builder.fail(sections[i].line, "two gateways at " + g.ip + ":" + std::to_string(g.port));
    out.push_back(std::move(g));
  }
  return true;
}

bool loadConfigFile(const std::string& path, std::vector<CSimGatewayConfig>& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  if (!sizeIsSane(path, error)) return false;
  return parseConfig(in, path, out, error);
}

bool saveState(const std::string& path, const std::vector<CSimGateway*>& gateways, std::string& error) {
  std::ostringstream text;
  text << "# zentsim state: the writable properties of each gateway, <object>/<pid> = hex bytes\n";
  static const char* kHex = "0123456789ABCDEF";
  for (const CSimGateway* g : gateways) {
    text << "[gateway " << g->ip() << ":" << g->port() << "]\n";
    CSimPropertyStore store = g->snapshot();
    for (const auto& [key, p] : store.all()) {
      if (p.readOnly) continue;
      text << key.objectType << "/" << unsigned{key.pid} << " =";
      for (std::uint8_t b : p.data) text << ' ' << kHex[b >> 4] << kHex[b & 15];
      text << '\n';
    }
  }
  const std::string data = text.str();
  const std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = temp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = temp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = temp + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool loadState(const std::string& path, const std::vector<CSimGateway*>& gateways, std::string& error,
               std::size_t& skipped) {
  skipped = 0;
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return true;
    error = path + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  if (!sizeIsSane(path, error)) return false;
  CSimGateway* current = nullptr;
  bool inSection = false;
  std::string raw;
  std::vector<std::uint8_t> bytes;
  while (std::getline(in, raw)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      inSection = true;
      current = nullptr;
      const std::string prefix = "[gateway ";
      if (line.size() > prefix.size() + 1 && line.compare(0, prefix.size(), prefix) == 0 && line.back() == ']') {
        std::string endpoint = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        for (CSimGateway* g : gateways)
          if (endpoint == g->ip() + ":" + std::to_string(g->port())) current = g;
      }
      if (current == nullptr) ++skipped;
      continue;
    }
    std::size_t eq = line.find('=');
    cemi::PropertyKey key;
    if (!inSection || current == nullptr || eq == std::string::npos || !parseKey(trim(line.substr(0, eq)), key) ||
        !parseHex(trim(line.substr(eq + 1)), bytes)) {
      ++skipped;
      continue;
    }
    CSimPropertyStore store = current->snapshot();
    const CSimProperty* p = store.find(key);
    if (p == nullptr || p->readOnly || !current->setProperty(key, bytes)) ++skipped;
  }
  if (in.bad()) {
    error = path + ": read error";
    return false;
  }
  return true;
}

}  // namespace sim
