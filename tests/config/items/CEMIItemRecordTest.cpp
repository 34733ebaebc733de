// Device records and report lines of every item kind: attributes in, record
// bytes (device order) and the exact report out, and the device record read
// back through the item's device constructor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CEMICalendar.h"
#include "CEMIEvent.h"
#include "CEMIModule.h"
#include "CEMINotation.h"
#include "CEMIObject.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "ItemTestSupport.h"
#include "TestData.h"

namespace cemi {
namespace {

using test::apply;
using test::Attributes;
using qvtest::toHex;
using test::report;

struct Row {
  const char* name;
  Attributes attributes;
  const char* record;  // getData, device order
  std::string xml;     // exact report
};

// Every row: the record and report match; the device record read back gives
// the same report and record again.
template <typename Item, typename MakeFromDocument, typename MakeFromDevice>
void checkRows(const std::vector<Row>& rows, MakeFromDocument fromDocument, MakeFromDevice fromDevice) {
  const CEMIObjectList objects = test::sampleObjects();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Item item = fromDocument();
    apply(item, row.attributes, &objects);
    std::uint8_t data[Item::RECORD_SIZE] = {};
    item.getData(data);
    EXPECT_EQ(toHex(data, sizeof data), row.record);
    EXPECT_EQ(report(item), row.xml);

    Item back = fromDevice(data, item.getId());
    std::uint8_t again[Item::RECORD_SIZE] = {};
    back.getData(again);
    EXPECT_EQ(toHex(again, sizeof again), row.record);
    EXPECT_EQ(report(back), row.xml);
  }
}

// ---------------------------------------------------------------- schedules

std::string scheduleXml(const char* head, const char* target, const char* time, const char* dow, const char* value) {
  return std::string("<schedule ") + head + ">\n<target>" + target + "</target>\n<time>" + time + "</time>\n<dow>" +
         dow + "</dow>\n<value>" + value + "</value>\n</schedule>\n";
}

TEST(CEMISchedule, RecordsAndReports) {
  const std::vector<Row> rows = {
      {"fixed time on weekdays",
       {{"id", "1"}, {"enabled", "1"}, {"target", "object:3"}, {"time", "7:05"}, {"dow", "1111100"}, {"value", "1"}},
       "01 07 05 1F 00 03 01 00 00 00",
       scheduleXml(R"(id="1" period="0" astro="0" enabled="1" postprocess="0")", "object:3", "07:05", "1111100", "1")},
      {"astro sunset before, period 2",
       {{"id", "2"}, {"period", "2"}, {"astro", "1"}, {"target", "var:4"}, {"time", "S-0:30"}, {"dow", "1"}},
       "1E 58 1E 81 00 04 00 00 00 00",
       scheduleXml(R"(id="2" period="2" astro="1" enabled="1" postprocess="0")", "var:4", "S-00:30", "1000000", "0")},
      {"astro sunrise after",
       {{"id", "3"}, {"astro", "1"}, {"target", "object:7"}, {"time", "R+1:30"}, {"value", "-2"}},
       "07 00 5A 80 00 07 FF FE FF FF",
       scheduleXml(R"(id="3" period="0" astro="1" enabled="1" postprocess="0")", "object:7", "R+01:30", "0000000", "-2")},
      {"astro offset capped at 119 minutes, unknown letters",
       {{"id", "4"}, {"astro", "1"}, {"time", "x*3:00"}},
       "00 00 77 80 00 00 00 00 00 00",
       scheduleXml(R"(id="4" period="0" astro="1" enabled="1" postprocess="0")", "object:0", "R+01:59", "0000000", "")},
      {"combo as variable",
       {{"id", "5"}, {"target", "combo:12:30"}, {"value", "1"}},
       "1E 00 00 00 00 0C 01 00 00 00",
       scheduleXml(R"(id="5" period="0" astro="0" enabled="1" postprocess="0")", "var:12", "00:00", "0000000", "1")},
      {"combo as object type 4",
       {{"id", "6"}, {"target", "combo:300:4"}, {"value", "200"}},
       "04 00 00 00 01 2C C8 00 00 00",
       scheduleXml(R"(id="6" period="0" astro="0" enabled="1" postprocess="0")", "object:300", "00:00", "0000000",
                   "200")},
      {"scene target keeps its number against a value",
       {{"id", "7"}, {"target", "scene:3"}, {"value", "9"}},
       "36 00 00 00 00 00 03 00 00 00",
       scheduleXml(R"(id="7" period="0" astro="0" enabled="1" postprocess="0")", "scene:3", "00:00", "0000000", "")},
      {"cancel procedure stays a procedure",
       {{"id", "8"}, {"target", "procedure:49"}},
       "31 00 00 00 00 00 00 00 00 00",
       scheduleXml(R"(id="8" period="0" astro="0" enabled="1" postprocess="0")", "procedure:49", "00:00", "0000000",
                   "")},
      {"procedure 12, disabled, post-processing, period out of range",
       {{"id", "9"}, {"period", "9"}, {"enabled", "0"}, {"postprocess", "1"}, {"target", "procedure:76"}},
       "CC 00 00 00 00 00 00 00 00 00",
       scheduleXml(R"(id="9" period="0" astro="0" enabled="0" postprocess="1")", "procedure:12", "00:00", "0000000",
                   "")},
      {"target without its pieces keeps the previous target",
       {{"id", "10"}, {"target", "var:2"}, {"target", "object"}, {"target", "combo:5"}, {"target", "object:x"},
        {"target", "bogus:3"}, {"target", ""}},
       "1E 00 00 00 00 02 00 00 00 00",
       scheduleXml(R"(id="10" period="0" astro="0" enabled="1" postprocess="0")", "var:2", "00:00", "0000000", "0")},
      {"fixed time cut to field widths, long day text",
       {{"id", "11"}, {"time", "33:300"}, {"dow", "0000000111"}},
       "00 01 2C 00 00 00 00 00 00 00",
       scheduleXml(R"(id="11" period="0" astro="0" enabled="1" postprocess="0")", "object:0", "01:44", "0000000", "")},
      {"32-bit value",
       {{"id", "12"}, {"target", "object:9"}, {"value", "-2147483648"}},
       "09 00 00 00 00 09 80 00 00 00",
       scheduleXml(R"(id="12" period="0" astro="0" enabled="1" postprocess="0")", "object:9", "00:00", "0000000",
                   "-2147483648")},
  };
  checkRows<CEMISchedule>(
      rows, [] { return CEMISchedule(); },
      [](const std::uint8_t* data, std::int32_t id) { return CEMISchedule(data, id); });
}

TEST(CEMISchedule, TimeBeforeAstroIsReadAsFixedTime) {
  CEMISchedule s;
  apply(s, {{"time", "7:05"}, {"astro", "1"}}, nullptr);
  std::uint8_t data[10];
  s.getData(data);
  EXPECT_EQ(toHex(data, 10), "00 07 05 80 00 00 00 00 00 00");
}

TEST(CEMISchedule, DeviceRecordLosesBit7OfTheMinuteAndClearAstroKeepsTheRest) {
  const std::uint8_t device[10] = {0x06, 0x58, 0x9E, 0x85, 0x00, 0x06, 0x01, 0x02, 0x00, 0x00};
  CEMISchedule s(device, 4);
  EXPECT_EQ(s.getId(), 4);
  EXPECT_EQ(toHex(s.record(), 10), "06 58 1E 85 00 06 02 01 00 00");  // value in host order
  EXPECT_EQ(report(s), scheduleXml(R"(id="4" period="2" astro="1" enabled="1" postprocess="0")", "object:6",
                                   "S-00:30", "1010000", "258"));
  s.clearAstroAndPeriod();
  std::uint8_t data[10];
  s.getData(data);
  EXPECT_EQ(toHex(data, 10), "06 18 1E 05 00 06 01 02 00 00");
  EXPECT_EQ(report(s), scheduleXml(R"(id="4" period="0" astro="0" enabled="1" postprocess="0")", "object:6",
                                   "24:30", "1010000", "258"));
}

// ---------------------------------------------------------------- calendar

std::string calactionXml(const char* head, const char* target, const char* date, const char* time,
                         const char* value) {
  return std::string("<calaction ") + head + ">\n<target>" + target + "</target>\n<date>" + date + "</date>\n<time>" +
         time + "</time>\n<value>" + value + "</value>\n</calaction>\n";
}

TEST(CEMICalendar, RecordsAndReports) {
  struct CalendarRow {
    const char* name;
    Attributes attributes;
    const char* first;
    const char* second;
    std::string xml;
  };
  const std::vector<CalendarRow> rows = {
      {"period switch (enabled value ends in a space)",
       {{"id", "1"}, {"date", "2009-12-24"}, {"target", "period:2"}, {"enabled", "1"}},
       "31 00 00 18 0C 09", "00 00 02 00 00 00",
       R"(<calperiod id="1" date="2009-12-24" target="period:2" enabled="1 " />)"
       "\n"},
      {"disabled period switch ignores a value",
       {{"id", "2"}, {"target", "period:300"}, {"value", "7"}, {"enabled", "0"}, {"date", "0-1-2"}},
       "B1 00 00 02 01 00", "00 00 2C 00 00 00",
       R"(<calperiod id="2" date="0000-01-02" target="period:44" enabled="0 " />)"
       "\n"},
      {"scene action keeps its number against a value",
       {{"id", "3"}, {"target", "scene:3"}, {"value", "5"}, {"date", "2010-1-5"}, {"time", "6:07"}},
       "36 06 07 05 01 0A", "00 00 03 00 00 00",
       calactionXml(R"(id="3" enabled="1" postprocess="0")", "scene:3", "2010-01-05", "06:07", "")},
      {"unsigned 16-bit object, value in device order",
       {{"id", "4"}, {"postprocess", "1"}, {"target", "object:6"}, {"value", "258"}, {"date", "9-2-3"}},
       "46 00 00 03 02 09", "00 06 01 02 00 00",
       calactionXml(R"(id="4" enabled="1" postprocess="1")", "object:6", "2009-02-03", "00:00", "258")},
      {"variable, numbers cut to a byte",
       {{"id", "5"}, {"target", "var:258"}, {"value", "1"}, {"date", "2300-13-260"}, {"time", "25:61"}},
       "1E 19 3D 04 0D 2C", "01 02 01 00 00 00",
       calactionXml(R"(id="5" enabled="1" postprocess="0")", "var:258", "2044-13-04", "25:61", "1")},
      {"procedure, target without number changes nothing",
       {{"id", "6"}, {"target", "procedure:12"}, {"target", "scene"}, {"target", "period:"}},
       "0C 00 00 00 00 00", "00 00 00 00 00 00",
       calactionXml(R"(id="6" enabled="1" postprocess="0")", "procedure:12", "0000-00-00", "00:00", "")},
  };
  const CEMIObjectList objects = test::sampleObjects();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CEMICalendar entry;
    apply(entry, row.attributes, &objects);
    std::uint8_t first[6], second[6];
    entry.getPart(first, 0);
    entry.getPart(second, 1);
    EXPECT_EQ(toHex(first, 6), row.first);
    EXPECT_EQ(toHex(second, 6), row.second);
    EXPECT_EQ(report(entry), row.xml);

    // Back from the device: the same halves and the same report, year included.
    CEMICalendar back(first, entry.getId());
    back.setSecondPart(second);
    std::uint8_t again[6];
    back.getPart(again, 0);
    EXPECT_EQ(toHex(again, 6), row.first);
    back.getPart(again, 1);
    EXPECT_EQ(toHex(again, 6), row.second);
    EXPECT_EQ(report(back), row.xml);
  }
}

