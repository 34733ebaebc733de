// Scanning of outside text: trimming, splitting and the saturating decimal
// scans that request lines, documents, start parameters and settings share;
// and the descriptor owner.
#include "CEMIScan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CEMIDescriptor.h"

namespace cemi {
namespace {

TEST(CEMIScan, WhiteSpaceIsTheCLocaleSet) {
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) EXPECT_TRUE(isSpace(c)) << int{c};
  for (char c : {'\0', '\x08', '\x0e', 'a', '\x7f', '\xa0'}) EXPECT_FALSE(isSpace(c)) << int{c};
  EXPECT_EQ(trim(" \t\v\f\r\n a b \n\f"), "a b");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trimRight("  a \r\n"), "  a");
}

TEST(CEMIScan, SplitJoinsSeparatorRunsAndTrims) {
  EXPECT_EQ(splitPieces("object:: 5 ", ':'), (std::vector<std::string_view>{"object", "5"}));
  EXPECT_EQ(splitPieces("::a:", ':'), (std::vector<std::string_view>{"a"}));
  EXPECT_TRUE(splitPieces("", ':').empty());
  EXPECT_EQ(splitPieces("1/2/3, 1/2/4", ','), (std::vector<std::string_view>{"1/2/3", "1/2/4"}));
  EXPECT_EQ(splitPieces("a, ,b", ','), (std::vector<std::string_view>{"a", "", "b"}));  // a blank piece stays
}

TEST(CEMIScan, DecimalScanIsLeadingAndSaturates) {
  const std::pair<const char*, std::optional<std::int64_t>> rows[] = {
      {"3012", 3012},
      {"  -12abc", -12},
      {"+7", 7},
      {"\v\f9", 9},
      {"- 5", std::nullopt},
      {"-", std::nullopt},
      {"x1", std::nullopt},
      {"", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"184467440737095516170", INT64_MAX},
      {"99999999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-99999999999999999999999", INT64_MIN},
  };
  for (const auto& [text, value] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(scanDecimal(text), value);
  }
  EXPECT_EQ(scanInt("99999999999"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(scanInt("-99999999999"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(scanInt("x", 42), 42);
  // A scan of a view stops at its end, even when the bytes behind it are digits.
  const std::string digits = "12345";
  EXPECT_EQ(scanDecimal(std::string_view(digits).substr(0, 2)), 12);
}

TEST(CEMIScan, DecimalAtMovesOnlyPastANumber) {
  std::size_t pos = 1;
  EXPECT_EQ(scanDecimalAt("x 42y", pos), 42);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(scanDecimalAt("x 42y", pos), std::nullopt);
  EXPECT_EQ(pos, 4u);
}

TEST(CEMIScan, FieldScanStopsWhereScanfWould) {
  std::int32_t v[3] = {-1, -1, -1};
  EXPECT_EQ(scanFields("7:05", ':', v, 2), 2);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[1], 5);
  EXPECT_EQ(scanFields("7: 5", ':', v, 2), 2);  // a number may be preceded by blanks
  EXPECT_EQ(scanFields("7 :5", ':', v, 2), 1);  // the separator may not
  EXPECT_EQ(scanFields("2009-12", '-', v, 3), 2);
  EXPECT_EQ(scanFields("x", '-', v, 3), 0);
  EXPECT_EQ(scanFields("1/99999999999/-99999999999", '/', v, 3), 3);
  EXPECT_EQ(v[1], std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(v[2], std::numeric_limits<std::int32_t>::min());
}

TEST(CEMIScan, LengthsAreUnsignedAndSaturate) {
  const std::pair<const char*, std::uint32_t> rows[] = {
      {"123", 123},          {" 42abc", 42},        {"abc", 0},    {"", 0},
      {"-5", 0},             {"+7", 7},             {"4294967295", 0xFFFFFFFFu},
      {"4294967296", 0xFFFFFFFFu}, {"99999999999999999999999999", 0xFFFFFFFFu},
  };
  for (const auto& [text, value] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(scanLength(text), value);
  }
}

TEST(CEMIScan, ClampAndPorts) {
  EXPECT_EQ(clampTo(INT64_MIN, 1, 8), 1);
  EXPECT_EQ(clampTo(5, 1, 8), 5);
  EXPECT_EQ(clampTo(INT64_MAX, 1, 8), 8);
  EXPECT_FALSE(isValidPort(0));
  EXPECT_TRUE(isValidPort(1));
  EXPECT_TRUE(isValidPort(65535));
  EXPECT_FALSE(isValidPort(65536));
  EXPECT_FALSE(isValidPort(-1));
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(CEMIDescriptor, ClosesOnceAndMovesOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  {
    CEMIDescriptor first(fds[0]);
    CEMIDescriptor second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), fds[0]);
    CEMIDescriptor third;
    third = std::move(second);
    EXPECT_EQ(third.get(), fds[0]);
    EXPECT_TRUE(isOpen(fds[0]));
  }
  EXPECT_FALSE(isOpen(fds[0]));

  ASSERT_EQ(::pipe(fds), 0);
  CEMIDescriptor kept(fds[0]);
  kept.reset(fds[1]);  // closes the first end
  EXPECT_FALSE(isOpen(fds[0]));
  const int handed = kept.release();
  EXPECT_EQ(handed, fds[1]);
  EXPECT_FALSE(kept.valid());
  EXPECT_TRUE(isOpen(handed));
  ::close(handed);
}

}  // namespace
}  // namespace cemi
