#include "CWebCheck.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "CEMIConfiguration.h"
#include "CEMIXmlParser.h"

namespace cemi {
namespace {

constexpr int kTypeVariable = 30;  // a variable's value type
constexpr int kTypePeriod = 49;    // calendar period switch; also the Cancel procedure
constexpr int kTypeScene = 54;     // scene reference
constexpr int kTypeDelay = 61;     // the Delay procedure's unsigned 16-bit value
constexpr long long kNoneNumber = 255;  // one-byte reference fields: 255 means none

std::string text(const Json& row, const char* key) {
  auto found = row.find(key);
  return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool allDigits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

/// A whole decimal number, optionally signed, of at most 10 digits.
bool readInteger(const std::string& s, long long* value) {
  std::string digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::stoll(digits) * (negative ? -1 : 1);
  return true;
}

/// A decimal number with an optional fraction ("21", "-3.25").
bool readDecimal(const std::string& s, double* value, int* decimals) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  *decimals = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++*decimals;
  }
  if (i != s.size() || digits == 0 || digits > 12) return false;
  *value = std::strtod(s.c_str(), nullptr);
  return std::isfinite(*value);
}

bool readRange(const std::string& s, long long low, long long high, long long* value) {
  return readInteger(s, value) && *value >= low && *value <= high;
}

std::string rangeText(long long low, long long high) {
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

/// What is wrong with `value` for a target or source of value type `type`;
/// empty when it fits.
std::string checkValue(int type, const std::string& value) {
  long long n = 0;
  switch (type) {
    case 0:
      return value.empty() ? "" : "this object carries no value: leave the value empty";
    case 1:
    case 2:
    case 3:
    case kTypeVariable:
      return value == "0" || value == "1" ? "" : "the value is 0 or 1";
    case 4:
      return readRange(value, 0, 255, &n) ? "" : "the value is " + rangeText(0, 255);
    case 5:
      return readRange(value, -128, 127, &n) ? "" : "the value is " + rangeText(-128, 127);
    case 6:
    case kTypeDelay:
      return readRange(value, 0, 65535, &n) ? "" : "the value is " + rangeText(0, 65535);
    case 7:
      return readRange(value, -32768, 32767, &n) ? "" : "the value is " + rangeText(-32768, 32767);
    case 8: {
      double v = 0;
      int decimals = 0;
      if (!readDecimal(value, &v, &decimals) || decimals > 2 || v < -671088.64 || v > 670760.96) {
        return "the value is a number from -671088.64 to 670760.96 with at most two decimals";
      }
      return "";
    }
    case 9:
    case 10:
      return readRange(value, -2147483648LL, 2147483647LL, &n) ? "" : "the value is a whole 32-bit number";
    case 11: {
      double v = 0;
      int decimals = 0;
      if (!readDecimal(value, &v, &decimals) || decimals > 6 || std::fabs(v) > 3.4e38) {
        return "the value is a number with at most six decimals";
      }
      return "";
    }
    default:
      return value.empty() ? "" : "this target takes no value: leave the value empty";
  }
}

/// The gateway's things that references point to.
struct Context {
  std::map<long long, int> objectTypes;  // object id -> type
  std::set<long long> scenes;
  std::set<long long> periods;
  std::set<long long> procedures;
  long long maxVariables = 30;
  bool scenesKnown = false;   // else scene references cannot be checked
  bool periodsKnown = false;
  bool objectsKnown = false;
};

void addObjects(Context& context, const Json& rows) {
  for (const Json& row : rows) {
    long long id = 0, type = 0;
    if (readInteger(text(row, "id"), &id) && readInteger(text(row, "type"), &type)) {
      context.objectTypes[id] = static_cast<int>(type);
    }
  }
  context.objectsKnown = true;
}

Context contextOf(const Json& model, DocumentKind kind, const Json* reference) {
  Context context;
  auto has = [](const Json& m, const char* key) { return m.contains("sections") && m["sections"].contains(key); };
  const Json* sources[2] = {&model, reference};
  // Objects, scenes and periods come from the model when it holds them
  // (a configuration), otherwise from the reference.
  for (const Json* source : sources) {
    if (source == nullptr || !source->is_object()) continue;
    if (!context.objectsKnown && has(*source, "objects")) addObjects(context, sectionRows(*source, "objects"));
    if (!context.scenesKnown && (has(*source, "scenes") || (source == &model && kind == DocumentKind::Config))) {
      for (const Json& row : sectionRows(*source, "scenes")) {
        long long n = 0;
        if (readInteger(text(row, "scene"), &n)) context.scenes.insert(n);
      }
      context.scenesKnown = true;
    }
    if (!context.periodsKnown && (has(*source, "periods") || (source == &model && kind == DocumentKind::Config))) {
      for (const Json& row : sectionRows(*source, "periods")) {
        long long n = 0;
        if (readInteger(text(row, "id"), &n)) context.periods.insert(n);
      }
      context.periodsKnown = true;
    }
    if (context.procedures.empty() && has(*source, "procedures")) {
      for (const Json& row : sectionRows(*source, "procedures")) {
        long long n = 0;
        if (readInteger(text(row, "id"), &n)) context.procedures.insert(n);
      }
    }
    if (source->contains("constraints") && (*source)["constraints"].contains("variables-max")) {
      long long n = 0;
      if (readInteger(text((*source)["constraints"], "variables-max"), &n)) context.maxVariables = n;
    }
  }
  if (context.procedures.empty()) context.procedures = {kTypeDelay};
  return context;
}

/// A reference text split into its word and numbers; false when it is not
/// of the form word:N or word:N:T.
struct Reference {
  std::string word;
  long long number = 0;
  long long extra = -1;
};

bool parseReference(const std::string& value, Reference* ref) {
  const std::size_t colon = value.find(':');
  if (colon == std::string::npos) return false;
  ref->word = value.substr(0, colon);
  std::string rest = value.substr(colon + 1);
  const std::size_t second = rest.find(':');
  if (second != std::string::npos) {
    if (!allDigits(rest.substr(second + 1))) return false;
    ref->extra = std::stoll(rest.substr(second + 1));
    rest = rest.substr(0, second);
  }
  if (!allDigits(rest)) return false;
  ref->number = std::stoll(rest);
  return true;
}

class Checker {
 public:
  Checker(const Json& model, DocumentKind kind, const Json* reference)
      : model_(model), kind_(kind), reference_(reference), context_(contextOf(model, kind, reference)) {}

  std::vector<CheckIssue> run() {
    if (kind_ == DocumentKind::Config) {
      checkLocation();
      checkObjects();
      checkPeriods();
      checkAstro();
      checkCalendar();
      checkScenes();
      checkEvents();
      checkLogic();
    }
    if (kind_ != DocumentKind::Route) checkSchedules();
    if (kind_ == DocumentKind::Route) checkRoute();
    checkGateway();
    return std::move(issues_);
  }

 private:
  void issue(const std::string& section, int row, const std::string& field, const std::string& message) {
    issues_.push_back({section, row, field, message});
  }

  long long limit(const char* key, long long fallback) const {
    for (const Json* source : {&model_, reference_}) {
      if (source == nullptr || !source->contains("constraints")) continue;
      long long n = 0;
      if (readInteger(text((*source)["constraints"], key), &n)) return n;
    }
    return fallback;
  }

  void checkCount(const char* section, const char* limitKey, const char* what) {
    const long long count = static_cast<long long>(sectionRows(model_, section).size());
    long long most = static_cast<long long>(CEMIConfiguration::kMaxEntries);
    if (limitKey != nullptr) most = limit(limitKey, most);
    if (count > most) {
      issue(section, -1, "",
            "the gateway takes at most " + std::to_string(most) + " " + what + "; this has " + std::to_string(count));
    }
  }

  void checkBool(const std::string& section, int row, const Json& r, const char* key) {
    const std::string v = text(r, key);
    if (v != "0" && v != "1") issue(section, row, key, "0 or 1");
  }

  /// Checks an object reference; returns its type, or -1.
  int objectType(const std::string& section, int row, const char* field, long long number, long long most) {
    if (number > most) {
      issue(section, row, field, "object numbers go up to " + std::to_string(most));
      return -1;
    }
    if (!context_.objectsKnown) {
      issue(section, row, field, "the gateway's objects are not known: read the whole configuration first");
      return -1;
    }
    auto found = context_.objectTypes.find(number);
    if (found == context_.objectTypes.end()) {
      issue(section, row, field, "there is no object " + std::to_string(number));
      return -1;
    }
    return found->second;
  }

  bool variableOk(const std::string& section, int row, const char* field, long long number) {
    if (number >= context_.maxVariables || number >= kNoneNumber) {
      issue(section, row, field,
            "variables go from 0 to " + std::to_string(std::min(context_.maxVariables, kNoneNumber) - 1));
      return false;
    }
    return true;
  }

  bool sceneOk(const std::string& section, int row, const char* field, long long number) {
    if (number >= kNoneNumber) {
      issue(section, row, field, "scene numbers go from 0 to 254");
      return false;
    }
    if (context_.scenesKnown && context_.scenes.count(number) == 0) {
      issue(section, row, field, "there is no scene " + std::to_string(number));
      return false;
    }
    return true;
  }

  /// A target of a schedule, calendar action or scene part. Returns the
  /// value type it gives, or -1 when it is wrong (the issue is recorded).
  int checkTarget(const std::string& section, int row, const std::string& value, const std::set<std::string>& words) {
    Reference ref;
    std::string allowed;
    for (const std::string& w : words) allowed += (allowed.empty() ? "" : ", ") + w + ":N";
    if (!parseReference(value, &ref) || words.count(ref.word) == 0 || (ref.extra >= 0 && ref.word != "combo")) {
      issue(section, row, "target", "write the target as " + allowed);
      return -1;
    }
    if (ref.word == "object") return objectType(section, row, "target", ref.number, 65535);
    if (ref.word == "combo") {
      if (ref.extra < 0 || ref.extra > 63 || ref.number > 65535) {
        issue(section, row, "target", "write combo:N:T with an object N and a type T from 0 to 63");
        return -1;
      }
      return static_cast<int>(ref.extra);
    }
    if (ref.word == "var") return variableOk(section, row, "target", ref.number) ? kTypeVariable : -1;
    if (ref.word == "scene") return sceneOk(section, row, "target", ref.number) ? kTypeScene : -1;
    if (ref.word == "period") {
      if (ref.number > 7 || (context_.periodsKnown && context_.periods.count(ref.number) == 0)) {
        issue(section, row, "target", "there is no period " + std::to_string(ref.number));
        return -1;
      }
      return kTypePeriod;
    }
    // procedure
    if (context_.procedures.count(ref.number) == 0) {
      std::string known;
      for (long long p : context_.procedures) known += (known.empty() ? "" : ", ") + std::to_string(p);
      issue(section, row, "target", "this gateway has the procedures " + known);
      return -1;
    }
    return static_cast<int>(ref.number);
  }

  void checkValueCell(const std::string& section, int row, int type, const std::string& value) {
    if (type < 0) return;
    if (std::string problem = checkValue(type, value); !problem.empty()) issue(section, row, "value", problem);
  }

  static bool readClock(const std::string& v, long long* hours, long long* minutes) {
    const std::size_t colon = v.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2 || v.size() - colon - 1 != 2) return false;
    return allDigits(v.substr(0, colon)) && allDigits(v.substr(colon + 1)) &&
           readInteger(v.substr(0, colon), hours) && readInteger(v.substr(colon + 1), minutes);
  }

  void checkClock(const std::string& section, int row, const Json& r, const char* key) {
    long long h = 0, m = 0;
    if (!readClock(text(r, key), &h, &m) || h > 23 || m > 59) issue(section, row, key, "a time of day, HH:MM");
  }

  void checkGateway() {
    const Json& gateway = model_.contains("gateway") ? model_["gateway"] : Json::object();
    const std::string ip = text(gateway, "ip");
    in_addr addr{};
    if (::inet_pton(AF_INET, ip.c_str(), &addr) != 1) issue("gateway", -1, "ip", "the gateway's IPv4 address");
    long long port = 0;
    if (!readRange(text(gateway, "port"), 1, 65535, &port)) issue("gateway", -1, "port", "a port from 1 to 65535");
    const std::string name = text(gateway, "name");
    if (name.empty()) issue("gateway", -1, "name", "the gateway needs a name");
    for (char c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || c == ':') {
        issue("gateway", -1, "name", "the name must not hold ':' or control characters");
        break;
      }
    }
  }

