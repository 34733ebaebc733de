// The checks before a write: one edit of the sample configuration per row,
// and the issue it must raise (section, row, field and a piece of the words).
#include <gtest/gtest.h>

#include <functional>

#include "CWebCheck.h"
#include "WebTestUtil.h"

using cemi::CheckIssue;
using cemi::DocumentKind;
using cemi::Json;

namespace {

std::string describe(const std::vector<CheckIssue>& issues) {
  std::string text;
  for (const CheckIssue& i : issues) text += i.section + "/" + std::to_string(i.row) + "/" + i.field + ": " + i.message + "\n";
  return text;
}

struct EditCase {
  const char* name;
  std::function<void(Json&)> edit;
  const char* section;
  int row;
  const char* field;
  const char* words;
};

Json& rows(Json& model, const char* key) { return model["sections"][key]; }

}  // namespace

TEST(CWebCheck, TheSampleConfigurationPassesInEveryKind) {
  const Json model = qvwebtest::sampleModel();
  EXPECT_EQ(describe(cemi::checkModel(model, DocumentKind::Config, &model)), "");
  EXPECT_EQ(describe(cemi::checkModel(model, DocumentKind::Config, nullptr)), "");
  Json schedulesOnly = model;
  schedulesOnly["sections"] = {{"schedules", model["sections"]["schedules"]}};
  EXPECT_EQ(describe(cemi::checkModel(schedulesOnly, DocumentKind::Schedules, &model)), "");
}

