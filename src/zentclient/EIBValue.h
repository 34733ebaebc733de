/// The KNX 2-byte floating-point value: a 12-bit two's-complement mantissa M
/// and a 4-bit exponent E standing for M x 2^E hundredths of a unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Holds a number in hundredths, always one the 2-byte form can represent.
/// Conversions throw std::invalid_argument or std::range_error with the texts
/// below; a thrown conversion constructs nothing.
class EIBValue {
 public:
  static constexpr const char* kIncorrectString = "EIBValue : incorrect string";
  static constexpr const char* kExceedsRange = "EIBValue : value exeeds range";
  static constexpr std::int32_t kMaxHundredths = 67108863;   // 2047 x 2^15 rounded up
  static constexpr std::int32_t kMinHundredths = -67108864;  // -2048 x 2^15
  static constexpr std::uint8_t kAutoExponent = 255;

  /// Reads a decimal number as formatted stream input does (leading blanks,
  /// sign, digits, fraction, exponent; trailing characters ignored) and keeps
  /// it truncated to hundredths, normalised with the automatic exponent.
  /// Throws invalid_argument(kIncorrectString) when no finite number can be
  /// read (also "nan" and "inf"), range_error(kExceedsRange) when the value
  /// lies outside kMinHundredths..kMaxHundredths hundredths.
  explicit EIBValue(const std::string& text);
  explicit EIBValue(const char* text) : EIBValue(std::string(text ? text : "")) {}

  /// Decodes the first two bytes of the wire form. Fewer than two bytes throw
  /// invalid_argument("CZent - Exception: Bad Argument").
  explicit EIBValue(const std::vector<std::uint8_t>& bytes);

  /// "<integer part>.<two digits>", e.g. 21.50, 0.05, -0.50.
  std::string toString() const;

  /// The two wire bytes for the current exponent setting. With a fixed
  /// exponent whose mantissa does not fit, throws
  /// invalid_argument("CZent - Exception: Bad Argument").
  std::vector<std::uint8_t> toBytes() const;

  /// The value in hundredths.
  std::int32_t hundredths() const { return value_; }

  /// 0..15 fixes the exponent used by toBytes; 255 chooses it automatically.
  /// Other values throw invalid_argument("CZent - Exception: Bad Argument").
  void setExponent(std::uint8_t exponent);
  std::uint8_t exponent() const { return exponent_; }

 private:
  struct Normalised {
    std::int32_t mantissa;  // -2048..2047
    int exponent;           // 0..15
  };
  static Normalised normalise(std::int32_t hundredths, std::uint8_t exponent);

  std::int32_t value_ = 0;
  std::uint8_t exponent_ = kAutoExponent;
};

/// The text of every bad-argument error of the value and address types.
extern const std::string& eibBadArgumentText();

namespace tovik {
using ::EIBValue;
}