  void checkLocation() {
    const Json& location = model_.contains("location") ? model_["location"] : Json::object();
    if (location.contains("timezone")) {
      const std::string v = text(location, "timezone");
      bool hex = !v.empty() && v.size() <= 8;
      for (char c : v) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
      if (!hex) issue("location", -1, "timezone", "up to 8 hexadecimal digits");
    }
    if (location.contains("daylight")) {
      long long n = 0;
      if (!readRange(text(location, "daylight"), 0, 255, &n)) issue("location", -1, "daylight", rangeText(0, 255));
    }
    for (const char* key : {"latitude", "longitude"}) {
      if (!location.contains(key)) continue;
      const std::string v = text(location, key);
      const long long most = std::string(key) == "latitude" ? 90 : 180;
      const std::size_t point = v.find('.');
      long long whole = 0, fraction = 0;
      const std::string frac = point == std::string::npos ? "" : v.substr(point + 1);
      const bool ok = point != std::string::npos && readRange(v.substr(0, point), -most, most, &whole) &&
                      allDigits(frac) && readRange(frac, 0, 32767, &fraction) && (frac.size() == 1 || frac[0] != '0') &&
                      !(whole == 0 && !v.empty() && v[0] == '-');
      if (!ok) {
        issue("location", -1, key,
              std::string("degrees, a point and a whole number (the gateway keeps \"47.5\" and \"47.05\" alike as 47 and "
                          "5); from -") +
                  std::to_string(most) + " to " + std::to_string(most));
      }
    }
  }

