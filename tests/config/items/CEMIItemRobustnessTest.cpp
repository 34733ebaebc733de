// Hostile attribute values and arbitrary device records: no item may crash,
// overflow or write a report that is not well-formed XML, and every device
// record must come back from getData as it went in (apart from the bits the
// device constructors drop on purpose).
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CEMICalendar.h"
#include "CEMIEvent.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "ItemTestSupport.h"
#include "TestData.h"

namespace cemi {
namespace {

using qvtest::toHex;
using test::report;

bool wellFormed(const std::string& body) {
  const std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\n" + body + "</r>\n";
  xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool ok = parsed != nullptr;
  xmlFreeDoc(parsed);
  return ok;
}

const std::vector<std::string> kHostileValues = {
    "",
    ":",
    ":::",
    "-",
    "0",
    "-1",
    "-2147483648",
    "4294967296",
    "99999999999999999999999999",
    "-99999999999999999999999999",
    "object:-1",
    "object:99999999999",
    "combo:-5:-7",
    "combo:70000:99999999999",
    "procedure:-1",
    "scene:-300",
    "period:99999999999",
    "var:-2147483649",
    "S-99999999999:-99999999999",
    "R+-7:-300",
    "-5:-5",
    "99999999999-99999999999-99999999999",
    "1/2/3,99999999999/-1/x,,",
    std::string(300, '1'),
    std::string(300, ':'),
    "a\"/><evil x=\"&amp;",
    "\x01\x02\x1f<\xe9>",
    "\xC3",
    "\xF0\x9F\x98",
    "nan",
    "inf",
    "1e400",
};

const std::vector<std::string> kNames = {
    "id",     "type",  "label", "group",  "enabled", "postprocess", "astro", "period", "target", "time",
    "dow",    "value", "date",  "source", "condition", "store",     "action", "outmode", "function", "unit",
    "delay",  "A",     "AN",    "B",      "BN",      "C",           "CN",    "D",       "DN",     "Y",
    "Z",      "Q",     "QN",    "",       "Qx",      "X",
};

struct Kind {
  const char* name;
  std::function<std::unique_ptr<CEMIProperty>()> make;
};

TEST(CEMIItems, HostileAttributesGiveWellFormedReports) {
  const CEMIObjectList objects = test::sampleObjects();
  const std::vector<Kind> kinds = {
      {"object", [] { return std::make_unique<CEMIObject>(); }},
      {"schedule", [] { return std::make_unique<CEMISchedule>(); }},
      {"astro schedule",
       [] {
         auto s = std::make_unique<CEMISchedule>();
         s->setAttribute("astro", "1", nullptr);
         return s;
       }},
      {"calendar", [] { return std::make_unique<CEMICalendar>(); }},
      {"scene part", [] { return std::make_unique<CEMIScene>(-1, 99999); }},
      {"event", [] { return std::make_unique<CEMIEvent>(); }},
      {"module", [] { return std::make_unique<CEMIModule>(); }},
  };
  // Targets of every kind first, so that "value" meets every value type.
  const std::vector<std::string> targets = {"object:3",  "object:5",  "object:6", "object:7", "object:9",
                                            "object:11", "object:12", "var:1",    "scene:2",  "period:3",
                                            "procedure:49", "combo:1:8", "combo:1:11"};
  for (const Kind& kind : kinds) {
    for (const std::string& target : targets) {
      SCOPED_TRACE(std::string(kind.name) + " " + target);
      auto item = kind.make();
      item->setAttribute("target", target.c_str(), &objects);
      item->setAttribute("source", target.c_str(), &objects);
      for (const std::string& name : kNames) {
        for (const std::string& value : kHostileValues) {
          try {
            item->setAttribute(name.c_str(), value.c_str(), &objects);
          } catch (const std::invalid_argument&) {
            // a 2-byte float value that is no number: the document fails
          } catch (const std::range_error&) {
            // a 2-byte float value out of range: the document fails
          }
          const std::string xml = report(*item);
          ASSERT_TRUE(wellFormed(xml)) << name << "=" << value << "\n" << xml;
        }
      }
      item->setAttribute("value", nullptr, &objects);
      item->setAttribute(nullptr, "1", &objects);
      EXPECT_TRUE(wellFormed(report(*item)));
    }
  }
}

template <std::size_t N>
std::vector<std::uint8_t> randomRecord(std::mt19937& rng) {
  std::vector<std::uint8_t> r(N);
  for (auto& b : r) b = static_cast<std::uint8_t>(rng());
  return r;
}

TEST(CEMIItems, DeviceRecordsRoundTrip) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    auto r = randomRecord<10>(rng);
    // Only a few value types matter for the byte order; make them frequent.
    if (i % 2 == 0) r[0] = static_cast<std::uint8_t>((r[0] & 0xC0) | (i / 2 % 12));
    std::uint8_t out[10];
    std::string xml;

    CEMIEvent event(r.data(), i);
    event.getData(out);
    ASSERT_EQ(toHex(out, 10), toHex(r.data(), 10));
    xml += report(event);

    CEMIScene part(r.data(), i);
    part.getData(out);
    ASSERT_EQ(toHex(out, 10), toHex(r.data(), 10));
    xml += report(part);

    CEMIModule module(r.data(), i);
    module.getData(out);
    ASSERT_EQ(toHex(out, 10), toHex(r.data(), 10));
    xml += report(module);

    CEMISchedule schedule(r.data(), i);
    schedule.getData(out);
    auto expected = r;
    expected[2] &= 0x7F;
    ASSERT_EQ(toHex(out, 10), toHex(expected.data(), 10));
    xml += report(schedule);

    CEMICalendar entry(r.data(), i);
    entry.setSecondPart(r.data() + 4);
    std::uint8_t half[6];
    entry.getPart(half, 1);
    ASSERT_EQ(toHex(half, 6), toHex(r.data() + 4, 6));
    entry.getPart(half, 0);
    const std::uint8_t masked[6] = {r[0], static_cast<std::uint8_t>(r[1] & 0x1F), static_cast<std::uint8_t>(r[2] & 0x3F),
                                    static_cast<std::uint8_t>(r[3] & 0x3F), static_cast<std::uint8_t>(r[4] & 0x0F), r[5]};
    ASSERT_EQ(toHex(half, 6), toHex(masked, 6));
    xml += report(entry);

    CEMIObject object(i);
    object.setLabel(reinterpret_cast<const char*>(r.data()), 0);
    object.setLabel(reinterpret_cast<const char*>(r.data()), 1);
    xml += report(object);

    ASSERT_TRUE(wellFormed(xml)) << xml;
  }
}

}  // namespace
}  // namespace cemi
