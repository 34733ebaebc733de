// Documents that must not crash, hang, read files or half-apply: not well
// formed, truncated, empty, huge, deeply nested, entity bombs, external
// entities, overflowing lists and values that cannot be converted.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>
#include <string>
#include <unistd.h>

#include "CEMICalendar.h"
#include "CEMIConfiguration.h"
#include "CEMIEvent.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CEMIXmlParser.h"
#include "ParserTestSupport.h"

namespace cemi {
namespace {

using test::parseDocument;

constexpr const char* kNotWellFormed = "QVXML not well formed...\n";
constexpr const char* kFatal = "FATAL ERROR: Couldn't process QVXML\n";

bool isEmpty(const CEMIConfiguration& c) {
  return c.objects().empty() && c.schedules().empty() && c.scenes().empty() && c.events().empty() &&
         c.modules().empty() && c.calendar().empty() && !c.hasRouteTable() && c.info.name.empty() &&
         c.info.periodCount == 0 && c.info.astroCount == 0;
}

TEST(CEMIXmlParserBadInput, NotWellFormedDocuments) {
  const struct {
    const char* name;
    std::string document;
  } cases[] = {
      {"empty", ""},
      {"only blanks", "   \n"},
      {"no root", "<?xml version=\"1.0\"?>"},
      {"mismatched tags", "<gateway><objects></schedules></gateway>"},
      {"two roots", "<gateway/><gateway/>"},
      {"unquoted attribute", "<gateway name=x/>"},
      {"bad character reference", "<gateway>&#0;</gateway>"},
      {"undeclared entity", "<gateway name=\"&nope;\"/>"},
      {"NUL byte", std::string("<gateway>\0</gateway>", 20)},
      {"text after root", "<gateway/>junk"},
  };
  for (const auto& tc : cases) {
    CEMIConfiguration c;
    const auto outcome = parseDocument(tc.document, c);
    EXPECT_EQ(outcome.result, CEMIXmlParser::NotWellFormed) << tc.name;
    EXPECT_EQ(outcome.reply, kNotWellFormed) << tc.name;
    EXPECT_TRUE(isEmpty(c)) << tc.name;
  }
}

// Every strict prefix of a document that ends with its root's end tag is not
// well formed; whatever the prefix delivered, the outcome says so.
TEST(CEMIXmlParserBadInput, TruncatedAtEveryByte) {
  const std::string doc =
      "<gateway name=\"g\" ip=\"10.1.2.3\"><objects><object id=\"1\" type=\"4\" label=\"L\"/></objects>"
      "<schedules><schedule id=\"2\"><target>object:1</target><value>200</value></schedule></schedules>"
      "<scenes><scene id=\"3\"><part><target>var:1</target></part></scene></scenes>"
      "<route_table order=\"deny\"><single adr=\"1/1/1\"/></route_table>"
      "<location><timezone>1</timezone></location></gateway>";
  for (std::size_t n = 0; n < doc.size(); ++n) {
    CEMIConfiguration c;
    const auto outcome = parseDocument(doc, c, 1024, n);
    ASSERT_EQ(outcome.result, CEMIXmlParser::NotWellFormed) << "length " << n;
    ASSERT_EQ(outcome.reply, kNotWellFormed) << "length " << n;
  }
  CEMIConfiguration c;
  EXPECT_EQ(parseDocument(doc, c).result, CEMIXmlParser::Parsed);
}

TEST(CEMIXmlParserBadInput, DeepNestingIsRefused) {
  std::string doc = "<gateway><objects>";
  for (int i = 0; i < 100000; ++i) doc += "<a>";
  CEMIConfiguration c;
  const auto outcome = parseDocument(doc, c);
  EXPECT_EQ(outcome.result, CEMIXmlParser::NotWellFormed);
  EXPECT_TRUE(c.objects().empty());
}

// About 10 MB of nested elements that the parser does not know: streamed in
// chunks, no item, no error.
TEST(CEMIXmlParserBadInput, HugeDocumentOfUnknownElements) {
  const std::string unit = "<x a=\"1\"><y><z>some text here</z><z/></y></x>\n";
  std::string doc = "<gateway><objects>";
  doc.reserve(10u << 20);
  while (doc.size() < (10u << 20)) doc += unit;
  doc += "</objects><objects><object id=\"5\"/></objects></gateway>";
  CEMIConfiguration c;
  const auto outcome = parseDocument(doc, c);
  EXPECT_EQ(outcome.result, CEMIXmlParser::Parsed);
  ASSERT_EQ(c.objects().size(), 1u);
  EXPECT_EQ(c.objects()[0]->getId(), 5);
}

TEST(CEMIXmlParserBadInput, EntityExpansionNeverHappens) {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE gateway [\n<!ENTITY lol \"lol\">\n";
  doc += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  for (int i = 2; i <= 9; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&lol" + std::to_string(i - 1) + ";";
    doc += "\">\n";
  }
  doc += "]>\n<gateway name=\"&lol9;\"><objects><object id=\"1\"><label>&lol9;</label></object></objects></gateway>";
  CEMIConfiguration c;
  const auto outcome = parseDocument(doc, c);
  // Entities are neither kept nor substituted: the reference is undeclared.
  EXPECT_EQ(outcome.result, CEMIXmlParser::NotWellFormed);
  EXPECT_EQ(c.info.name.find("lol"), std::string::npos);
  for (const auto& o : c.objects()) EXPECT_EQ(o->label()[0], 0);
}

// Counts every attempt of libxml2 to load an external resource.
int gLoads = 0;
xmlParserInputPtr countingLoader(const char*, const char*, xmlParserCtxtPtr) {
  ++gLoads;
  return nullptr;
}

TEST(CEMIXmlParserBadInput, ExternalEntitiesAreNeverLoaded) {
  char path[] = "/tmp/qvxml-secretXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string secret = "SECRET-7f3a";
  ASSERT_EQ(write(fd, secret.data(), secret.size()), static_cast<ssize_t>(secret.size()));
  close(fd);
  const std::string url = std::string("file://") + path;

  const std::string documents[] = {
      "<!DOCTYPE gateway SYSTEM \"" + url + "\"><gateway name=\"x\"/>",
      "<!DOCTYPE gateway [<!ENTITY ext SYSTEM \"" + url + "\">]><gateway><objects><object id=\"1\"><label>&ext;"
      "</label></object></objects></gateway>",
      "<!DOCTYPE gateway [<!ENTITY % pe SYSTEM \"" + url + "\"> %pe;]><gateway name=\"&ext;\"/>",
      "<!DOCTYPE gateway [<!ENTITY net SYSTEM \"http://127.0.0.1:9/x\">]><gateway name=\"&net;\"/>",
      "<?xml-stylesheet href=\"" + url + "\"?><xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"" +
          url + "\" parse=\"text\"/>",
  };
  const xmlExternalEntityLoader previous = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(countingLoader);
  gLoads = 0;
  for (const auto& doc : documents) {
    CEMIConfiguration c;
    const auto outcome = parseDocument(doc, c);
    EXPECT_NE(outcome.result, CEMIXmlParser::Failed) << doc;
    EXPECT_EQ(c.info.name.find("SECRET"), std::string::npos) << doc;
    for (const auto& o : c.objects()) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(o->label()), 20).find("SECRET"), std::string::npos);
    }
  }
  xmlSetExternalEntityLoader(previous);
  std::remove(path);
  EXPECT_EQ(gLoads, 0);
}

