#include "EIBValue.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ZentTestUtil.h"

using zenttest::Bytes;
using zenttest::toHex;

namespace {

struct TextCase {
  const char* text;
  Bytes bytes;
  const char* printed;
};

TEST(EIBValue, TextToBytesAndBack) {
  const TextCase cases[] = {
      {"21.5", {0x0C, 0x33}, "21.50"},
      {"0", {0x00, 0x00}, "0.00"},
      {"-1", {0x87, 0x9C}, "-1.00"},
      {"-0.5", {0x87, 0xCE}, "-0.50"},
      {"0.05", {0x00, 0x05}, "0.05"},
      {"  12abc", {0x04, 0xB0}, "12.00"},              // trailing characters are ignored
      {"-671088.64", {0xF8, 0x00}, "-671088.64"},      // the lower bound: M = -2048, E = 15
      {"671088.63", {0x7F, 0xFF}, "670760.96"},        // the upper bound saturates at M = 2047, E = 15
      {"20.49", {0x0C, 0x00}, "20.48"},                // one discarded bit is never rounded (k = 1)
      {"81.91", {0x1C, 0x00}, "81.92"},                // rounding carries to 2048: one more shift
      {"-81.91", {0x90, 0x00}, "-81.92"},              // -8191 >> 2 = -2048, rest 1: no rounding
      {"1e2", {0x1C, 0xE2}, "100.00"},
      {"0.29", {0x00, 0x1D}, "0.29"},                  // the decimal text's hundredths, not 28.999...
      {"-0.019", {0x87, 0xFF}, "-0.01"},               // truncated toward zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EIBValue value(std::string(c.text));
    EXPECT_EQ(toHex(value.toBytes()), toHex(c.bytes));
    EXPECT_EQ(value.toString(), c.printed);
    EXPECT_EQ(EIBValue(c.bytes).toString(), c.printed);
  }
}

TEST(EIBValue, RejectsBadTextWithItsMessage) {
  for (const char* text : {"abc", "", "-", "nan", "inf", "-infinity"}) {
    SCOPED_TRACE(text);
    try {
      EIBValue v{std::string(text)};
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "EIBValue : incorrect string");
    }
  }
  for (const char* text : {"671088.64", "-671088.65", "1e300"}) {
    SCOPED_TRACE(text);
    try {
      EIBValue v{std::string(text)};
      ADD_FAILURE() << "accepted";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "EIBValue : value exeeds range");
    }
  }
}

TEST(EIBValue, BytesNeedTwo) {
  try {
    EIBValue v(Bytes{0x0C});
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "CZent - Exception: Bad Argument");
  }
  EXPECT_THROW(EIBValue(Bytes{}), std::invalid_argument);
}

// Every 16-bit pattern decodes to a value whose encoding decodes to the same value.
TEST(EIBValue, EveryPatternSurvivesReencoding) {
  for (int pattern = 0; pattern <= 0xFFFF; ++pattern) {
    const Bytes bytes{static_cast<std::uint8_t>(pattern >> 8), static_cast<std::uint8_t>(pattern)};
    const EIBValue decoded(bytes);
    const EIBValue again(decoded.toBytes());
    ASSERT_EQ(again.hundredths(), decoded.hundredths()) << toHex(bytes);
    ASSERT_EQ(EIBValue(decoded.toString()).hundredths(), decoded.hundredths()) << toHex(bytes);
  }
}

TEST(EIBValue, FixedExponent) {
  EIBValue value(std::string("21.5"));  // 2150 hundredths
  value.setExponent(2);
  EXPECT_EQ(toHex(value.toBytes()), "12 19");  // 2150 >> 2 = 537, rest 2 is not above 2
  value.setExponent(0);
  EXPECT_THROW(value.toBytes(), std::invalid_argument);  // 2150 does not fit 12 bits
  EXPECT_THROW(value.setExponent(16), std::invalid_argument);
}

}  // namespace
