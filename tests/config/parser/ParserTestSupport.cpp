// Helpers shared by the parser tests, and the libxml2 set-up of the suite.
#include "ParserTestSupport.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <sstream>

#include "CEMICalendar.h"
#include "CEMIEvent.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "TestData.h"

namespace cemi::test {

namespace {

using qvtest::toHex;

// libxml2 is initialised once for the process, as the service's main does.
class XmlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { xmlInitParser(); }
};

[[maybe_unused]] ::testing::Environment* const kXmlEnvironment =
    ::testing::AddGlobalTestEnvironment(new XmlEnvironment);

template <typename Item>
std::string record(const Item& item, std::size_t size) {
  std::uint8_t bytes[32] = {};
  item.getData(bytes);
  return toHex(bytes, size);
}

}  // namespace

ParseOutcome parseDocument(const std::string& document, CEMIConfiguration& target, std::size_t chunkSize,
                           std::size_t length) {
  std::istringstream in(document);
  std::ostringstream reply;
  CEMIXmlParser parser(chunkSize);
  ParseOutcome outcome;
  outcome.result = parser.parse(in, length == std::string::npos ? document.size() : length, target, reply);
  outcome.reply = reply.str();
  return outcome;
}

std::string render(const CEMIConfiguration& c) {
  std::ostringstream out;
  const DeviceInfo& i = c.info;
  out << "name=" << i.name << " address=" << i.address << " port=" << i.port << "\n";
  out << "timezone=" << i.timeZone << " daylight=" << int{i.daylight} << " latitude=" << i.latitudeInt << "."
      << i.latitudeFrac << " longitude=" << i.longitudeInt << "." << i.longitudeFrac << "\n";
  out << "astroCount=" << i.astroCount;
  for (int k = 0; k < DeviceInfo::kAstroDays; ++k) {
    const AstroEntry& e = i.astro[static_cast<std::size_t>(k)];
    if (e.sunrise != 0 || e.sunset != 0) out << " day" << k + 1 << "=" << e.sunrise << "/" << e.sunset;
  }
  out << "\nperiodCount=" << i.periodCount;
  for (const auto& slot : i.periodLabels) out << " [" << toHex(slot.data(), slot.size()) << "]";
  out << "\n";
  for (const auto& o : c.objects()) {
    out << "object type=" << o->getType() << " label=" << record(*o, CEMIObject::RECORD_SIZE) << "\n";
    o->writeXml(out);
  }
  for (const auto& s : c.schedules()) {
    out << "schedule " << record(*s, CEMISchedule::RECORD_SIZE) << "\n";
    s->writeXml(out);
  }
  for (const auto& e : c.calendar()) {
    out << "calendar " << toHex(e->record(), CEMICalendar::RECORD_SIZE) << "\n";
    e->writeXml(out);
  }
  for (const auto& p : c.scenes()) {
    out << "scene " << p->getSceneNumber() << " " << record(*p, CEMIScene::RECORD_SIZE) << "\n";
    p->writeXml(out);
  }
  for (const auto& e : c.events()) {
    out << "event " << record(*e, CEMIEvent::RECORD_SIZE) << "\n";
    e->writeXml(out);
  }
  for (const auto& m : c.modules()) {
    out << "module " << record(*m, CEMIModule::RECORD_SIZE) << "\n";
    m->writeXml(out);
  }
  if (const CEMIRouteTable* table = c.findRouteTable()) table->writeXml(out);
  return out.str();
}

}  // namespace cemi::test
