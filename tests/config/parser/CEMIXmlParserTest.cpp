// Whole documents through CEMIXmlParser::parse: dispatch into items and
// settings, text joining, chunk-size independence and the three outcomes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CEMICalendar.h"
#include "CEMIConfiguration.h"
#include "CEMIEvent.h"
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

namespace cemi {
namespace {

using qvtest::toHex;
using test::parseDocument;
using test::render;

// A document touching every section. Item attributes and child texts are
// mirrored by the expected items built in WholeDocumentReachesEveryItem.
const char* const kSample = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a configuration -->
<gateway name="Hall &amp; Co" ip="192.168.1.10" port="3672" serial="ignored">
  <objects>
    <object id="0" type="1" label="Light &lt;hall&gt;" group="1/2/3, 1/2/4"/>
    <object id="1" type="8" label="Temperature" group="2/0/1"/>
    <object id="2" type="7"><label>Valve &amp; pump</label><group>3/1/7</group></object>
  </objects>
  <schedules>
    <schedule id="1" period="2" astro="0" enabled="1" postprocess="0">
      <target>object:1</target><time>07:30</time><dow>1111100</dow><value>21.5</value>
    </schedule>
    <schedule id="2" astro="1" enabled="0"><target>scene:4</target><time>S-00:30</time><dow>0000011</dow></schedule>
    <event id="9"><source>object:0</source></event>
  </schedules>
  <calendar>
    <calaction id="3" enabled="1" postprocess="1"><target>object:2</target><date>2024-12-24</date><time>18:00</time><value>-2</value></calaction>
    <calperiod id="4" date="2025-01-06" target="period:3" enabled="1"/>
  </calendar>
  <scenes>
    <scene id="4">
      <part enabled="1"><target>object:0</target><value>1</value></part>
      <part enabled="0"><target>var:7</target><value>1</value></part>
      <part enabled="1"><target>procedure:61</target></part>
    </scene>
    <scene id="5"><part enabled="1"><target>object:1</target><value>-3.5</value></part></scene>
  </scenes>
  <events>
    <event id="1" enabled="1"><source>object:1</source><condition>whenever_gt</condition><value>25</value><store>var:3</store><action>scene:4</action></event>
  </events>
  <logic>
    <module id="2" enabled="1">
      <outmode>1</outmode><function>AND</function>
      <inputs A="object:0" BN="var:2" C="" D=""/>
      <outputs Y="var:5" Z="" Q="scene:4" QN=""/>
      <delay>30<unit>sec</unit></delay>
    </module>
  </logic>
  <periods>
    <period id="0" label="Holidays"/>
    <period id="1" label="Sch&#246;ne Zeit"/>
  </periods>
  <astro>
    <day id="1" sunrise="08:05" sunset="16:20"/>
    <day id="2" sunrise="08:04" sunset="16:21"/>
  </astro>
  <location>
    <timezone>0000003C</timezone>
    <daylight>1</daylight>
    <latitude>47.05</latitude>
    <longitude>8.30</longitude>
  </location>
  <route_table order="allow" mca="224.0.23.12">
    <single adr="1/2/3"/>
    <range begin="0/0/5" end="0/0/9"/>
  </route_table>
</gateway>
)";

template <typename Item>
void expectSameItem(const Item& actual, const Item& expected, std::size_t recordSize) {
  std::uint8_t a[32] = {};
  std::uint8_t e[32] = {};
  actual.getData(a);
  expected.getData(e);
  EXPECT_EQ(toHex(a, recordSize), toHex(e, recordSize));
  std::ostringstream aXml;
  std::ostringstream eXml;
  actual.writeXml(aXml);
  expected.writeXml(eXml);
  EXPECT_EQ(aXml.str(), eXml.str());
  EXPECT_EQ(actual.getId(), expected.getId());
}

// Builds an item the way the parser must: attributes in document order, then
// child texts in document order, each with the configuration's object list.
template <typename Item>
void feed(Item& item, const std::vector<std::pair<const char*, const char*>>& attributes,
          const CEMIObjectList* objects) {
  for (const auto& [name, value] : attributes) item.setAttribute(name, value, objects);
}

TEST(CEMIXmlParser, WholeDocumentReachesEveryItem) {
  CEMIConfiguration c;
  const auto outcome = parseDocument(kSample, c);
  ASSERT_EQ(outcome.result, CEMIXmlParser::Parsed) << outcome.reply;
  EXPECT_EQ(outcome.reply, "");

  EXPECT_EQ(c.info.name, "Hall & Co");
  EXPECT_EQ(c.info.address, "192.168.1.10");
  EXPECT_EQ(c.info.port, 3672u);

  // Objects.
  ASSERT_EQ(c.objects().size(), 3u);
  EXPECT_EQ(c.objects()[0]->getId(), 0);
  EXPECT_EQ(c.objects()[0]->getType(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.objects()[0]->label())), "Light <hall>");
  EXPECT_EQ(c.objects()[0]->groups(), (std::vector<std::uint16_t>{0x0A03, 0x0A04}));
  EXPECT_EQ(c.objects()[1]->getType(), 8);
  EXPECT_EQ(c.objects()[2]->getId(), 2);
  EXPECT_EQ(c.objects()[2]->getType(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.objects()[2]->label())), "Valve & pump");
  EXPECT_EQ(c.objects()[2]->groups(), (std::vector<std::uint16_t>{0x1907}));
  const CEMIObjectList* objects = &c.objects();

  // Schedules: the "event" inside "schedules" is ignored.
  ASSERT_EQ(c.schedules().size(), 2u);
  {
    CEMISchedule s1;
    feed(s1, {{"id", "1"}, {"period", "2"}, {"astro", "0"}, {"enabled", "1"}, {"postprocess", "0"},
              {"target", "object:1"}, {"time", "07:30"}, {"dow", "1111100"}, {"value", "21.5"}}, objects);
    expectSameItem(*c.schedules()[0], s1, CEMISchedule::RECORD_SIZE);
    CEMISchedule s2;
    feed(s2, {{"id", "2"}, {"astro", "1"}, {"enabled", "0"}, {"target", "scene:4"}, {"time", "S-00:30"},
              {"dow", "0000011"}}, objects);
    expectSameItem(*c.schedules()[1], s2, CEMISchedule::RECORD_SIZE);
  }
  EXPECT_TRUE(c.events().size() == 1u);  // only the one inside "events"

  // Calendar: both kinds go to the calendar list, in document order.
  ASSERT_EQ(c.calendar().size(), 2u);
  {
    CEMICalendar a;
    feed(a, {{"id", "3"}, {"enabled", "1"}, {"postprocess", "1"}, {"target", "object:2"}, {"date", "2024-12-24"},
             {"time", "18:00"}, {"value", "-2"}}, objects);
    EXPECT_EQ(toHex(c.calendar()[0]->record(), CEMICalendar::RECORD_SIZE), toHex(a.record(), CEMICalendar::RECORD_SIZE));
    CEMICalendar p;
    feed(p, {{"id", "4"}, {"date", "2025-01-06"}, {"target", "period:3"}, {"enabled", "1"}}, objects);
    EXPECT_EQ(toHex(c.calendar()[1]->record(), CEMICalendar::RECORD_SIZE), toHex(p.record(), CEMICalendar::RECORD_SIZE));
    EXPECT_EQ(c.calendar()[1]->getId(), 4);
  }

  // Scenes: four parts; the scene number and the index within each scene.
  ASSERT_EQ(c.scenes().size(), 4u);
  const int expectedScene[] = {4, 4, 4, 5};
  const int expectedIndex[] = {0, 1, 2, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.scenes()[i]->getSceneNumber(), expectedScene[i]) << i;
    EXPECT_EQ(c.scenes()[i]->record()[2], expectedIndex[i]) << i;
  }
  {
    CEMIScene part(4, 1);
    feed(part, {{"enabled", "0"}, {"target", "var:7"}, {"value", "1"}}, objects);
    expectSameItem(*c.scenes()[1], part, CEMIScene::RECORD_SIZE);
    CEMIScene last(5, 0);
    feed(last, {{"enabled", "1"}, {"target", "object:1"}, {"value", "-3.5"}}, objects);
    expectSameItem(*c.scenes()[3], last, CEMIScene::RECORD_SIZE);
  }

  // Events.
  ASSERT_EQ(c.events().size(), 1u);
  {
    CEMIEvent e;
    feed(e, {{"id", "1"}, {"enabled", "1"}, {"source", "object:1"}, {"condition", "whenever_gt"}, {"value", "25"},
             {"store", "var:3"}, {"action", "scene:4"}}, objects);
    expectSameItem(*c.events()[0], e, CEMIEvent::RECORD_SIZE);
  }

  // Logic: "delay" reaches the module only through "unit", then "unit" its own text.
  ASSERT_EQ(c.modules().size(), 1u);
  {
    CEMIModule m;
    feed(m, {{"id", "2"}, {"enabled", "1"}, {"outmode", "1"}, {"function", "AND"}, {"A", "object:0"},
             {"BN", "var:2"}, {"C", ""}, {"D", ""}, {"Y", "var:5"}, {"Z", ""}, {"Q", "scene:4"}, {"QN", ""},
             {"delay", "30"}, {"unit", "sec"}}, nullptr);
    expectSameItem(*c.modules()[0], m, CEMIModule::RECORD_SIZE);
  }

  // Settings.
  EXPECT_EQ(c.info.periodCount, 2);
  EXPECT_EQ(toHex(c.info.periodLabels[0].data(), 10), toHex(reinterpret_cast<const std::uint8_t*>("Holidays\0\0"), 10));
  // UTF-8 "ö" arrives as ISO-8859-1 0xF6; the label is cut at 10 bytes.
  EXPECT_EQ(toHex(c.info.periodLabels[1].data(), 10), "53 63 68 F6 6E 65 20 5A 65 69");
  EXPECT_EQ(c.info.astroCount, 2);
  EXPECT_EQ(c.info.astro[0].sunrise, 8 * 60 + 5);
  EXPECT_EQ(c.info.astro[0].sunset, 16 * 60 + 20);
  EXPECT_EQ(c.info.astro[1].sunset, 16 * 60 + 21);
  EXPECT_EQ(c.info.timeZone, 0x3Cu);
  EXPECT_EQ(c.info.daylight, 1);
  EXPECT_EQ(c.info.latitudeInt, 47);
  EXPECT_EQ(c.info.latitudeFrac, 5);
  EXPECT_EQ(c.info.longitudeInt, 8);
  EXPECT_EQ(c.info.longitudeFrac, 30);

  // Route table.
  ASSERT_TRUE(c.hasRouteTable());
  const CEMIRouteTable& table = c.routeTable();
  EXPECT_EQ(table.order(), 1);
  EXPECT_EQ(table.multicast(), (std::array<std::uint8_t, 4>{224, 0, 23, 12}));
  EXPECT_TRUE(table.bit(0x0A03));
  for (std::uint16_t a = 5; a <= 9; ++a) EXPECT_TRUE(table.bit(a)) << a;
  EXPECT_FALSE(table.bit(4));
  EXPECT_FALSE(table.bit(10));
}

