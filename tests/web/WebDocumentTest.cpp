// The model of a gateway document: a real report read into rows, written
// back as the document a request sends, and read by the service's parser.
#include <gtest/gtest.h>

#include "CWebCheck.h"
#include "CWebDocument.h"
#include "WebTestUtil.h"

using cemi::DocumentKind;
using cemi::Json;

TEST(CWebDocument, ReadsEverySectionOfAReport) {
  const Json model = qvwebtest::sampleModel();
  ASSERT_TRUE(model.is_object());
  EXPECT_EQ(model["what"], "config");
  EXPECT_EQ(model["gateway"]["firmware"], "1.3.0");
  EXPECT_EQ(model["gateway"]["serial"], "00C510000001");
  EXPECT_EQ(model["location"]["timezone"], "0000003C");
  EXPECT_EQ(model["constraints"]["schedules-max"], "100");
  const Json& s = model["sections"];
  EXPECT_EQ(s["objects"].size(), 6u);
  EXPECT_EQ(s["objects"][3], Json({{"id", "3"}, {"type", "8"}, {"label", "Outside temperature"}, {"group", "3/0/1"}}));
  EXPECT_EQ(s["variables"].size(), 30u);
  EXPECT_EQ(s["schedules"][2]["time"], "S+00:15");
  EXPECT_EQ(s["schedules"][2]["astro"], "1");
  EXPECT_EQ(s["schedules"][2]["value"], "");
  // Scene parts become one row each, with their scene's number.
  ASSERT_EQ(s["scenes"].size(), 4u);
  EXPECT_EQ(s["scenes"][2], Json({{"scene", "2"}, {"enabled", "1"}, {"target", "object:2"}, {"value", "80"}}));
  // The calendar keeps its two kinds; the odd "enabled" value of a period switch is trimmed.
  EXPECT_EQ(s["calendar"][0]["kind"], "calperiod");
  EXPECT_EQ(s["calendar"][0]["enabled"], "1");
  EXPECT_EQ(s["calendar"][1]["kind"], "calaction");
  // A logic module's inputs carry their negation as a column of their own.
  EXPECT_EQ(s["logic"][0]["A"], "object:0");
  EXPECT_EQ(s["logic"][0]["AN"], "0");
  EXPECT_EQ(s["logic"][0]["Q"], "scene:2");
  // A module without a delay unit is one the parser gives the unit other than seconds.
  EXPECT_EQ(s["logic"][0]["unit"], "min");
  EXPECT_EQ(s["astro"][0]["sunset"], "16:33");
}

TEST(CWebDocument, WrittenDocumentReadsBackTheSameAndPassesTheServiceParser) {
  const Json model = qvwebtest::sampleModel();
  const std::string xml = cemi::writeDocument(model, DocumentKind::Config);
  EXPECT_TRUE(cemi::checkWithServiceParser(xml).ok);
  const cemi::DocumentRead again = cemi::readDocument(xml, DocumentKind::Config);
  ASSERT_TRUE(again.ok) << again.message;
  for (const char* key : {"objects", "periods", "astro", "schedules", "calendar", "scenes", "events", "logic"}) {
    if (std::string(key) == "objects") {
      // Group addresses are not written: the gateway's tables are read-only.
      for (std::size_t i = 0; i < model["sections"][key].size(); ++i) {
        EXPECT_EQ(again.model["sections"][key][i]["label"], model["sections"][key][i]["label"]);
      }
      continue;
    }
    EXPECT_EQ(again.model["sections"][key], model["sections"][key]) << key;
  }
  for (const std::string& key : cemi::editableLocationKeys()) {
    EXPECT_EQ(again.model["location"][key], model["location"][key]) << key;
  }
}