TEST(CEMIXmlParserBadInput, ListsAreBounded) {
  auto objects = [](int count) {
    std::string doc = "<gateway><objects>";
    for (int i = 0; i < count; ++i) doc += "<object id=\"" + std::to_string(i) + "\"/>";
    return doc + "</objects></gateway>";
  };
  CEMIConfiguration full;
  EXPECT_EQ(parseDocument(objects(2047), full).result, CEMIXmlParser::Parsed);
  EXPECT_EQ(full.objects().size(), 2047u);

  CEMIConfiguration over;
  const auto outcome = parseDocument(objects(2048), over);
  EXPECT_EQ(outcome.result, CEMIXmlParser::Failed);
  EXPECT_EQ(outcome.reply, kFatal);
  EXPECT_EQ(over.objects().size(), 2047u);

  // Scene parts count against the 4095 entries of their list.
  std::string scenes = "<gateway><scenes><scene id=\"1\">";
  for (int i = 0; i < 4096; ++i) scenes += "<part/>";
  scenes += "</scene></scenes></gateway>";
  CEMIConfiguration parts;
  EXPECT_EQ(parseDocument(scenes, parts).result, CEMIXmlParser::Failed);
  EXPECT_EQ(parts.scenes().size(), 4095u);
}

// A 2-byte float that cannot be converted stops the document: the exception is
// caught inside the call-back, libxml2 is stopped and the context freed; the
// parser object and the library stay usable.
TEST(CEMIXmlParserBadInput, UnconvertibleValueFailsTheDocument) {
  const char* cases[] = {
      "<gateway><objects><object id=\"1\" type=\"8\"/></objects><schedules><schedule id=\"1\">"
      "<target>object:1</target><value>1e9</value></schedule></schedules></gateway>",
      "<gateway><objects><object id=\"1\" type=\"8\"/></objects><scenes><scene id=\"1\">"
      "<part target=\"object:1\" value=\"abc\"/></scene></scenes><objects><object id=\"2\"/></objects></gateway>",
  };
  for (const char* doc : cases) {
    CEMIConfiguration c;
    const auto outcome = parseDocument(doc, c);
    EXPECT_EQ(outcome.result, CEMIXmlParser::Failed) << doc;
    EXPECT_EQ(outcome.reply, kFatal) << doc;
    EXPECT_EQ(c.objects().size(), 1u) << "nothing after the failure is processed";
  }
  CEMIXmlParser parser;
  CEMIConfiguration c;
  std::istringstream bad(cases[0]);
  std::ostringstream reply;
  EXPECT_EQ(parser.parse(bad, std::string(cases[0]).size(), c, reply), CEMIXmlParser::Failed);
  std::istringstream good("<gateway name=\"again\"/>");
  CEMIConfiguration d;
  EXPECT_EQ(parser.parse(good, 23, d, reply), CEMIXmlParser::Parsed);
  EXPECT_EQ(d.info.name, "again");
}

