/// KNX individual address area.line.item (4/4/8 bits of a 16-bit value).
#pragma once

#include <cstdint>
#include <string>

class EIBPhysicalAddr {
 public:
  /// Error texts, in this order: bad arguments, bad text, failed set.
  static constexpr const char* kMessages[] = {
      "EIBPhysicalAddr: argument(s) would not yield a correct physical address",
      "EIBPhysicalAddr: valid string format is \"area.line.item\"",
      "EIBPhysicalAddr: set operation would not yield a correct physical address",
  };

  EIBPhysicalAddr() = default;
  explicit EIBPhysicalAddr(std::uint16_t raw) : raw_(raw) {}
  /// area 0..15, line 0..15, item 0..255; otherwise std::invalid_argument(kMessages[0]).
  EIBPhysicalAddr(int area, int line, int item);
  /// "area.line.item" in decimal; another form throws kMessages[1], numbers
  /// out of range kMessages[0].
  explicit EIBPhysicalAddr(const std::string& text);

  std::uint16_t raw() const { return raw_; }
  void setRaw(std::uint16_t raw) { raw_ = raw; }
  /// Throws std::invalid_argument(kMessages[2]) when a part is out of range.
  void set(int area, int line, int item);

  int area() const { return raw_ >> 12; }
  int line() const { return (raw_ >> 8) & 0x0F; }
  int item() const { return raw_ & 0xFF; }
  std::string toString() const;

  bool operator==(const EIBPhysicalAddr& other) const { return raw_ == other.raw_; }

 private:
  std::uint16_t raw_ = 0;
};

namespace tovik {
using ::EIBPhysicalAddr;
}
