#include "EIBValue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

const std::string& eibBadArgumentText() {
  static const std::string text = "CZent - Exception: Bad Argument";
  return text;
}

EIBValue::EIBValue(const std::string& text) {
  std::istringstream in(text);
  double number = 0;
  if (!(in >> number) || !std::isfinite(number)) throw std::invalid_argument(kIncorrectString);
  double scaled = number * 100.0;
  // A decimal text names its hundredths exactly: 0.29 is 29 hundredths, not
  // the 28.999... that binary floating point gives before truncation.
  if (const double nearest = std::round(scaled); std::fabs(scaled - nearest) <= 1e-12 * std::max(1.0, std::fabs(scaled)))
    scaled = nearest;
  if (scaled > kMaxHundredths || scaled < kMinHundredths) throw std::range_error(kExceedsRange);
  const Normalised n = normalise(static_cast<std::int32_t>(scaled), kAutoExponent);
  value_ = n.mantissa * (std::int32_t{1} << n.exponent);
}

EIBValue::EIBValue(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 2) throw std::invalid_argument(eibBadArgumentText());
  const int e = (bytes[0] >> 3) & 15;
  std::int32_t m = ((bytes[0] & 7) << 8) | bytes[1];
  if (bytes[0] & 0x80) m -= 2048;  // sign bit extends over the upper bits
  value_ = m * (std::int32_t{1} << e);
}

void EIBValue::setExponent(std::uint8_t exponent) {
  if (exponent > 15 && exponent != kAutoExponent) throw std::invalid_argument(eibBadArgumentText());
  exponent_ = exponent;
}

EIBValue::Normalised EIBValue::normalise(std::int32_t v, std::uint8_t exponent) {
  std::int32_t m = v;
  int k = 0;
  if (exponent <= 15) {
    k = exponent;
    m = v >> k;
    if (m < -2048 || m > 2047) throw std::invalid_argument(eibBadArgumentText());
  } else {
    while (m < -2048 || m > 2047) {
      m >>= 1;
      ++k;
    }
  }
  if (k > 1) {
    const std::int32_t mask = (std::int32_t{1} << k) - 1;
    if ((v & mask) > (std::int32_t{1} << (k - 1))) ++m;
  }
  if (m > 2047) {
    // The rounding carried out of the 12-bit field: one more shift, unless
    // the exponent is fixed or already 15, where the mantissa saturates.
    if (exponent > 15 && k < 15) {
      m >>= 1;
      ++k;
    } else {
      m = 2047;
    }
  }
  return {m, k};
}

std::string EIBValue::toString() const {
  const std::int32_t whole = value_ / 100;
  const std::int32_t frac = std::abs(value_ % 100);
  // "%d.%02d", with the sign kept for values between -1 and 0.
  char text[24];
  std::snprintf(text, sizeof text, "%s%d.%02d", (value_ < 0 && whole == 0) ? "-" : "",
                static_cast<int>(whole), static_cast<int>(frac));
  return text;
}

std::vector<std::uint8_t> EIBValue::toBytes() const {
  const Normalised n = normalise(value_, exponent_);
  const auto first = static_cast<std::uint8_t>(((n.mantissa >> 8) & 0x87) | (n.exponent << 3));
  const auto second = static_cast<std::uint8_t>(n.mantissa & 0xFF);
  return {first, second};
}