// The same document in every chunk size from 1 to 1024 bytes gives the same
// configuration: values split at a seam ("21.5", "47.05") and texts around
// references ("Valve &amp; pump") are joined before they reach an item.
TEST(CEMIXmlParser, ResultDoesNotDependOnChunkSize) {
  CEMIConfiguration whole;
  ASSERT_EQ(parseDocument(kSample, whole, 1u << 16).result, CEMIXmlParser::Parsed);
  const std::string expected = render(whole);
  ASSERT_NE(expected.find("Valve &amp; pump"), std::string::npos);  // the report escapes it again
  for (std::size_t chunk = 1; chunk <= 1024; ++chunk) {
    CEMIConfiguration c;
    const auto outcome = parseDocument(kSample, c, chunk);
    ASSERT_EQ(outcome.result, CEMIXmlParser::Parsed) << "chunk " << chunk;
    ASSERT_EQ(render(c), expected) << "chunk " << chunk;
  }
}

// Sessions parse on threads of their own: each parser has its own context and
// its own (per-thread) error function, so documents never mix.
TEST(CEMIXmlParser, ParsersOnSeveralThreadsStayApart) {
  CEMIConfiguration reference;
  ASSERT_EQ(parseDocument(kSample, reference).result, CEMIXmlParser::Parsed);
  const std::string expected = render(reference);
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        CEMIConfiguration good;
        const auto ok = parseDocument(kSample, good, 1 + t * 100 + static_cast<std::size_t>(round));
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

}  // namespace
}  // namespace cemi
