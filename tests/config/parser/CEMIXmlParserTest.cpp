// Whole documents through CEMIXmlParser::parse: dispatch into items and
// settings, text joining, chunk-size independence and the three outcomes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CEMIConfiguration.h"
#include "CEMIKeywords.h"
#include "CEMILog.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CEMIXmlParser.h"
#include "ParserTestSupport.h"
#include "TestData.h"
#include "TestFiles.h"

namespace cemi {
namespace {

using qvtest::toHex;
using test::parseDocument;
using test::render;

// A document touching every section, and its golden rendering (every item's
// record and report, every setting, the route table): beside this file.
std::string sampleDocument() { return qvtest::readFile(QV_SOURCE_DIR "/tests/config/parser/whole-document.xml"); }
std::string sampleGolden() { return qvtest::readFile(QV_SOURCE_DIR "/tests/config/parser/whole-document.golden"); }

// The golden rendering shows among others: the event inside "schedules" is
// ignored; both calendar kinds go to the calendar in document order; parts
// are numbered from 0 within each scene, and a part takes no variable;
// "delay" reaches the module only through "unit"; the UTF-8 period label
// arrives in ISO-8859-1, cut at 10 bytes; ranges and singles fill one route
// table.
TEST(CEMIXmlParser, WholeDocumentReachesEveryItem) {
  const std::string golden = sampleGolden();
  ASSERT_FALSE(golden.empty());
  CEMIConfiguration c;
  const auto outcome = parseDocument(sampleDocument(), c);
  ASSERT_EQ(outcome.result, CEMIXmlParser::Parsed) << outcome.reply;
  EXPECT_EQ(outcome.reply, "");
  EXPECT_EQ(render(c), golden);
}

// The same document read in every chunk size from 1 to 1024 bytes gives the
// same configuration: values cut between reads ("21.5", "47.05") and texts
// around references ("Valve &amp; pump") are joined before they reach an item.
TEST(CEMIXmlParser, ResultDoesNotDependOnChunkSize) {
  const std::string document = sampleDocument();
  const std::string expected = sampleGolden();
  ASSERT_NE(expected.find("Valve &amp; pump"), std::string::npos);  // the report escapes it again
  for (std::size_t chunk = 1; chunk <= 1024; ++chunk) {
    CEMIConfiguration c;
    const auto outcome = parseDocument(document, c, chunk);
    ASSERT_EQ(outcome.result, CEMIXmlParser::Parsed) << "chunk " << chunk;
    ASSERT_EQ(render(c), expected) << "chunk " << chunk;
  }
}

// A document declared as ISO-8859-1 reads as its UTF-8 form does, however
// the declaration spells the name and wherever reads cut it (also inside the
// declaration and next to a byte that becomes two). Other encodings are
// still converted by libxml2; a Latin-1 byte in a UTF-8 document is an error.
TEST(CEMIXmlParser, Latin1DocumentsReadAsTheirUtf8Form) {
  const auto body = [](const char* ue, const char* ae, const char* sz, const char* yu) {
    return std::string("<gateway name=\"Gr") + ae + "n\"><objects><object id=\"1\" label=\"K" + ue + "che\"/>" +
           "<object id=\"2\"><label>Bad " + sz + yu + "</label></object></objects></gateway>\n";
  };
  const std::string latin1 = body("\xFC", "\xE4", "\xDF", "\xFF");
  const std::string utf8 = body("\xC3\xBC", "\xC3\xA4", "\xC3\x9F", "\xC3\xBF");
  CEMIConfiguration reference;
  ASSERT_EQ(parseDocument("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + utf8, reference).result,
            CEMIXmlParser::Parsed);
  const std::string expected = render(reference);
  ASSERT_NE(expected.find("K\xFC" "che"), std::string::npos);

  const std::string declarations[] = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n",
      "<?xml version='1.0' encoding = 'iso-8859-1' ?>",
      "<?xml version=\"1.0\" encoding=\"ISO-Latin-1\" standalone=\"yes\"?>",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>",  // libxml2's own conversion
  };
  for (const std::string& declaration : declarations) {
    const std::string document = declaration + latin1;
    for (std::size_t chunk = 1; chunk <= document.size(); ++chunk) {
      CEMIConfiguration c;
      const auto outcome = parseDocument(document, c, chunk);
      ASSERT_EQ(outcome.result, CEMIXmlParser::Parsed) << declaration << " chunk " << chunk;
      ASSERT_EQ(render(c), expected) << declaration << " chunk " << chunk;
    }
  }
  CEMIConfiguration c;
  EXPECT_EQ(parseDocument("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + latin1, c).result,
            CEMIXmlParser::NotWellFormed);
  EXPECT_EQ(parseDocument(latin1, c).result, CEMIXmlParser::NotWellFormed);
}

// Sessions parse on threads of their own: each parser has its own context and
// its own (per-thread) error function, so documents never mix.
TEST(CEMIXmlParser, ParsersOnSeveralThreadsStayApart) {
  const std::string document = sampleDocument();
  const std::string expected = sampleGolden();
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        CEMIConfiguration good;
        const auto ok = parseDocument(document, good, 1 + t * 100 + static_cast<std::size_t>(round));
        CEMIConfiguration bad;
        const auto broken = parseDocument("<gateway><objects></gateway>", bad);
        if (ok.result != CEMIXmlParser::Parsed || render(good) != expected ||
            broken.result != CEMIXmlParser::NotWellFormed) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(CEMIXmlParser, TextPiecesAreJoinedAndBounded) {
  // Character references split the text into pieces; they form one value.
  CEMIConfiguration c;
  const std::string doc =
      "<gateway><location><latitude>4&#55;.0&#53;</latitude><timezone>0000&#x30;03C</timezone></location>"
      "<objects><object><label>" + std::string(255, 'a') + "</label></object>"
      "<object><label>x" + std::string(255, 'b') + "</label><group>1/1/1</group></object></objects></gateway>";
  ASSERT_EQ(parseDocument(doc, c, 7).result, CEMIXmlParser::Parsed);
  EXPECT_EQ(c.info.latitudeInt, 47);
  EXPECT_EQ(c.info.latitudeFrac, 5);
  EXPECT_EQ(c.info.timeZone, 0x3Cu);
  ASSERT_EQ(c.objects().size(), 2u);
  // 255 bytes pass (the label keeps 20 of them); 256 bytes are dropped.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.objects()[0]->label()), 20), std::string(20, 'a'));
  EXPECT_EQ(c.objects()[1]->label()[0], 0);
  EXPECT_EQ(c.objects()[1]->groups(), (std::vector<std::uint16_t>{0x0901}));
}

TEST(CEMIXmlParser, ReferencesInAttributeValues) {
  const struct {
    const char* attribute;
    const char* label;
  } cases[] = {
      {"a&amp;b", "a&b"},          {"&#38;", "&"},        {"&amp;#38;", "&#38;"},
      {"x&lt;y&gt;&quot;&apos;", "x<y>\"'"}, {"&#x41;&#66;", "AB"}, {"&amp;&amp;&amp;", "&&&"},
  };
  for (const auto& tc : cases) {
    CEMIConfiguration c;
    const std::string doc = std::string("<gateway><objects><object label=\"") + tc.attribute + "\"/></objects></gateway>";
    ASSERT_EQ(parseDocument(doc, c, 2).result, CEMIXmlParser::Parsed) << tc.attribute;
    ASSERT_EQ(c.objects().size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.objects()[0]->label())), tc.label) << tc.attribute;
  }
}

TEST(CEMIXmlParser, SectionAndDepthRules) {
  CEMIConfiguration c;
  const char* doc =
      "<config name=\"ignored\" ip=\"10.0.0.1\">"          // another outermost name: attributes ignored
      "<unknown><object id=\"7\"/></unknown>"             // unknown section: no section yet
      "<objects foo=\"bar\"><object id=\"1\" colour=\"red\"/><schedule id=\"3\"/></objects>"
      "<wrapper/>"                                        // unknown element keeps the section
      "<object id=\"2\"/>"                                // depth 2: not an item
      "<objects><object id=\"3\"/><object id=\"4\"><x><label>deep</label></x></object></objects>"
      "<scenes><part enabled=\"1\"/><scene><part/><part/></scene><scene id=\"x9\"><part/></scene></scenes>"
      "<location>\n  <timezone>0000000A</timezone><x><daylight>1</daylight></x>\n</location>"
      "</config>";
  ASSERT_EQ(parseDocument(doc, c).result, CEMIXmlParser::Parsed);
  EXPECT_EQ(c.info.name, "");
  EXPECT_EQ(c.info.address, "");
  ASSERT_EQ(c.objects().size(), 3u);
  EXPECT_EQ(c.objects()[0]->getId(), 1);
  EXPECT_EQ(c.objects()[1]->getId(), 3);
  EXPECT_EQ(c.objects()[2]->getId(), 4);
  // A child text at any depth inside an item acts as its attribute.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.objects()[2]->label())), "deep");
  EXPECT_TRUE(c.schedules().empty());
  // A part at depth 3 is not a part; parts count from 0 in each scene; a
  // scene without a readable id has number 0.
  ASSERT_EQ(c.scenes().size(), 3u);
  EXPECT_EQ(c.scenes()[0]->record()[2], 0);
  EXPECT_EQ(c.scenes()[1]->record()[2], 1);
  EXPECT_EQ(c.scenes()[2]->getSceneNumber(), 0);
  EXPECT_EQ(c.scenes()[2]->record()[2], 0);
  // Location texts arrive at any depth.
  EXPECT_EQ(c.info.timeZone, 10u);
  EXPECT_EQ(c.info.daylight, 1);
}

TEST(CEMIXmlParser, UnitReadsTheTextBeforeIt) {
  CEMIConfiguration c;
  const char* doc =
      "<gateway><logic><module id=\"1\"><delay>15<unit>min</unit></delay>"
      "<inputs A=\"var:3\"/><outputs Y=\"var:9\"/></module></logic>"
      "<logic><inputs A=\"var:1\"/><unit/></logic></gateway>";  // no current item: ignored
  ASSERT_EQ(parseDocument(doc, c, 3).result, CEMIXmlParser::Parsed);
  ASSERT_EQ(c.modules().size(), 1u);
  CEMIModule m;
  for (auto [n, v] : std::vector<std::pair<const char*, const char*>>{
           {"id", "1"}, {"delay", "15"}, {"unit", "min"}, {"A", "var:3"}, {"Y", "var:9"}}) {
    m.setAttribute(n, v, nullptr);
  }
  std::ostringstream a;
  std::ostringstream e;
  c.modules()[0]->writeXml(a);
  m.writeXml(e);
  EXPECT_EQ(a.str(), e.str());
  std::uint8_t ra[10];
  std::uint8_t re[10];
  c.modules()[0]->getData(ra);
  m.getData(re);
  EXPECT_EQ(toHex(ra, 10), toHex(re, 10));
}

TEST(CEMIXmlParser, RouteTableSectionsShareOneTable) {
  CEMIConfiguration c;
  const char* doc =
      "<gateway><route_table order=\"deny\"><single adr=\"1/0/1\"/></route_table>"
      "<objects/>"
      "<route_table mca=\"239.1.2.3\"><range begin=\"2/0/0\" end=\"2/0/7\"/></route_table></gateway>";
  ASSERT_EQ(parseDocument(doc, c).result, CEMIXmlParser::Parsed);
  const CEMIRouteTable& t = c.routeTable();
  EXPECT_EQ(t.order(), 0);
  EXPECT_FALSE(t.bit(0x0801));
  EXPECT_TRUE(t.bit(0x0802));
  for (std::uint16_t a = 0x1000; a <= 0x1007; ++a) EXPECT_FALSE(t.bit(a));
  EXPECT_TRUE(t.bit(0x1008));
  EXPECT_EQ(t.multicast(), (std::array<std::uint8_t, 4>{239, 1, 2, 3}));
}

TEST(CEMIXmlParser, ReadsExactlyTheAnnouncedLength) {
  const std::string doc = "<gateway name=\"a\"/>";
  std::istringstream in(doc + "NEXT");
  std::ostringstream reply;
  CEMIConfiguration c;
  EXPECT_EQ(CEMIXmlParser().parse(in, doc.size(), c, reply), CEMIXmlParser::Parsed);
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "NEXT");
  EXPECT_EQ(c.info.name, "a");