  void checkObjects() {
    const Json& rows = sectionRows(model_, "objects");
    const Json* gatewayObjects = nullptr;
    if (reference_ != nullptr && reference_->contains("sections") && (*reference_)["sections"].contains("objects")) {
      gatewayObjects = &(*reference_)["sections"]["objects"];
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int row = static_cast<int>(i);
      const int length = latin1Length(text(rows[i], "label"));
      if (length < 0) issue("objects", row, "label", "the gateway stores labels in ISO-8859-1 (Western European letters)");
      if (length > 20) issue("objects", row, "label", "at most 20 characters");
      if (gatewayObjects != nullptr && i < gatewayObjects->size() &&
          text(rows[i], "type") != text((*gatewayObjects)[i], "type")) {
        issue("objects", row, "type",
              "the gateway's object " + std::to_string(i) + " has type " + text((*gatewayObjects)[i], "type") +
                  "; the gateway refuses a configuration whose object types differ");
      }
    }
    if (gatewayObjects != nullptr && rows.size() > gatewayObjects->size()) {
      issue("objects", -1, "",
            "the gateway has " + std::to_string(gatewayObjects->size()) + " objects; this configuration has " +
                std::to_string(rows.size()));
    }
    checkCount("objects", nullptr, "objects");
  }

  void checkPeriods() {
    const Json& rows = sectionRows(model_, "periods");
    std::set<long long> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int row = static_cast<int>(i);
      long long id = 0;
      if (!readRange(text(rows[i], "id"), 0, 7, &id)) {
        issue("periods", row, "id", rangeText(0, 7));
      } else if (!seen.insert(id).second) {
        issue("periods", row, "id", "period " + std::to_string(id) + " is listed twice");
      }
      const int length = latin1Length(text(rows[i], "label"));
      if (length < 0) issue("periods", row, "label", "the gateway stores labels in ISO-8859-1 (Western European letters)");
      if (length > 10) issue("periods", row, "label", "at most 10 characters");
    }
  }

  void checkAstro() {
    const Json& rows = sectionRows(model_, "astro");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      long long id = 0;
      if (!readRange(text(rows[i], "id"), 1, 366, &id)) issue("astro", static_cast<int>(i), "id", rangeText(1, 366));
      checkClock("astro", static_cast<int>(i), rows[i], "sunrise");
      checkClock("astro", static_cast<int>(i), rows[i], "sunset");
    }
  }

  void checkSchedules() {
    const Json& rows = sectionRows(model_, "schedules");
    checkCount("schedules", "schedules-max", "schedules");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int row = static_cast<int>(i);
      const Json& r = rows[i];
      for (const char* key : {"enabled", "astro", "postprocess"}) checkBool("schedules", row, r, key);
      long long period = 0;
      if (!readRange(text(r, "period"), 0, 7, &period)) {
        issue("schedules", row, "period", rangeText(0, 7));
      } else if (period != 0 && context_.periodsKnown && context_.periods.count(period) == 0) {
        issue("schedules", row, "period", "there is no period " + std::to_string(period));
      }
      long long h = 0, m = 0;
      const std::string time = text(r, "time");
      if (text(r, "astro") == "1") {
        const bool form = time.size() >= 6 && (time[0] == 'S' || time[0] == 'R') && (time[1] == '+' || time[1] == '-') &&
                          readClock(time.substr(2), &h, &m);
        if (!form || m > 59 || h * 60 + m > 119) {
          issue("schedules", row, "time",
                "an astro time: S (sunset) or R (sunrise), + or -, and an offset of at most 01:59, as S-00:30");
        }
      } else if (!readClock(time, &h, &m) || h > 23 || m > 59) {
        issue("schedules", row, "time", "a time of day, HH:MM");
      }
      const std::string dow = text(r, "dow");
      bool days = dow.size() == 7;
      for (char c : dow) days = days && (c == '0' || c == '1');
      if (!days) issue("schedules", row, "dow", "seven 0 or 1, Monday first");
      const int type = checkTarget("schedules", row, text(r, "target"), {"object", "var", "scene", "procedure", "combo"});
      if (type != kTypeScene) checkValueCell("schedules", row, type, text(r, "value"));
    }
  }

  void checkCalendar() {
    const Json& rows = sectionRows(model_, "calendar");
    checkCount("calendar", "calendar-max", "calendar entries");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int row = static_cast<int>(i);
      const Json& r = rows[i];
      const std::string kind = text(r, "kind");
      if (kind != "calaction" && kind != "calperiod") {
        issue("calendar", row, "kind", "calaction or calperiod");
        continue;
      }
      checkBool("calendar", row, r, "enabled");
      const std::string date = text(r, "date");
      long long y = 0, mo = 0, d = 0;
      const bool form = date.size() == 10 && date[4] == '-' && date[7] == '-' && allDigits(date.substr(0, 4)) &&
                        allDigits(date.substr(5, 2)) && allDigits(date.substr(8, 2)) &&
                        readInteger(date.substr(0, 4), &y) && readInteger(date.substr(5, 2), &mo) &&
                        readInteger(date.substr(8, 2), &d);
      static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      if (!form || (y != 0 && (y < 2001 || y > 2255)) || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1]) {
        issue("calendar", row, "date", "a date YYYY-MM-DD; the year 0000 for every year, or 2001 to 2255");
      }
      if (kind == "calperiod") {
        checkTarget("calendar", row, text(r, "target"), {"period"});
        continue;
      }
      checkBool("calendar", row, r, "postprocess");
      checkClock("calendar", row, r, "time");
      const int type = checkTarget("calendar", row, text(r, "target"), {"object", "var", "scene", "procedure"});
      checkValueCell("calendar", row, type, text(r, "value"));
    }
  }

  void checkScenes() {
    const Json& rows = sectionRows(model_, "scenes");
    checkCount("scenes", "scenes-max", "scene parts");
    std::map<long long, int> parts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int row = static_cast<int>(i);
      const Json& r = rows[i];
      long long scene = 0;
      if (!readRange(text(r, "scene"), 0, 254, &scene)) {
        issue("scenes", row, "scene", rangeText(0, 254));
      } else if (++parts[scene] > 256) {
        issue("scenes", row, "scene", "a scene has at most 256 parts");
      }
      checkBool("scenes", row, r, "enabled");
      const int type = checkTarget("scenes", row, text(r, "target"), {"object", "procedure"});
      checkValueCell("scenes", row, type, text(r, "value"));
    }
  }

  /// An optional reference of one word ("" or word:N) to a one-byte field.
  bool optionalReference(const std::string& section, int row, const char* field, const std::string& value,
                         const std::set<std::string>& words, Reference* ref) {
    if (value.empty()) return false;
    std::string allowed;
    for (const std::string& w : words) allowed += (allowed.empty() ? "" : " or ") + w + ":N";
    if (!parseReference(value, ref) || words.count(ref->word) == 0 || ref->extra >= 0) {
      issue(section, row, field, "empty, or " + allowed);
      return false;
    }
    return true;
  }

  void checkEvents() {
    const Json& rows = sectionRows(model_, "events");
    checkCount("events", "events-max", "events");
    static const std::set<std::string> kConditions = {"any", "whenever_eq", "whenever_lt", "whenever_gt",
                                                      "eq",  "lt",          "gt"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int row = static_cast<int>(i);
      const Json& r = rows[i];
      checkBool("events", row, r, "enabled");
      Reference ref;
      int type = -1;
      if (!parseReference(text(r, "source"), &ref) || ref.word != "object" || ref.extra >= 0) {
        issue("events", row, "source", "write the source as object:N");
      } else {
        type = objectType("events", row, "source", ref.number, 65535);
      }
      if (kConditions.count(text(r, "condition")) == 0) {
        issue("events", row, "condition", "one of any, whenever_eq, whenever_lt, whenever_gt, eq, lt, gt");
      }
      checkValueCell("events", row, type, text(r, "value"));
      if (optionalReference("events", row, "store", text(r, "store"), {"var"}, &ref)) {
        variableOk("events", row, "store", ref.number);
      }
      if (optionalReference("events", row, "action", text(r, "action"), {"scene"}, &ref)) {
        sceneOk("events", row, "action", ref.number);
      }
    }
  }

  void checkLogic() {
    const Json& rows = sectionRows(model_, "logic");
    checkCount("logic", nullptr, "logic modules");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int row = static_cast<int>(i);
      const Json& r = rows[i];
      for (const char* key : {"enabled", "outmode", "AN", "BN", "CN", "DN"}) checkBool("logic", row, r, key);
      const std::string function = text(r, "function");
      if (function != "AND" && function != "OR") issue("logic", row, "function", "AND or OR");
      Reference ref;
      for (const char* input : {"A", "B", "C", "D"}) {
        if (!optionalReference("logic", row, input, text(r, input), {"object", "var"}, &ref)) continue;
        if (ref.word == "var") {
          variableOk("logic", row, input, ref.number);
        } else {
          objectType("logic", row, input, ref.number, kNoneNumber - 1);
        }
      }
      if (optionalReference("logic", row, "Y", text(r, "Y"), {"var"}, &ref)) variableOk("logic", row, "Y", ref.number);
      if (optionalReference("logic", row, "Z", text(r, "Z"), {"object"}, &ref)) {
        objectType("logic", row, "Z", ref.number, kNoneNumber - 1);
      }
      for (const char* output : {"Q", "QN"}) {
        if (optionalReference("logic", row, output, text(r, output), {"scene"}, &ref)) {
          sceneOk("logic", row, output, ref.number);
        }
      }
    }
  }

  static bool readGroupAddress(const std::string& v, long long* address) {
    long long parts[3] = {0, 0, 0};
    std::size_t start = 0;
    for (int k = 0; k < 3; ++k) {
      const std::size_t end = k < 2 ? v.find('/', start) : v.size();
      if (end == std::string::npos || !allDigits(v.substr(start, end - start))) return false;
      parts[k] = std::stoll(v.substr(start, end - start));
      start = end + 1;
    }
    if (parts[0] > 15 || parts[1] > 7 || parts[2] > 255) return false;
    *address = parts[0] << 11 | parts[1] << 8 | parts[2];
    return true;
  }

  void checkRoute() {
    const Json& route = model_.contains("route") && model_["route"].is_object() ? model_["route"] : Json::object();
    const std::string order = text(route, "order");
    if (order != "allow" && order != "deny") issue("route", -1, "order", "allow or deny");
    const std::string mca = text(route, "mca");
    in_addr addr{};
    if (!mca.empty() && ::inet_pton(AF_INET, mca.c_str(), &addr) != 1) {
      issue("route", -1, "mca", "a dotted IPv4 multicast address, or empty");
    }
    const Json& rows = sectionRows(model_, "route");
    const char* form = "a group address main/middle/sub (0-15/0-7/0-255), not 0/0/0";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int row = static_cast<int>(i);
      const Json& r = rows[i];
      const std::string kind = text(r, "kind");
      long long begin = 0, end = 0;
      const bool beginOk = readGroupAddress(text(r, "begin"), &begin) && begin >= 1;
      if (!beginOk) issue("route", row, "begin", form);
      if (kind == "single") {
        if (!text(r, "end").empty()) issue("route", row, "end", "a single address has no last address");
      } else if (kind == "range") {
        if (!readGroupAddress(text(r, "end"), &end) || end < 1) {
          issue("route", row, "end", form);
        } else if (beginOk && end <= begin) {
          issue("route", row, "end", "the last address comes after the first");
        }
      } else {
        issue("route", row, "kind", "single or range");
      }
    }
  }

  const Json& model_;
  DocumentKind kind_;
  const Json* reference_;
  Context context_;
  std::vector<CheckIssue> issues_;
};

}  // namespace

