// The route table: bitmap from document attributes, report runs, device
// chunks, and a whole document -> bitmap -> report round trip.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CEMIConfiguration.h"
#include "CEMIRouteTable.h"
#include "ParserTestSupport.h"

namespace cemi {
namespace {

std::string report(const CEMIRouteTable& t) {
  std::ostringstream out;
  t.writeXml(out);
  return out.str();
}

std::uint16_t ga(int main, int middle, int sub) {
  return static_cast<std::uint16_t>((main << 11) | (middle << 8) | sub);
}

TEST(CEMIRouteTable, GroupAddressForms) {
  EXPECT_EQ(parseGroupAddress("1/2/3"), ga(1, 2, 3));
  EXPECT_EQ(parseGroupAddress(" 15/7/255"), 0x7FFF);
  // A number outside its field is no address (modulo, it would name another).
  for (const char* out : {"16/0/0", "17/0/1", "5/9/300", "1/8/0", "1/0/256", "-1/0/0", "0/-1/0"}) {
    EXPECT_EQ(parseGroupAddress(out), 0xFFFF) << out;
  }
  EXPECT_EQ(parseGroupAddress("1/300"), 0xFFFF);  // the two-level form is not taken
  EXPECT_EQ(parseGroupAddress("1"), 0xFFFF);
  EXPECT_EQ(parseGroupAddress(""), 0xFFFF);
  EXPECT_EQ(parseGroupAddress(nullptr), 0xFFFF);
  EXPECT_EQ(formatGroupAddress(ga(1, 2, 3)), "1/2/3");
  // The main group's five bits: an address with bit 15 set is not another one's.
  EXPECT_EQ(formatGroupAddress(0xFFFF), "31/7/255");
  EXPECT_EQ(formatGroupAddress(0x8801), "17/0/1");
}

TEST(CEMIRouteTable, EntriesAndReports) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> attributes;
    std::string report;
  } cases[] = {
      {"empty", {}, "<route_table order=\"allow\" mca=\"0.0.0.0\" >\n</route_table>\n"},
      {"allow single",
       {{"order", "allow"}, {"adr", "1/2/3"}},
       "<route_table order=\"allow\" mca=\"0.0.0.0\" >\n<single adr=\"1/2/3\" />\n</route_table>\n"},
      {"deny range",
       {{"order", "deny"}, {"begin", "1/0/0"}, {"end", "1/0/255"}},
       "<route_table order=\"deny\" mca=\"0.0.0.0\" >\n<range begin=\"1/0/0\" end=\"1/0/255\" />\n</route_table>\n"},
      {"deny without entries", {{"order", "deny"}}, "<route_table order=\"deny\" mca=\"0.0.0.0\" >\n</route_table>\n"},
      {"range to the end",
       {{"mca", "224.0.23.12"}, {"begin", "15/7/200"}, {"end", "15/7/255"}, {"adr", "0/0/1"}},
       "<route_table order=\"allow\" mca=\"224.0.23.12\" >\n<single adr=\"0/0/1\" />\n"
       "<range begin=\"15/7/200\" end=\"15/7/255\" />\n</route_table>\n"},
      {"address 0 and bad ranges change nothing",
       {{"adr", "0/0/0"}, {"adr", "1/300"}, {"end", "1/1/1"}, {"begin", "0/0/0"}, {"end", "1/1/1"},
        {"begin", "1/1/9"}, {"end", "1/1/9"}, {"begin", "1/1/9"}, {"adr", "2/2/2"}, {"end", "1/1/20"},
        {"order", "maybe"}, {"mca", ""}, {"colour", "red"}},
       "<route_table order=\"allow\" mca=\"0.0.0.0\" >\n<single adr=\"2/2/2\" />\n</route_table>\n"},
      {"adjacent entries merge into one range",
       {{"adr", "0/0/5"}, {"adr", "0/0/6"}, {"begin", "0/0/7"}, {"end", "0/0/9"}},
       "<route_table order=\"allow\" mca=\"0.0.0.0\" >\n<range begin=\"0/0/5\" end=\"0/0/9\" />\n</route_table>\n"},
      {"short multicast",
       {{"mca", "239.1"}},
       "<route_table order=\"allow\" mca=\"239.1.0.0\" >\n</route_table>\n"},
  };
  for (const auto& tc : cases) {
    CEMIRouteTable t;
    for (const auto& [n, v] : tc.attributes) t.setAttribute(n, v, nullptr);
    EXPECT_EQ(report(t), tc.report) << tc.name;
  }
}