TEST(CWebCheck, EachRuleNamesItsCell) {
  const std::vector<EditCase> cases = {
      {"hour past 23", [](Json& m) { rows(m, "schedules")[0]["time"] = "24:00"; }, "schedules", 0, "time", "HH:MM"},
      {"minutes of one digit", [](Json& m) { rows(m, "schedules")[0]["time"] = "7:5"; }, "schedules", 0, "time", "HH:MM"},
      {"astro offset past 119 minutes", [](Json& m) { rows(m, "schedules")[2]["time"] = "S+02:00"; }, "schedules", 2,
       "time", "01:59"},
      {"fixed time on an astro schedule", [](Json& m) { rows(m, "schedules")[2]["time"] = "07:00"; }, "schedules", 2,
       "time", "astro time"},
      {"days of six", [](Json& m) { rows(m, "schedules")[0]["dow"] = "111110"; }, "schedules", 0, "dow", "seven"},
      {"period 8", [](Json& m) { rows(m, "schedules")[0]["period"] = "8"; }, "schedules", 0, "period", "0 to 7"},
      {"period not defined", [](Json& m) { rows(m, "schedules")[0]["period"] = "5"; }, "schedules", 0, "period",
       "no period 5"},
      {"missing object", [](Json& m) { rows(m, "schedules")[0]["target"] = "object:9"; }, "schedules", 0, "target",
       "no object 9"},
      {"missing scene", [](Json& m) { rows(m, "schedules")[2]["target"] = "scene:7"; }, "schedules", 2, "target",
       "no scene 7"},
      {"variable past the limit", [](Json& m) { rows(m, "schedules")[0]["target"] = "var:30"; }, "schedules", 0,
       "target", "0 to 29"},
      {"unknown procedure", [](Json& m) { rows(m, "schedules")[0]["target"] = "procedure:12"; }, "schedules", 0,
       "target", "procedures 49, 61"},
      {"target word unknown", [](Json& m) { rows(m, "schedules")[0]["target"] = "lamp:1"; }, "schedules", 0, "target",
       "object:N"},
      {"on/off value 2", [](Json& m) { rows(m, "schedules")[0]["value"] = "2"; }, "schedules", 0, "value", "0 or 1"},
      {"2-byte float with three decimals", [](Json& m) { rows(m, "schedules")[3]["value"] = "21.125"; }, "schedules", 3,
       "value", "two decimals"},
      {"2-byte float out of range", [](Json& m) { rows(m, "schedules")[3]["value"] = "700000"; }, "schedules", 3,
       "value", "670760.96"},
      {"byte value 256", [](Json& m) { rows(m, "scenes")[2]["value"] = "256"; }, "scenes", 2, "value", "0 to 255"},
      {"scene part to a variable", [](Json& m) { rows(m, "scenes")[0]["target"] = "var:1"; }, "scenes", 0, "target",
       "object:N"},
      {"scene number 255", [](Json& m) { rows(m, "scenes")[0]["scene"] = "255"; }, "scenes", 0, "scene", "0 to 254"},
      {"event without a source object", [](Json& m) { rows(m, "events")[0]["source"] = "var:1"; }, "events", 0, "source",
       "object:N"},
      {"event condition unknown", [](Json& m) { rows(m, "events")[0]["condition"] = "sometimes"; }, "events", 0,
       "condition", "whenever_eq"},
      {"event action to a missing scene", [](Json& m) { rows(m, "events")[1]["action"] = "scene:9"; }, "events", 1,
       "action", "no scene 9"},
      {"logic input to a scene", [](Json& m) { rows(m, "logic")[0]["B"] = "scene:1"; }, "logic", 0, "B",
       "object:N or var:N"},
      {"logic function", [](Json& m) { rows(m, "logic")[0]["function"] = "XOR"; }, "logic", 0, "function", "AND or OR"},
      {"calendar switch to a missing period", [](Json& m) { rows(m, "calendar")[0]["target"] = "period:6"; }, "calendar",
       0, "target", "no period 6"},
      {"calendar date of February 30", [](Json& m) { rows(m, "calendar")[1]["date"] = "2027-02-30"; }, "calendar", 1,
       "date", "YYYY-MM-DD"},
      {"calendar year 2000", [](Json& m) { rows(m, "calendar")[1]["date"] = "2000-05-01"; }, "calendar", 1, "date",
       "2001 to 2255"},
      {"object label of 21 characters", [](Json& m) { rows(m, "objects")[0]["label"] = std::string(21, 'x'); }, "objects",
       0, "label", "20 characters"},
      {"object label outside ISO-8859-1", [](Json& m) { rows(m, "objects")[0]["label"] = "Licht \xE2\x82\xAC"; },
       "objects", 0, "label", "ISO-8859-1"},
      {"object type changed", [](Json& m) { rows(m, "objects")[0]["type"] = "4"; }, "objects", 0, "type", "type 1"},
      {"period label of 11 characters", [](Json& m) { rows(m, "periods")[0]["label"] = "Long period"; }, "periods", 0,
       "label", "10 characters"},
      {"period listed twice", [](Json& m) { rows(m, "periods").push_back({{"id", "1"}, {"label", "Again"}}); }, "periods", 3,
       "id", "twice"},
      {"sunrise at 25 o'clock", [](Json& m) { rows(m, "astro")[0]["sunrise"] = "25:00"; }, "astro", 0, "sunrise",
       "HH:MM"},
      {"latitude with a leading zero after the point", [](Json& m) { m["location"]["latitude"] = "47.05"; }, "location",
       -1, "latitude", "47.5"},
      {"time zone not hex", [](Json& m) { m["location"]["timezone"] = "GMT+1"; }, "location", -1, "timezone",
       "hexadecimal"},
      {"more schedules than the gateway takes",
       [](Json& m) {
         m["constraints"]["schedules-max"] = "4";
       },
       "schedules", -1, "", "at most 4 schedules"},
  };
  const Json sample = qvwebtest::sampleModel();
  for (const EditCase& c : cases) {
    Json model = sample;
    c.edit(model);
    const std::vector<CheckIssue> issues = cemi::checkModel(model, DocumentKind::Config, &sample);
    bool found = false;
    for (const CheckIssue& i : issues) {
      found = found || (i.section == c.section && i.row == c.row && i.field == c.field &&
                        i.message.find(c.words) != std::string::npos);
    }
    EXPECT_TRUE(found) << c.name << "; issues:\n" << describe(issues);
    EXPECT_EQ(issues.size(), 1u) << c.name << "; issues:\n" << describe(issues);
  }
}