int latin1Length(const std::string& utf8) {
  int count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++count) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      if (c < 0x20) return -1;
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      i += 2;
    } else {
      return -1;
    }
  }
  return count;
}

std::vector<CheckIssue> checkModel(const Json& model, DocumentKind kind, const Json* reference) {
  if (!model.is_object()) return {{"document", -1, "", "the document is missing"}};
  return Checker(model, kind, reference).run();
}

Json issuesJson(const std::vector<CheckIssue>& issues) {
  Json list = Json::array();
  for (const CheckIssue& issue : issues) {
    list.push_back({{"section", issue.section}, {"row", issue.row}, {"field", issue.field}, {"message", issue.message}});
  }
  return list;
}

ParserVerdict checkWithServiceParser(const std::string& document) {
  ParserVerdict verdict;
  CEMIConfiguration configuration;
  std::istringstream in(document);
  std::ostringstream reply;
  const int result = CEMIXmlParser().parse(in, document.size(), configuration, reply);
  if (result == CEMIXmlParser::Parsed) {
    verdict.ok = true;
  } else if (result == CEMIXmlParser::NotWellFormed) {
    verdict.message = "the service's document parser finds the document not well formed";
  } else {
    verdict.message = "the service's document parser cannot process the document (a value is out of its range)";
  }
  return verdict;
}

}  // namespace cemi