  // A length beyond the stream's end: the parser stops at the end.
  std::istringstream shortIn(doc);
  CEMIConfiguration d;
  EXPECT_EQ(CEMIXmlParser().parse(shortIn, 1u << 30, d, reply), CEMIXmlParser::Parsed);
  EXPECT_EQ(d.info.name, "a");
}

TEST(CEMIXmlParser, ErrorsAreLoggedWithTheirLine) {
  std::vector<std::pair<int, std::string>> lines;
  CEMILog::instance().setLevel(LOG_ERROR);
  CEMILog::instance().setSink([&](int level, const std::string& message) { lines.emplace_back(level, message); });
  CEMIConfiguration c;
  const auto outcome = parseDocument("<gateway>\n<objects>\n</gateway>", c);
  CEMILog::instance().setSink(nullptr);
  CEMILog::instance().setLevel(LOG_ALERT);
  EXPECT_EQ(outcome.result, CEMIXmlParser::NotWellFormed);
  EXPECT_EQ(outcome.reply, "QVXML not well formed...\n");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].first, LOG_ERROR);
  EXPECT_EQ(lines[0].second.rfind("XMLERROR: LINE 3: ", 0), 0u) << lines[0].second;
}

TEST(CEMIXmlParser, WhatIsNeverWrittenGetsOneNoticePerKind) {
  const std::string ignoring =
      "<gateway><location><ntp>192.168.1.1</ntp><dhcp>1</dhcp><router>10.0.0.1</router>"
      "<timepoll>60</timepoll><timesend>1</timesend><latitude>47.3</latitude></location>"
      "<objects><object id=\"0\" type=\"1\" group=\"1/0/1\"/><object id=\"1\" type=\"1\" group=\"1/0/2\"/></objects>"
      "<variables><var id=\"1\" label=\"Night\"/><var id=\"2\" label=\"Day\"/></variables>"
      "<logic><module id=\"0\"><delay>30<unit>sec</unit></delay></module>"
      "<module id=\"1\"><delay>10<unit>min</unit></delay></module></logic></gateway>";
  // The same document as a report writes it when nothing is set: empty
  // group lists and labels, and a delay with its unit only (the text of the
  // element before it is not its number).
  const std::string quiet =
      "<gateway><location><latitude>47.3</latitude></location>"
      "<objects><object id=\"0\" type=\"1\" group=\"\"/></objects><variables><var id=\"1\"/></variables>"
      "<logic><module id=\"0\"><outmode>1</outmode><delay><unit>sec</unit></delay></module></logic></gateway>";
  struct Case {
    const std::string* document;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {&ignoring,
       {"<ntp> is read from the gateway and not written; ignored.",
        "<dhcp> is read from the gateway and not written; ignored.",
        "<router> is read from the gateway and not written; ignored.",
        "<timepoll> is read from the gateway and not written; ignored.",
        "<timesend> is read from the gateway and not written; ignored.",
        "The group addresses of objects are read from the gateway and not written; ignored.",
        "The labels of variables are not written to the gateway; ignored.",
        "The delay of a logic module is not written to the gateway (its unit is); ignored."}},
      {&quiet, {}},
  };
  for (const Case& k : cases) {
    std::vector<std::string> notices;
    CEMILog::instance().setLevel(LOG_DEBUG);
    CEMILog::instance().setSink([&](int level, const std::string& message) {
      if (level == LOG_NOTICE) notices.push_back(message);
    });
    CEMIConfiguration c;
    const auto outcome = parseDocument(*k.document, c);
    CEMILog::instance().setSink(nullptr);
    CEMILog::instance().setLevel(LOG_ALERT);
    EXPECT_EQ(outcome.result, CEMIXmlParser::Parsed) << outcome.reply;
    EXPECT_EQ(notices, k.notices);
    // What is ignored changes nothing; what is written still is.
    EXPECT_EQ(c.info.latitudeInt, 47);
    ASSERT_FALSE(c.modules().empty());
    std::ostringstream module;
    c.modules()[0]->writeXml(module);
    EXPECT_NE(module.str().find("<delay><unit>sec</unit></delay>"), std::string::npos) << module.str();
  }
}

}  // namespace
}  // namespace cemi