TEST(CWebDocument, NegatedEmptyInputsAndMarkupInLabelsSurviveTheRoundTrip) {
  Json model = qvwebtest::sampleModel();
  model["sections"]["objects"][0]["label"] = "<script>&amp;\"x\"";
  model["sections"]["logic"][0]["CN"] = "1";
  model["sections"]["logic"][0]["unit"] = "sec";
  const std::string xml = cemi::writeDocument(model, DocumentKind::Config);
  EXPECT_EQ(xml.find("<script>"), std::string::npos) << "markup is escaped in the document";
  EXPECT_NE(xml.find("<delay><unit>sec</unit></delay>"), std::string::npos) << "the module keeps its time unit";
  const cemi::DocumentRead again = cemi::readDocument(xml);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.model["sections"]["objects"][0]["label"], "<script>&amp;\"x\"");
  EXPECT_EQ(again.model["sections"]["logic"][0]["CN"], "1");
  EXPECT_EQ(again.model["sections"]["logic"][0]["C"], "");
  EXPECT_EQ(again.model["sections"]["logic"][0]["unit"], "sec");
}

TEST(CWebDocument, SchedulesAndRouteDocumentsHoldTheirOwnSections) {
  Json model = qvwebtest::sampleModel();
  const std::string schedules = cemi::writeDocument(model, DocumentKind::Schedules, &model["sections"]["objects"]);
  EXPECT_NE(schedules.find("<object id=\"4\" type=\"8\" />"), std::string::npos) << "objects resolve the targets";
  EXPECT_EQ(schedules.find("<scenes>"), std::string::npos);
  EXPECT_EQ(cemi::readDocument(schedules).model["what"], "schedules");

  model["route"] = {{"order", "deny"}, {"mca", "224.0.23.12"}};
  model["sections"]["route"] = Json::array({{{"kind", "single"}, {"begin", "1/2/3"}, {"end", ""}},
                                            {{"kind", "range"}, {"begin", "2/0/0"}, {"end", "2/0/255"}}});
  const std::string route = cemi::writeDocument(model, DocumentKind::Route);
  EXPECT_NE(route.find("<route_table order=\"deny\" mca=\"224.0.23.12\">"), std::string::npos);
  EXPECT_NE(route.find("<single adr=\"1/2/3\" />"), std::string::npos);
  EXPECT_NE(route.find("<range begin=\"2/0/0\" end=\"2/0/255\" />"), std::string::npos);
  const cemi::DocumentRead read = cemi::readDocument(route);
  EXPECT_EQ(read.model["what"], "route");
  EXPECT_EQ(read.model["sections"]["route"], model["sections"]["route"]);
  EXPECT_TRUE(cemi::checkWithServiceParser(route).ok);
}

TEST(CWebDocument, RefusesDocumentsThatAreNotWellFormedOrCarryADoctype) {
  struct Case {
    const char* xml;
    int line;
    const char* words;
  } cases[] = {
      {"<gateway>\n<objects>\n</gateway>\n", 3, "mismatch"},
      {"", 1, ""},
      {"<?xml version=\"1.0\"?>\n<gateway name=\"a\" name=\"b\"/>", 2, "redefined"},
      {"<!DOCTYPE g [<!ENTITY e \"x\">]><gateway>&e;</gateway>", 0, "DOCTYPE"},
  };
  for (const Case& c : cases) {
    const cemi::DocumentRead read = cemi::readDocument(c.xml);
    EXPECT_FALSE(read.ok) << c.xml;
    EXPECT_EQ(read.line, c.line) << c.xml;
    EXPECT_NE(read.message.find(c.words), std::string::npos) << read.message;
  }
}

TEST(CWebDocument, ReadsIsoLatin1ReportsAsUtf8) {
  std::string report = qvwebtest::sampleReport();
  const std::string from = "label=\"Alarm\"";
  report.replace(report.find(from), from.size(), "label=\"K\xFC" "che\"");  // ü in ISO-8859-1
  const cemi::DocumentRead read = cemi::readDocument(report);
  ASSERT_TRUE(read.ok) << read.message;
  EXPECT_EQ(read.model["sections"]["objects"][5]["label"], "K\xC3\xBC" "che");
}

TEST(CWebDocument, RenumberedGivesPositionalSectionsTheirPlaces) {
  Json model = qvwebtest::sampleModel();
  model["sections"]["schedules"].erase(1);
  const Json numbered = cemi::renumbered(model);
  EXPECT_EQ(numbered["sections"]["schedules"][1]["id"], "1");
  EXPECT_EQ(numbered["sections"]["scenes"][2]["scene"], "2") << "scene numbers are not places";
  EXPECT_EQ(numbered["sections"]["periods"], model["sections"]["periods"]);
}