TEST(CWebCheck, ValuesFollowTheTargetObjectsType) {
  struct Row {
    const char* type;
    const char* good;
    const char* bad;
  } table[] = {{"0", "", "1"},      {"1", "1", "on"},          {"4", "255", "-1"},  {"5", "-128", "128"},
               {"6", "65535", "65536"}, {"7", "-32768", "32768"}, {"8", "-12.5", "1e3"}, {"9", "-2147483648", "2147483648"},
               {"11", "3.141593", "3.1415926"}};
  const Json sample = qvwebtest::sampleModel();
  for (const Row& r : table) {
    Json model = sample;
    model["sections"]["objects"].push_back({{"id", "6"}, {"type", r.type}, {"label", "Test"}, {"group", ""}});
    model["sections"]["schedules"][0]["target"] = "object:6";
    model["sections"]["schedules"][0]["value"] = r.good;
    EXPECT_EQ(describe(cemi::checkModel(model, DocumentKind::Config, nullptr)), "") << "type " << r.type;
    model["sections"]["schedules"][0]["value"] = r.bad;
    const auto issues = cemi::checkModel(model, DocumentKind::Config, nullptr);
    ASSERT_EQ(issues.size(), 1u) << "type " << r.type << ": " << describe(issues);
    EXPECT_EQ(issues[0].field, "value");
  }
}

TEST(CWebCheck, SchedulesAloneTakeTheirObjectsFromTheLastRead) {
  const Json sample = qvwebtest::sampleModel();
  Json schedules = sample;
  schedules["sections"] = {{"schedules", sample["sections"]["schedules"]}};
  const auto unknown = cemi::checkModel(schedules, DocumentKind::Schedules, nullptr);
  ASSERT_FALSE(unknown.empty());
  EXPECT_NE(unknown[0].message.find("read the whole configuration first"), std::string::npos);
  schedules["sections"]["schedules"][0]["target"] = "combo:0:1";  // an explicit type needs no objects
  schedules["sections"]["schedules"].erase(1);
  schedules["sections"]["schedules"].erase(2);
  schedules["sections"]["schedules"].erase(2);
  EXPECT_EQ(describe(cemi::checkModel(schedules, DocumentKind::Schedules, &sample)), "");
}

TEST(CWebCheck, RouteEntriesAreGroupAddressesInOrder) {
  Json model = qvwebtest::sampleModel();
  model["route"] = {{"order", "allow"}, {"mca", "224.0.23.12"}};
  model["sections"] = {{"route",
                        {{{"kind", "single"}, {"begin", "1/2/3"}, {"end", ""}},
                         {{"kind", "single"}, {"begin", "0/0/0"}, {"end", ""}},
                         {{"kind", "range"}, {"begin", "2/0/9"}, {"end", "2/0/5"}},
                         {{"kind", "range"}, {"begin", "16/0/1"}, {"end", "16/0/2"}}}}};
  model["route"]["mca"] = "224.0.23";
  const auto issues = cemi::checkModel(model, DocumentKind::Route, nullptr);
  EXPECT_EQ(describe(issues),
            "route/-1/mca: a dotted IPv4 multicast address, or empty\n"
            "route/1/begin: a group address main/middle/sub (0-15/0-7/0-255), not 0/0/0\n"
            "route/2/end: the last address comes after the first\n"
            "route/3/begin: a group address main/middle/sub (0-15/0-7/0-255), not 0/0/0\n"
            "route/3/end: a group address main/middle/sub (0-15/0-7/0-255), not 0/0/0\n");
}

TEST(CWebCheck, TheServiceParserRefusesWhatItCannotProcess) {
  EXPECT_TRUE(cemi::checkWithServiceParser(cemi::writeDocument(qvwebtest::sampleModel(), DocumentKind::Config)).ok);
  const cemi::ParserVerdict broken = cemi::checkWithServiceParser("<gateway><objects></gateway>");
  EXPECT_FALSE(broken.ok);
  EXPECT_NE(broken.message.find("not well formed"), std::string::npos);
  const cemi::ParserVerdict range = cemi::checkWithServiceParser(
      "<gateway><objects><object id=\"0\" type=\"8\"/></objects><schedules><schedule><target>object:0</target>"
      "<value>99999999</value></schedule></schedules></gateway>");
  EXPECT_FALSE(range.ok);
  EXPECT_NE(range.message.find("out of its range"), std::string::npos);
}