// A stream that gives `good` bytes of its text and then fails with an exception.
class FailingBuffer : public std::streambuf {
 public:
  FailingBuffer(std::string text, std::size_t good) : text_(std::move(text)), good_(good) {}

 protected:
  int_type underflow() override {
    if (served_ >= good_) throw std::runtime_error("the connection broke");
    setg(text_.data() + served_, text_.data() + served_, text_.data() + served_ + 1);
    ++served_;
    return traits_type::to_int_type(text_[served_ - 1]);
  }

 private:
  std::string text_;
  std::size_t good_;
  std::size_t served_ = 0;
};

// A read that throws (before the parse starts, or in the middle of it) fails
// the document like a failed call-back, and the parser stays usable.
TEST(CEMIXmlParserBadInput, AReadThatThrowsFailsTheDocument) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateway><objects>";
  for (int i = 0; i < 100; ++i) doc += "<object id=\"" + std::to_string(i) + "\"/>";
  doc += "</objects></gateway>";
  CEMIXmlParser parser(64);
  for (const std::size_t good : {std::size_t{10}, std::size_t{1500}}) {
    FailingBuffer buffer(doc, good);
    std::istream in(&buffer);
    in.exceptions(std::ios::badbit);
    CEMIConfiguration c;
    std::ostringstream reply;
    EXPECT_EQ(parser.parse(in, doc.size(), c, reply), CEMIXmlParser::Failed) << good;
    EXPECT_EQ(reply.str(), kFatal);
    EXPECT_LT(c.objects().size(), 100u);
  }
  std::istringstream whole(doc);
  CEMIConfiguration c;
  std::ostringstream reply;
  EXPECT_EQ(parser.parse(whole, doc.size(), c, reply), CEMIXmlParser::Parsed);
  EXPECT_EQ(c.objects().size(), 100u);
}

TEST(CEMIXmlParserBadInput, OutOfRangeNumbersStayInTheirFields) {
  CEMIConfiguration c;
  const char* doc =
      "<gateway port=\"99999999999999999999\">"
      "<scenes><scene id=\"-99999999999999999999\"><part/></scene></scenes>"
      "<astro><day id=\"367\" sunrise=\"01:00\"/><day id=\"0\" sunset=\"02:00\"/><day id=\"-5\"/>"
      "<day id=\"366\" sunrise=\"99999999999:99999999999\" sunset=\"23:59\"/></astro>"
      "<periods><period id=\"99999999999\" label=\"p\"/></periods>"
      "<location><timezone>FFFFFFFFFFFF</timezone><daylight>300</daylight>"
      "<latitude>99999.99999</latitude><longitude>-7.-3</longitude></location>"
      "<route_table mca=\"999.-1.300.4\"><single adr=\"99/99/999\"/>"
      "<range begin=\"-1/-1/-1\" end=\"15/7/255\"/></route_table></gateway>";
  ASSERT_EQ(parseDocument(doc, c).result, CEMIXmlParser::Parsed);
  EXPECT_EQ(c.info.port, 0u);  // no operation takes it

  ASSERT_EQ(c.scenes().size(), 1u);
  EXPECT_EQ(c.info.astroCount, 366);
  for (int k = 0; k < 365; ++k) EXPECT_EQ(c.info.astro[static_cast<std::size_t>(k)].sunrise, 0) << k;
  EXPECT_EQ(c.info.astro[365].sunrise, 0);
  EXPECT_EQ(c.info.astro[365].sunset, 23 * 60 + 59);
  EXPECT_EQ(c.info.periodCount, 1);
  EXPECT_EQ(c.info.periodLabels[0][0], 'p');
  EXPECT_EQ(c.info.timeZone, 0xFFFFFFFFu);
  EXPECT_EQ(c.info.daylight, 0);
  EXPECT_EQ(c.info.latitudeInt, 0);  // refused: the document is not sent
  EXPECT_EQ(c.refusedSettings(), std::vector<std::string>{"latitude \"99999.99999\""});
  EXPECT_EQ(c.info.longitudeInt, -7);
  EXPECT_EQ(c.info.longitudeFrac, -3);  // read as "%d.%d"
  const CEMIRouteTable& t = c.routeTable();
  EXPECT_EQ(t.multicast(), (std::array<std::uint8_t, 4>{231, 255, 44, 4}));
  // 99/99/999 and -1/-1/-1 are not group addresses: neither is taken (taken
  // modulo their fields they would name 3/3/231 and 15/7/255).
  EXPECT_FALSE(t.bit(0x1BE7));
  EXPECT_FALSE(t.bit(0x7FFF));
}

}  // namespace
}  // namespace cemi

