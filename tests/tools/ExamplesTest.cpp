// The example documents in examples/ as the service reads them: each is well
// formed, parses without failure, and yields the items its comments promise.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <sstream>

#include "CEMICalendar.h"
#include "CEMIConfiguration.h"
#include "CEMIEvent.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIClientRequest.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CEMIXmlParser.h"
#include "TestFiles.h"

namespace {

std::string example(const std::string& name) { return qvtest::readFile(std::string(QV_SOURCE_DIR) + "/examples/" + name); }

/// Parses a document as the service does; returns the parser's result and
/// leaves the reply text in `reply`.
int parse(const std::string& document, cemi::CEMIConfiguration& target, std::string* reply) {
  xmlInitParser();
  std::istringstream in(document);
  std::ostringstream out;
  int result = cemi::CEMIXmlParser().parse(in, document.size(), target, out);
  *reply = out.str();
  return result;
}

template <typename List>
std::string reportOf(const List& items) {
  std::ostringstream out;
  for (const auto& item : items) item->writeXml(out);
  return out.str();
}

TEST(Examples, FullConfigurationHasEverySection) {
  const std::string document = example("gateway-full.xml");
  ASSERT_FALSE(document.empty());
  EXPECT_TRUE(cemi::checkDocument(document).wellFormed) << cemi::checkDocument(document).message;
  cemi::CEMIConfiguration config;
  std::string reply;
  ASSERT_EQ(parse(document, config, &reply), cemi::CEMIXmlParser::Parsed) << reply;
  EXPECT_EQ(reply, "");

  EXPECT_EQ(config.info.name, "sim-gateway-1");
  EXPECT_EQ(config.info.address, "192.168.1.10");
  EXPECT_EQ(config.info.port, 3671u);
  // The object types follow the built-in simulated gateway's, position by position.
  std::vector<int> types;
  for (const auto& object : config.objects()) types.push_back(object->getType());
  EXPECT_EQ(types, (std::vector<int>{1, 1, 4, 8, 8, 1}));
  EXPECT_EQ(config.schedules().size(), 5u);
  EXPECT_EQ(config.calendar().size(), 2u);
  EXPECT_EQ(config.scenes().size(), 4u);
  EXPECT_EQ(config.events().size(), 2u);
  EXPECT_EQ(config.modules().size(), 1u);
  EXPECT_EQ(config.info.astroCount, 3);
  EXPECT_EQ(config.info.astro[0].sunrise, 8 * 60 + 12);
  EXPECT_EQ(config.info.astro[2].sunset, 16 * 60 + 48);
  EXPECT_EQ(config.info.periodCount, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(config.info.periodLabels[1].data()), 7), "Holiday");
  EXPECT_EQ(config.info.timeZone, 0x3Cu);
  EXPECT_EQ(config.info.daylight, 1);
  EXPECT_EQ(config.info.latitudeInt, 47);
  EXPECT_EQ(config.info.latitudeFrac, 3);
  EXPECT_EQ(config.info.longitudeInt, 8);
  EXPECT_EQ(config.info.longitudeFrac, 5);

  // Values were read with their targets' types, astro times in astro form.
  const std::string schedules = reportOf(config.schedules());
  EXPECT_NE(schedules.find("<time>S+00:15</time>"), std::string::npos) << schedules;
  EXPECT_NE(schedules.find("<time>R-00:30</time>"), std::string::npos) << schedules;
  EXPECT_NE(schedules.find("<value>21.00</value>"), std::string::npos) << schedules;
  EXPECT_NE(schedules.find("<target>scene:2</target>"), std::string::npos) << schedules;
  const std::string events = reportOf(config.events());
  EXPECT_NE(events.find("<value>30.00</value>"), std::string::npos) << events;
  EXPECT_NE(events.find("<condition>whenever_eq</condition>"), std::string::npos) << events;
  const std::string calendar = reportOf(config.calendar());
  EXPECT_NE(calendar.find("target=\"period:1\""), std::string::npos) << calendar;
  EXPECT_NE(calendar.find("<date>2026-12-31</date>"), std::string::npos) << calendar;
  EXPECT_EQ(config.scenes()[0]->getSceneNumber(), 1);
  EXPECT_EQ(config.scenes()[3]->getSceneNumber(), 2);
  const std::string modules = reportOf(config.modules());
  EXPECT_NE(modules.find("<function>AND</function>"), std::string::npos) << modules;
  EXPECT_NE(modules.find("A=\"object:0\""), std::string::npos) << modules;
  EXPECT_NE(modules.find("Q=\"scene:2\""), std::string::npos) << modules;
}

TEST(Examples, SchedulesOnlyDocumentCarriesItsTypes) {
  const std::string document = example("schedules.xml");
  cemi::CEMIConfiguration config;
  std::string reply;
  ASSERT_EQ(parse(document, config, &reply), cemi::CEMIXmlParser::Parsed) << reply;
  EXPECT_TRUE(config.objects().empty());
  ASSERT_EQ(config.schedules().size(), 4u);
  const std::string report = reportOf(config.schedules());
  EXPECT_NE(report.find("<target>object:0</target>"), std::string::npos) << report;
  EXPECT_NE(report.find("<value>100</value>"), std::string::npos) << report;
  EXPECT_NE(report.find("<value>18.50</value>"), std::string::npos) << report;
  EXPECT_NE(report.find("<time>S-00:20</time>"), std::string::npos) << report;
}

TEST(Examples, RouteTableDocument) {
  const std::string document = example("route-table.xml");
  cemi::CEMIConfiguration config;
  std::string reply;
  ASSERT_EQ(parse(document, config, &reply), cemi::CEMIXmlParser::Parsed) << reply;
  ASSERT_TRUE(config.hasRouteTable());
  std::ostringstream out;
  config.routeTable().writeXml(out);
  EXPECT_EQ(out.str(),
            "<route_table order=\"allow\" mca=\"224.0.23.12\" >\n"
            "<range begin=\"1/0/1\" end=\"1/0/2\" />\n"
            "<single adr=\"1/0/10\" />\n"
            "<range begin=\"2/1/0\" end=\"2/1/15\" />\n"
            "<range begin=\"3/0/0\" end=\"3/0/255\" />\n"
            "<single adr=\"4/0/0\" />\n"
            "</route_table>\n");
}

}  // namespace
