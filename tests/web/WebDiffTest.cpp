// The difference view's sentences: added, removed and changed items, matched
// by id, by scene and place, or by their text.
#include <gtest/gtest.h>

#include "CWebDiff.h"
#include "WebTestUtil.h"

using cemi::DocumentKind;
using cemi::Json;

namespace {

std::vector<std::string> sentences(const Json& before, const Json& after, DocumentKind kind) {
  std::vector<std::string> out;
  for (const cemi::DocumentChange& c : cemi::diffDocuments(before, after, kind)) out.push_back(c.sentence);
  return out;
}

}  // namespace

TEST(CWebDiff, SameDocumentHasNoDifference) {
  const Json model = qvwebtest::sampleModel();
  EXPECT_TRUE(cemi::diffDocuments(model, model, DocumentKind::Config).empty());
}

TEST(CWebDiff, NamesEveryChangeInPlainWords) {
  const Json before = qvwebtest::sampleModel();
  Json after = before;
  after["sections"]["objects"][1]["label"] = "Kitchen";
  after["sections"]["schedules"][0]["time"] = "07:30";
  after["sections"]["schedules"][0]["dow"] = "1111111";
  after["sections"]["events"].erase(0);
  after["sections"]["periods"].push_back({{"id", "3"}, {"label", "Summer"}});
  after["location"]["daylight"] = "0";
  after["sections"]["scenes"][1]["value"] = "";
  EXPECT_EQ(sentences(before, after, DocumentKind::Config),
            (std::vector<std::string>{
                "Location: daylight changed from 1 to 0.",
                "Object 1: Label changed from Kitchen light to Kitchen.",
                "Period 3 added: Label Summer.",
                "Schedule 0: Time changed from 07:00 to 07:30.",
                "Schedule 0: Days (Mon-Sun) changed from 1111100 to 1111111.",
                "Scene 1 part 2: Value changed from 1 to (empty).",
                "Event 0 removed.",
            }));
  const auto changes = cemi::diffDocuments(before, after, DocumentKind::Config);
  EXPECT_EQ(changes[1].section, "objects");
  EXPECT_EQ(changes[1].change, "changed");
  EXPECT_EQ(changes[1].before, "Kitchen light");
  EXPECT_EQ(changes[1].after, "Kitchen");
}

TEST(CWebDiff, ScenePartsAreMatchedWithinTheirScene) {
  const Json before = qvwebtest::sampleModel();
  Json after = before;
  // A part added at the front of scene 1 shifts its parts; scene 2 is untouched.
  after["sections"]["scenes"].insert(after["sections"]["scenes"].begin(),
                                     Json({{"scene", "1"}, {"enabled", "1"}, {"target", "object:0"}, {"value", "1"}}));
  EXPECT_EQ(sentences(before, after, DocumentKind::Config),
            (std::vector<std::string>{"Scene 1 part 2: Target changed from object:1 to object:0.",
                                      "Scene 1 part 3 added: On 1, Target object:1, Value 1."}));
}

TEST(CWebDiff, RouteEntriesAreMatchedByTheirAddresses) {
  Json before = qvwebtest::sampleModel();
  before["route"] = {{"order", "allow"}, {"mca", "224.0.23.12"}};
  before["sections"] = {{"route",
                         {{{"kind", "single"}, {"begin", "1/0/10"}, {"end", ""}},
                          {{"kind", "range"}, {"begin", "2/1/0"}, {"end", "2/1/15"}}}}};
  Json after = before;
  after["route"]["order"] = "deny";
  after["sections"]["route"].erase(0);
  after["sections"]["route"].push_back({{"kind", "single"}, {"begin", "4/0/0"}, {"end", ""}});
  EXPECT_EQ(sentences(before, after, DocumentKind::Route),
            (std::vector<std::string>{"Route table: order changed from allow to deny.",
                                      "Route entry 4/0/0 added: Kind single, Address / first 4/0/0.",
                                      "Route entry 1/0/10 removed."}));
}

TEST(CWebDiff, SchedulesKindComparesOnlyTheSchedules) {
  const Json before = qvwebtest::sampleModel();
  Json after = before;
  after["sections"]["objects"][0]["label"] = "changed";
  after["sections"]["schedules"][4]["enabled"] = "0";
  EXPECT_EQ(sentences(before, after, DocumentKind::Schedules),
            (std::vector<std::string>{"Schedule 4: On changed from 1 to 0."}));
}