namespace cemi {
namespace {

// Every numeric attribute of every item with numbers far outside its field:
// the document is processed (or fails cleanly for a 2-byte float), and the
// report of what it produced is still a well-formed document.
TEST(CEMIXmlParserBadInput, HostileNumbersInEveryItemAttribute) {
  const char* const numbers[] = {"99999999999999999999", "-99999999999999999999", "4294967296", "-2147483649",
                                 "2147483648", "-1", "256", "65536"};
  const struct {
    const char* section;
    const char* element;
    std::vector<const char*> attributes;
  } items[] = {
      {"objects", "object", {"id", "type", "group"}},
      {"schedules", "schedule", {"id", "period", "astro", "enabled", "postprocess", "time", "dow", "value"}},
      {"calendar", "calaction", {"id", "enabled", "postprocess", "date", "time", "value"}},
      {"calendar", "calperiod", {"id", "date", "enabled"}},
      {"events", "event", {"id", "enabled", "value"}},
      {"logic", "module", {"id", "enabled", "outmode"}},
  };
  const char* const references[] = {"object:%s", "var:%s", "scene:%s", "period:%s", "procedure:%s", "combo:%s:%s"};
  for (const char* number : numbers) {
    std::string doc = "<gateway><objects><object id=\"0\" type=\"9\"/><object id=\"1\" type=\"5\"/></objects>";
    for (const auto& item : items) {
      for (const char* reference : references) {
        char target[96];
        std::snprintf(target, sizeof target, reference, number, number);
        std::string element = std::string("<") + item.section + "><" + item.element;
        for (const char* attribute : item.attributes) element += std::string(" ") + attribute + "=\"" + number + "\"";
        element += std::string("><target>") + target + "</target><source>" + target + "</source><store>" + target +
                   "</store><action>" + target + "</action><time>" + number + ":" + number + "</time><date>" +
                   number + "-" + number + "-" + number + "</date><value>" + number + "</value>" +
                   "<inputs A=\"" + target + "\" DN=\"" + target + "\"/><outputs Y=\"" + target + "\" QN=\"" +
                   target + "\"/></" + item.element + "></" + item.section + ">";
        doc += element;
      }
    }
    doc += std::string("<scenes><scene id=\"") + number + "\"><part enabled=\"" + number +
           "\"><target>object:1</target><value>" + number + "</value></part></scene></scenes></gateway>";
    CEMIConfiguration c;
    const auto outcome = parseDocument(doc, c);
    ASSERT_EQ(outcome.result, CEMIXmlParser::Parsed) << number;

    std::ostringstream report;
    report << "<gateway><objects>";
    for (const auto& o : c.objects()) o->writeXml(report);
    report << "</objects><schedules>";
    for (const auto& s : c.schedules()) s->writeXml(report);
    report << "</schedules><calendar>";
    for (const auto& e : c.calendar()) e->writeXml(report);
    report << "</calendar><scenes><scene id=\"1\">";
    for (const auto& p : c.scenes()) p->writeXml(report);
    report << "</scene></scenes><events>";
    for (const auto& e : c.events()) e->writeXml(report);
    report << "</events><logic>";
    for (const auto& m : c.modules()) m->writeXml(report);
    report << "</logic></gateway>";
    CEMIConfiguration again;
    EXPECT_EQ(parseDocument(report.str(), again).result, CEMIXmlParser::Parsed) << number << "\n" << report.str();
    EXPECT_EQ(again.schedules().size(), c.schedules().size());
  }
}

}  // namespace
}  // namespace cemi
