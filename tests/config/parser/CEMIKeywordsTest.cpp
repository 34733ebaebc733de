// The keyword table: fixed codes, exact and case-sensitive comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "CEMIKeywords.h"

namespace cemi {
namespace {

TEST(CEMIKeywords, LookupGivesTheFixedCodes) {
  const struct {
    const char* word;
    int code;
  } cases[] = {
      {"action", 0},       {"objects", 37},  {"sunset", 84},       {"route_table", 50}, {"events-max", 19},
      {"calendar-max", 82}, {"location", 33}, {"period", 43},       {"day", 11},         {"gateway", 22},
      {"Objects", KW_NONE}, {"objects ", KW_NONE}, {"", KW_NONE},   {"sunsetx", KW_NONE}, {"route-table", KW_NONE},
  };
  for (const auto& tc : cases) EXPECT_EQ(lookupKeyword(tc.word), tc.code) << tc.word;
  EXPECT_EQ(lookupKeyword(nullptr), KW_NONE);
}

TEST(CEMIKeywords, EveryCodeNamesADistinctWord) {
  std::set<std::string> words;
  for (int code = 0; code < KW_COUNT; ++code) {
    const char* word = keywordName(code);
    ASSERT_NE(word, nullptr) << code;
    EXPECT_EQ(lookupKeyword(word), code) << word;
    words.insert(word);
  }
  EXPECT_EQ(words.size(), 85u);
  EXPECT_EQ(keywordName(-1), nullptr);
  EXPECT_EQ(keywordName(KW_NONE), nullptr);
  // The section codes the parser, session and controller exchange.
  EXPECT_EQ(KW_OBJECTS, 37);
  EXPECT_EQ(KW_ASTRO, 2);
  EXPECT_EQ(KW_LOCATION, 33);
  EXPECT_EQ(KW_SCHEDULES, 55);
  EXPECT_EQ(KW_SCENES, 52);
  EXPECT_EQ(KW_EVENTS, 18);
  EXPECT_EQ(KW_LOGIC, 29);
  EXPECT_EQ(KW_CALENDAR, 5);
  EXPECT_EQ(KW_PERIODS, 44);
  EXPECT_EQ(KW_ROUTE_TABLE, 50);
}

}  // namespace
}  // namespace cemi