TEST(CEMIRouteTable, RangeMasksTouchExactlyTheirBits) {
  CEMIRouteTable allow;
  allow.setAttribute("begin", "0/0/5", nullptr);
  allow.setAttribute("end", "0/0/9", nullptr);
  EXPECT_EQ(allow.bitmap()[0], 0x07);  // addresses 5, 6, 7
  EXPECT_EQ(allow.bitmap()[1], 0xC0);  // addresses 8, 9
  EXPECT_EQ(allow.bitmap()[2], 0x00);

  CEMIRouteTable deny;
  deny.setAttribute("order", "deny", nullptr);
  deny.setAttribute("begin", "1/0/0", nullptr);
  deny.setAttribute("end", "1/0/255", nullptr);
  std::size_t cleared = 0;
  for (std::uint8_t b : deny.bitmap()) cleared += static_cast<std::size_t>(8 - __builtin_popcount(b));
  EXPECT_EQ(cleared, 256u);
  for (std::size_t i = 256; i < 288; ++i) EXPECT_EQ(deny.bitmap()[i], 0x00) << i;
  EXPECT_EQ(deny.bitmap()[255], 0xFF);
  EXPECT_EQ(deny.bitmap()[288], 0xFF);
  // The bit of address 0 keeps the order.
  EXPECT_EQ(deny.bitmap()[0] & 0x80, 0x80);
  deny.setAttribute("order", "allow", nullptr);
  for (std::uint8_t b : deny.bitmap()) ASSERT_EQ(b, 0);
}

TEST(CEMIRouteTable, DeviceChunks) {
  CEMIRouteTable t;
  t.setAttribute("adr", "15/7/255", nullptr);
  std::vector<std::uint8_t> sent;
  std::uint8_t chunk[CEMIRouteTable::kChunkSize];
  std::vector<std::size_t> sizes;
  for (;;) {
    const std::size_t n = t.takeChunk(chunk);
    if (n == 0) break;
    sizes.push_back(n);
    sent.insert(sent.end(), chunk, chunk + n);
  }
  ASSERT_EQ(sizes.size(), 35u);
  for (std::size_t i = 0; i < 34; ++i) EXPECT_EQ(sizes[i], 120u);
  EXPECT_EQ(sizes[34], 16u);
  EXPECT_EQ(sent.back(), 0x01);

  // A table read back from those bytes reports the same; a first byte with its
  // top bit set reads as deny.
  CEMIRouteTable read;
  for (std::size_t at = 0; at < sent.size(); at += 120) read.appendData(sent.data() + at, std::min<std::size_t>(120, sent.size() - at));
  read.appendData(sent.data(), 8);  // beyond the end: not stored
  EXPECT_EQ(report(read), report(t));
  CEMIRouteTable denied;
  const std::uint8_t first[] = {0x80, 0xFF};
  denied.appendData(first, 2);
  EXPECT_EQ(denied.order(), 0);
  EXPECT_EQ(report(denied).substr(0, 27), "<route_table order=\"deny\" m");
}

// A "dlr" document -> bitmap -> report -> the same bitmap again.
TEST(CEMIRouteTable, DocumentRoundTrip) {
  const char* doc =
      "<gateway><route_table order=\"deny\" mca=\"224.0.23.12\">"
      "<single adr=\"1/2/3\"/><range begin=\"2/0/0\" end=\"2/1/10\"/><single adr=\"15/7/255\"/>"
      "<range begin=\"0/0/1\" end=\"0/0/2\"/></route_table></gateway>";
  CEMIConfiguration c;
  ASSERT_EQ(test::parseDocument(doc, c).result, CEMIXmlParser::Parsed);
  const std::string first = report(c.routeTable());
  EXPECT_EQ(first,
            "<route_table order=\"deny\" mca=\"224.0.23.12\" >\n"
            "<range begin=\"0/0/1\" end=\"0/0/2\" />\n"
            "<single adr=\"1/2/3\" />\n"
            "<range begin=\"2/0/0\" end=\"2/1/10\" />\n"
            "<single adr=\"15/7/255\" />\n"
            "</route_table>\n");
  // The report is itself a document section.
  CEMIConfiguration again;
  ASSERT_EQ(test::parseDocument("<gateway>" + first + "</gateway>", again).result, CEMIXmlParser::Parsed);
  EXPECT_EQ(again.routeTable().bitmap(), c.routeTable().bitmap());
  EXPECT_EQ(report(again.routeTable()), first);
}

}  // namespace
}  // namespace cemi