TEST(CEMICalendar, DeviceHalvesAreMaskedAndOtherPartsAreRaw) {
  const std::uint8_t first[6] = {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x0A};
  const std::uint8_t second[6] = {0x00, 0x07, 0xFF, 0xFE, 0x00, 0x00};
  CEMICalendar entry(first, 9);
  entry.setSecondPart(second);
  EXPECT_EQ(toHex(entry.record(), 12), "07 1F 3F 3F 0F 0A 00 07 FE FF 00 00");
  std::uint8_t out[6];
  entry.getPart(out, 2);
  EXPECT_EQ(toHex(out, 6), "00 07 FE FF 00 00");
  std::uint8_t untouched[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  entry.getData(untouched);
  EXPECT_EQ(toHex(untouched, 4), "AA AA AA AA");
  EXPECT_EQ(report(entry), calactionXml(R"(id="9" enabled="1" postprocess="0")", "object:7", "2010-15-63", "31:63",
                                        "-2"));
}

// ---------------------------------------------------------------- scenes

std::string partXml(int enabled, const char* target, const char* value) {
  return "<part enabled=\"" + std::to_string(enabled) + "\">\n<target>" + target + "</target>\n<value>" + value +
         "</value>\n</part>\n";
}

TEST(CEMIScene, RecordsAndReports) {
  const std::vector<Row> rows = {
      {"object 3 of type 1",
       {{"target", "object:3"}, {"value", "1"}},
       "01 04 01 00 03 01 00 00 00 00",
       partXml(1, "object:3", "1")},
      {"16-bit object in device order",
       {{"target", "object:7"}, {"value", "-300"}, {"enabled", "0"}},
       "87 04 01 00 07 FE D4 FF FF 00",
       partXml(0, "object:7", "-300")},
      {"2-byte float",
       {{"target", "object:5"}, {"value", "21.5"}},
       "08 04 01 00 05 0C 33 00 00 00",
       partXml(1, "object:5", "21.50")},
      {"cancel procedure stays a procedure",
       {{"target", "procedure:49"}},
       "31 04 01 00 00 00 00 00 00 00",
       partXml(1, "procedure:49", "")},
      {"variables, scenes and bare words are not taken; id is not read",
       {{"id", "77"}, {"target", "procedure:12"}, {"target", "var:2"}, {"target", "scene:3"}, {"target", "object"}},
       "0C 04 01 00 00 00 00 00 00 00",
       partXml(1, "procedure:12", "")},
  };
  checkRows<CEMIScene>(
      rows, [] { return CEMIScene(4, 1); },
      [](const std::uint8_t* data, std::int32_t id) { return CEMIScene(data, id); });
}

TEST(CEMIScene, NumbersAreSingleBytes) {
  CEMIScene part(300, 257);
  EXPECT_EQ(part.getId(), 300);
  EXPECT_EQ(part.getSceneNumber(), 44);
  EXPECT_EQ(toHex(part.record(), 10), "00 2C 01 00 00 00 00 00 00 00");
  const std::uint8_t device[10] = {0x06, 0x09, 0x02, 0x00, 0x06, 0x01, 0x02, 0x00, 0x00, 0x00};
  CEMIScene read(device, 17);
  EXPECT_EQ(read.getId(), 17);
  EXPECT_EQ(read.getSceneNumber(), 9);
  EXPECT_EQ(report(read), partXml(1, "object:6", "258"));
}

// ---------------------------------------------------------------- events

std::string eventXml(const char* head, const char* source, const char* condition, const char* value,
                     const char* store, const char* action) {
  return std::string("<event ") + head + ">\n<source>" + source + "</source>\n<condition>" + condition +
         "</condition>\n<value>" + value + "</value>\n<store>" + store + "</store>\n<action>" + action +
         "</action>\n</event>\n";
}

TEST(CEMIEvent, RecordsAndReports) {
  const std::vector<Row> rows = {
      {"new event without source",
       {},
       "00 00 00 FF FF 00 00 00 00 FF",
       eventXml(R"(id="0" enabled="1")", "procedure:255", "", "", "", "")},
      {"2-byte float source, store and action",
       {{"id", "3"}, {"source", "object:5"}, {"condition", "whenever_gt"}, {"value", "21.5"}, {"store", "var:2"},
        {"action", "scene:5"}},
       "04 00 05 08 05 0C 33 00 00 02",
       eventXml(R"(id="3" enabled="1")", "object:5", "whenever_gt", "21.50", "var:2", "scene:5")},
      {"word before the colon is ignored; 32-bit value wraps",
       {{"id", "4"}, {"enabled", "0"}, {"source", "var:9"}, {"condition", "eq"}, {"value", "4294967295"}},
       "85 00 09 09 FF FF FF FF FF FF",
       eventXml(R"(id="4" enabled="0")", "object:9", "eq", "-1", "", "")},
      {"texts without colon change nothing; unknown condition; byte-sized numbers",
       {{"id", "5"}, {"source", "7"}, {"store", "2"}, {"action", "x"}, {"condition", "lt"}, {"condition", "LT"},
        {"source", "object:"}, {"store", "var:300"}},
       "00 00 00 00 FF 00 00 00 00 2C",
       eventXml(R"(id="5" enabled="1")", "object:0", "", "", "var:44", "")},
      {"16-bit source value in device order",
       {{"id", "6"}, {"source", "object:7"}, {"value", "-2"}},
       "00 00 07 07 FF FF FE FF FF FF",
       eventXml(R"(id="6" enabled="1")", "object:7", "", "-2", "", "")},
  };
  checkRows<CEMIEvent>(
      rows, [] { return CEMIEvent(); },
      [](const std::uint8_t* data, std::int32_t id) { return CEMIEvent(data, id); });
}

// ---------------------------------------------------------------- logic modules

std::string moduleXml(const char* head, const char* outmode, const char* function, const char* inputs,
                      const char* outputs, const char* unit) {
  return std::string("<module ") + head + ">\n<outmode>" + outmode + "</outmode>\n<function>" + function +
         "</function>\n<inputs " + inputs + " />\n<outputs " + outputs + " />\n<delay><unit>" + unit +
         "</unit></delay>\n</module>\n";
}

TEST(CEMIModule, RecordsAndReports) {
  const std::vector<Row> rows = {
      {"new module stays disabled with nothing connected",
       {},
       "FF FF FF FF FF FF FF FF FF FF",
       moduleXml(R"(id="0" enabled="0")", "1", "AND", R"(AN="" BN="" CN="" DN="")", R"(Y="" Z="" Q="" QN="")", "min")},
      {"AND of object 3 and negated variable 2",
       {{"id", "1"}, {"enabled", "1"}, {"outmode", "0"}, {"function", "AND"}, {"A", "object:3"}, {"BN", "var:2"},
        {"Y", "var:1"}, {"Q", "scene:4"}},
       "7B ED 03 02 FF FF 01 04 FF FF",
       moduleXml(R"(id="1" enabled="1")", "0", "AND", R"(A="object:3" BN="var:2" CN="" DN="")",
                 R"(Y="var:1" Z="" Q="scene:4" QN="")", "min")},
      {"OR, sec unit, delay ignored, disconnections",
       {{"id", "2"}, {"function", "OR"}, {"unit", "sec"}, {"delay", "00:10"}, {"outmode", "3"}, {"Y", "-"},
        {"Z", "object:300"}, {"QN", "scene:511"}, {"Q", "none"}, {"C", "x"}, {"Dx", "var:1"}},
       "8E 37 FF FF FF 01 FF FF FF 2C",
       moduleXml(R"(id="2" enabled="0")", "1", "OR", R"(AN="" BN="" C="" D="var:1")",
                 R"(Y="" Z="object:44" Q="" QN="")", "sec")},
      {"lower-case or is AND; lower-case names do nothing",
       {{"id", "3"}, {"function", "or"}, {"a", "object:1"}, {"q", "scene:1"}, {"AN", "object:9"}},
       "FF FF 09 FF FF FF FF FF FF FF",
       moduleXml(R"(id="3" enabled="0")", "1", "AND", R"(AN="object:9" BN="" CN="" DN="")",
                 R"(Y="" Z="" Q="" QN="")", "min")},
  };
  checkRows<CEMIModule>(
      rows, [] { return CEMIModule(); },
      [](const std::uint8_t* data, std::int32_t id) { return CEMIModule(data, id); });
}

// ---------------------------------------------------------------- objects

TEST(CEMIObject, LabelsTypesAndGroups) {
  const struct {
    const char* name;
    Attributes attributes;
    const char* label;  // 20 bytes
    const char* xml;
  } rows[] = {
      {"plain",
       {{"id", "7"}, {"type", "1"}, {"label", "Light"}, {"group", "1/2/3, 1/2/4"}},
       "4C 69 67 68 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       R"(<object id="7" type="1" label="Light" group="1/2/3,1/2/4" />)"},
      {"21 characters keep 20; type out of range ignored; two-level group",
       {{"id", "8"}, {"type", "4"}, {"type", "12"}, {"type", "-1"}, {"label", "ABCDEFGHIJKLMNOPQRSTU"},
        {"group", "1/300"}},
       "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54",
       R"(<object id="8" type="4" label="ABCDEFGHIJKLMNOPQRST" group="1/1/44" />)"},
      {"latin-1 kept, a character it cannot hold becomes '?' and the rest stays",
       {{"label", "K\xC3\xBC" "che\xE2\x82\xAC" "x"}, {"id", "x"}},
       "4B FC 63 68 65 3F 78 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "<object id=\"0\" type=\"0\" label=\"K\xFC" "che?x\" group=\"\" />"},
      {"markup in a label is escaped",
       {{"label", "a\"/><x y=\"&"}},
       "61 22 2F 3E 3C 78 20 79 3D 22 26 00 00 00 00 00 00 00 00 00",
       R"(<object id="0" type="0" label="a&quot;/&gt;&lt;x y=&quot;&amp;" group="" />)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CEMIObject object;
    apply(object, row.attributes, nullptr);
    std::uint8_t data[CEMIObject::RECORD_SIZE];
    object.getData(data);
    EXPECT_EQ(toHex(data, sizeof data), row.label);
    EXPECT_EQ(report(object), std::string(row.xml) + "\n");
  }
}

TEST(CEMIObject, LabelHalvesFromTheDevice) {
  CEMIObject object(5);
  EXPECT_EQ(object.getType(), 1);
  const char first[10] = {'K', 'i', 't', 'c', 'h', 'e', 'n', ' ', 'L', 'e'};  // no terminating zero
  object.setLabel(first, 0);
  object.setLabel("ft", 1);
  EXPECT_EQ(report(object), "<object id=\"5\" type=\"1\" label=\"Kitchen Left\" group=\"\" />\n");
  object.setLabel("0123456789012345678901", 2);
  EXPECT_EQ(report(object), "<object id=\"5\" type=\"1\" label=\"01234567890123456789\" group=\"\" />\n");
  object.setLabel("ab", 1);
  std::uint8_t data[20];
  object.getData(data);
  EXPECT_EQ(toHex(data, 20), "30 31 32 33 34 35 36 37 38 39 61 62 00 00 00 00 00 00 00 00");
  object.setLabel(nullptr, 0);
  object.getData(data);
  EXPECT_EQ(toHex(data, 10), "00 00 00 00 00 00 00 00 00 00");
}

}  // namespace
}  // namespace cemi
