/// KNX group address (15 bits, 1..0x7FFF), shown as main/middle/sub
/// (4/3/8 bits) or main/sub (4/11 bits).
#pragma once

#include <cstdint>
#include <string>

class EIBGroupAddr {
 public:
  /// Error texts, in this order: bad arguments, bad text, failed set, failed get.
  static constexpr const char* kMessages[] = {
      "EIBGroupAddr: argument(s) would not yield a correct group address",
      "EIBGroupAddr: valid string format is \"main/sub\" or \"main/middle/sub\"",
      "EIBGroupAddr: set operation would not yield a correct group address",
      "EIBGroupAddr: get operation not possible with current seting of useMiddleGroup)",
  };

  /// Process-wide default for useMiddleGroup of new addresses (initially false).
  static bool defaultUseMiddleGroup();
  static void setDefaultUseMiddleGroup(bool use);

  /// raw 1..0x7FFF; anything else throws std::invalid_argument(kMessages[0]).
  explicit EIBGroupAddr(std::uint16_t raw);
  /// main 0..15, sub 0..2047 (two-level form); throws kMessages[0] when out of range or 0/0.
  EIBGroupAddr(int main, int sub);
  /// main 0..15, middle 0..7, sub 0..255; throws kMessages[0] when out of range or 0/0/0.
  EIBGroupAddr(int main, int middle, int sub);
  /// "main/sub" or "main/middle/sub" in decimal; a text of another form throws
  /// kMessages[1], numbers out of range throw kMessages[0]. The form read sets useMiddleGroup.
  explicit EIBGroupAddr(const std::string& text);

  std::uint16_t raw() const { return raw_; }
  /// Throws std::invalid_argument(kMessages[2]) for 0 or values above 0x7FFF.
  void setRaw(std::uint16_t raw);

  int mainGroup() const { return raw_ >> 11; }
  /// Throws std::logic_error(kMessages[3]) unless useMiddleGroup.
  int middleGroup() const;
  /// The low 8 bits with useMiddleGroup, else the low 11 bits.
  int subGroup() const { return useMiddleGroup ? (raw_ & 0xFF) : (raw_ & 0x7FF); }

  /// "main/middle/sub" or "main/sub" according to useMiddleGroup.
  std::string toString() const;

  bool operator==(const EIBGroupAddr& other) const { return raw_ == other.raw_; }

  bool useMiddleGroup;

 private:
  std::uint16_t raw_ = 1;
};

namespace tovik {
using ::EIBGroupAddr;
}
