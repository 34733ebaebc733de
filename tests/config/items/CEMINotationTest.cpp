#include "CEMINotation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "CEMIText.h"
#include "ItemTestSupport.h"
#include "TestData.h"

namespace cemi {
namespace {

using qvtest::toHex;

struct ValueRow {
  int type;
  const char* text;
  const char* host;    // value bytes after parseValue over AA AA AA AA
  const char* device;  // after swapValue
  const char* shown;   // formatValue of the host bytes
};

TEST(CEMINotation, ValueFieldsParseSwapAndFormat) {
  const ValueRow rows[] = {
      {1, "10", "01 AA AA AA", "01 AA AA AA", "1"},
      {2, "01", "00 AA AA AA", "00 AA AA AA", "0"},
      {30, "1", "01 AA AA AA", "01 AA AA AA", "1"},
      {4, "300", "2C 01 00 00", "2C 01 00 00", "44"},
      {5, "-1", "FF FF FF FF", "FF FF FF FF", "-1"},
      {6, "258", "02 01 00 00", "01 02 00 00", "258"},
      {7, "-2", "FE FF FF FF", "FF FE FF FF", "-2"},
      {7, "99999999999999999999", "FF FF FF 7F", "FF FF FF 7F", "-1"},
      {61, "65535", "FF FF 00 00", "FF FF 00 00", "65535"},
      {7, "abc", "AA AA AA AA", "AA AA AA AA", "-21846"},
      {8, "21.5", "0C 33 AA AA", "0C 33 AA AA", "21.50"},
      {8, "-1", "87 9C AA AA", "87 9C AA AA", "-1.00"},
      {9, "-2147483648", "00 00 00 80", "80 00 00 00", "-2147483648"},
      {9, "2147483647", "FF FF FF 7F", "7F FF FF FF", "2147483647"},
      {10, "4294967295", "FF FF FF FF", "FF FF FF FF", "-1"},
      {10, "3000000000", "00 5E D0 B2", "B2 D0 5E 00", "-1294967296"},
      {10, "99999999999999999999999", "FF FF FF FF", "FF FF FF FF", "-1"},
      {9, "-99999999999999999999999", "00 00 00 80", "80 00 00 00", "-2147483648"},
      {11, "1.5", "00 00 C0 3F", "3F C0 00 00", "1.500000"},
      {11, "-0.25x", "00 00 80 BE", "BE 80 00 00", "-0.250000"},
      {49, "5", "00 00 00 00", "00 00 00 00", ""},
      {54, "5", "00 00 00 00", "00 00 00 00", ""},
      {0, "5", "00 00 00 00", "00 00 00 00", ""},
  };
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(std::string("type ") + std::to_string(row.type) + " text " + row.text);
    std::uint8_t value[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    parseValue(row.text, row.type, value);
    EXPECT_EQ(toHex(value, 4), row.host);
    EXPECT_EQ(formatValue(row.type, value), row.shown);
    swapValue(row.type, value);
    EXPECT_EQ(toHex(value, 4), row.device);
    swapValue(row.type, value);
    EXPECT_EQ(toHex(value, 4), row.host);
  }
}

TEST(CEMINotation, FloatValueOutsideItsRangeThrows) {
  std::uint8_t value[4] = {};
  EXPECT_THROW(parseValue("abc", VT_FLOAT16, value), std::invalid_argument);
  EXPECT_THROW(parseValue("", VT_FLOAT16, value), std::invalid_argument);
  EXPECT_THROW(parseValue("671088.64", VT_FLOAT16, value), std::range_error);
  EXPECT_THROW(parseValue("-671088.65", VT_FLOAT16, value), std::range_error);
  EXPECT_NO_THROW(parseValue("-671088.64", VT_FLOAT16, value));
  EXPECT_EQ(toHex(value, 2), "F8 00");
  EXPECT_THROW(parseValue("1e300", VT_FLOAT16, value), std::range_error);
  EXPECT_NO_THROW(parseValue("1e300", VT_FLOAT32, value));
  EXPECT_EQ(formatValue(VT_FLOAT32, value), "inf");
  const struct {
    std::string text;
    const char* shown;
  } extremes[] = {{"-1e300", "-inf"}, {"1e-300", "0.000000"}, {"1e999", "inf"}, {"-1e-999", "-0.000000"},
                  {"0." + std::string(400, '0') + "1", "0.000000"}, {"3.5e38", "inf"},
                  // Hex floats, as "%f" reads them.
                  {"0x1p3", "8.000000"}, {" -0X1.8p1", "-3.000000"}, {"0x10", "16.000000"}, {"0x1p200", "inf"},
                  {"-0x1p-200", "-0.000000"}, {"0x", "0.000000"}, {"0xg", "0.000000"}};
  for (const auto& row : extremes) {
    parseValue(row.text.c_str(), VT_FLOAT32, value);
    EXPECT_EQ(formatValue(VT_FLOAT32, value), row.shown) << row.text;
  }
}

TEST(CEMINotation, ReferenceTexts) {
  EXPECT_EQ(formatReference(0, 5), "object:5");
  EXPECT_EQ(formatReference(11, 0), "object:0");
  EXPECT_EQ(formatReference(3, -1), "procedure:3");
  EXPECT_EQ(formatReference(30, 2), "var:2");
  EXPECT_EQ(formatReference(54, 1), "scene:1");
  EXPECT_EQ(formatReference(49, 2), "period:2");
  EXPECT_EQ(formatReference(12, 7), "procedure:12");
  EXPECT_EQ(formatReference(255, 0), "procedure:255");
}

TEST(CEMINotation, ObjectTypeLookup) {
  const CEMIObjectList objects = test::sampleObjects();
  EXPECT_EQ(findObjectType(&objects, 5), 8);
  EXPECT_EQ(findObjectType(&objects, 4), 0);
  EXPECT_EQ(findObjectType(nullptr, 5), 0);
}

TEST(CEMINotation, GroupAddressLists) {
  std::vector<std::uint16_t> list{0x0001};
  parseGroupAddresses("1/2/3, 1/2/4", list);
  EXPECT_EQ(list, (std::vector<std::uint16_t>{0x0001, (1 << 11) | (2 << 8) | 3, (1 << 11) | (2 << 8) | 4}));
  EXPECT_EQ(formatGroupAddresses(list), "0/0/1,1/2/3,1/2/4");
  // A device table may hold addresses with bit 15 set: the main group shows
  // all five bits, so that no such address reads as another one.
  EXPECT_EQ(formatGroupAddresses({0x8801, 0xFFFF}), "17/0/1,31/7/255");

  const struct {
    const char* text;
    const char* shown;
  } rows[] = {
      {"1/300", "1/1/44"},                 // two-level form
      {"x", "0/0/0"},                      // no digits
      {"31/9/300", "15/1/44"},             // each field cut to its width
      {"-1/-1/-1", "15/7/255"},            // negative numbers, no undefined shift
      {"99999999999/1/1", "15/1/1"},       // saturated scan
      {"1/2/3,,, 4/5/6 ,", "1/2/3,4/5/6"}, // separator runs
      {"", ""},
  };
  for (const auto& row : rows) {
    std::vector<std::uint16_t> addresses;
    parseGroupAddresses(row.text, addresses);
    EXPECT_EQ(formatGroupAddresses(addresses), row.shown) << row.text;
  }
}

TEST(CEMINotation, DaysAndConditions) {
  EXPECT_EQ(parseDays("1111100"), 0x1Fu);
  EXPECT_EQ(parseDays("0000001"), 0x40u);
  EXPECT_EQ(parseDays("111111111"), 0x1FFu);
  EXPECT_EQ(parseDays(std::string(40, '1')), 0xFFFFFFFFu);  // no shift past the width
  EXPECT_EQ(formatDays(0x1F), "1111100");
  EXPECT_EQ(formatDays(0xFFFFFF80), "0000000");

  EXPECT_EQ(conditionCode("whenever_gt"), 4);
  EXPECT_EQ(conditionCode("gt"), 7);
  EXPECT_EQ(conditionCode("ANY"), 0);
  EXPECT_EQ(conditionCode(""), 0);
  EXPECT_STREQ(conditionName(4), "whenever_gt");
  EXPECT_STREQ(conditionName(0), "");
  EXPECT_STREQ(conditionName(8), "");
  EXPECT_STREQ(conditionName(-1), "");
}

TEST(CEMINotation, EnabledFlag) {
  std::uint8_t byte = 0x05;
  applyEnabled(byte, "0");
  EXPECT_EQ(byte, 0x85);
  EXPECT_EQ(enabledValue(byte), 0);
  applyEnabled(byte, "7");
  EXPECT_EQ(byte, 0x05);
  EXPECT_EQ(enabledValue(byte), 1);
  applyEnabled(byte, "yes");  // no number counts as 0
  EXPECT_EQ(byte, 0x85);
}

TEST(CEMINotation, ReportLinesEscapeTexts) {
  std::ostringstream out;
  writeTextElement(out, "target", "a<b>&\"c\x01\x1f\td\xe9");
  writeAttribute(out, "label", "x\"/><evil a=\"");
  EXPECT_EQ(out.str(), "<target>a&lt;b&gt;&amp;&quot;c  \td\xe9</target>\n label=\"x&quot;/&gt;&lt;evil a=&quot;\"");
}

TEST(CEMINotation, LongReportLinesAreWrittenWholeAndABadStreamTakesNothing) {
  // Texts around and far beyond what a line puts together in place.
  for (const std::size_t size : {100u, 500u, 510u, 2000u}) {
    std::string text;
    while (text.size() < size) text += "a&b<";
    std::ostringstream out;
    writeTextElement(out, "text", text);
    writeAttribute(out, "name", text);
    writeAttribute(out, "id", -1234567890123LL);
    EXPECT_TRUE(out.good());
    EXPECT_EQ(out.str(), "<text>" + xmlEscape(text) + "</text>\n name=\"" + xmlEscape(text) + "\" id=\"-1234567890123\"")
        << size;
  }
  std::ostringstream bad;
  bad.setstate(std::ios::failbit);
  writeTextElement(bad, "text", "x");
  writeAttribute(bad, "id", 1);
  EXPECT_EQ(bad.str(), "");
  EXPECT_FALSE(bad.good());
}

}  // namespace
}  // namespace cemi
