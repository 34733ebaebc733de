#include <atomic>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "EIBGroupAddr.h"
#include "EIBPhysicalAddr.h"

namespace {

std::atomic<bool> g_defaultUseMiddleGroup{false};

// Splits `text` at `separator` into decimal numbers. False when a part is
// empty, not a number, or the count differs from 2..3.
bool splitNumbers(const std::string& text, char separator, std::vector<int>& parts) {
  parts.clear();
  const char* p = text.data();
  const char* end = p + text.size();
  while (true) {
    int value = 0;
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || next == p) return false;
    parts.push_back(value);
    if (parts.size() > 3) return false;
    if (next == end) break;
    if (*next != separator) return false;
    p = next + 1;
  }
  return parts.size() >= 2;
}

std::uint16_t groupRaw(int main, int middle, int sub, bool threeLevel) {
  if (main < 0 || main > 15 || sub < 0) throw std::invalid_argument(EIBGroupAddr::kMessages[0]);
  int raw = 0;
  if (threeLevel) {
    if (middle < 0 || middle > 7 || sub > 255) throw std::invalid_argument(EIBGroupAddr::kMessages[0]);
    raw = (main << 11) | (middle << 8) | sub;
  } else {
    if (sub > 2047) throw std::invalid_argument(EIBGroupAddr::kMessages[0]);
    raw = (main << 11) | sub;
  }
  if (raw == 0) throw std::invalid_argument(EIBGroupAddr::kMessages[0]);
  return static_cast<std::uint16_t>(raw);
}

std::uint16_t physicalRaw(int area, int line, int item, const char* message) {
  if (area < 0 || area > 15 || line < 0 || line > 15 || item < 0 || item > 255)
    throw std::invalid_argument(message);
  return static_cast<std::uint16_t>((area << 12) | (line << 8) | item);
}

}  // namespace

bool EIBGroupAddr::defaultUseMiddleGroup() { return g_defaultUseMiddleGroup.load(); }
void EIBGroupAddr::setDefaultUseMiddleGroup(bool use) { g_defaultUseMiddleGroup.store(use); }

EIBGroupAddr::EIBGroupAddr(std::uint16_t raw) : useMiddleGroup(defaultUseMiddleGroup()) {
  if (raw == 0 || raw > 0x7FFF) throw std::invalid_argument(kMessages[0]);
  raw_ = raw;
}

EIBGroupAddr::EIBGroupAddr(int main, int sub)
    : useMiddleGroup(defaultUseMiddleGroup()), raw_(groupRaw(main, 0, sub, false)) {}

EIBGroupAddr::EIBGroupAddr(int main, int middle, int sub)
    : useMiddleGroup(defaultUseMiddleGroup()), raw_(groupRaw(main, middle, sub, true)) {}

EIBGroupAddr::EIBGroupAddr(const std::string& text) : useMiddleGroup(defaultUseMiddleGroup()) {
  std::vector<int> parts;
  if (!splitNumbers(text, '/', parts)) throw std::invalid_argument(kMessages[1]);
  useMiddleGroup = parts.size() == 3;
  raw_ = useMiddleGroup ? groupRaw(parts[0], parts[1], parts[2], true) : groupRaw(parts[0], 0, parts[1], false);
}

void EIBGroupAddr::setRaw(std::uint16_t raw) {
  if (raw == 0 || raw > 0x7FFF) throw std::invalid_argument(kMessages[2]);
  raw_ = raw;
}

int EIBGroupAddr::middleGroup() const {
  if (!useMiddleGroup) throw std::logic_error(kMessages[3]);
  return (raw_ >> 8) & 7;
}

std::string EIBGroupAddr::toString() const {
  std::string out = std::to_string(mainGroup()) + "/";
  if (useMiddleGroup) out += std::to_string(middleGroup()) + "/";
  return out + std::to_string(subGroup());
}

EIBPhysicalAddr::EIBPhysicalAddr(int area, int line, int item)
    : raw_(physicalRaw(area, line, item, kMessages[0])) {}

EIBPhysicalAddr::EIBPhysicalAddr(const std::string& text) {
  std::vector<int> parts;
  if (!splitNumbers(text, '.', parts) || parts.size() != 3) throw std::invalid_argument(kMessages[1]);
  raw_ = physicalRaw(parts[0], parts[1], parts[2], kMessages[0]);
}

void EIBPhysicalAddr::set(int area, int line, int item) { raw_ = physicalRaw(area, line, item, kMessages[2]); }

std::string EIBPhysicalAddr::toString() const {
  return std::to_string(area()) + "." + std::to_string(line()) + "." + std::to_string(item());
}
