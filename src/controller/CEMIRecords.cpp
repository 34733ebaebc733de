// Device records, the controller's side of the property table: staging the
// items' records for a table write, storing the elements of a read response
// into the configuration, and the two debug dump files. Element sizes and
// fixed maxima come from the family table (CEMIDeviceFamily.h); the checks
// below tie them to what the items and DeviceInfo hold.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "CEMIAdrTable.h"
#include "CEMIAssocTable.h"
#include "CEMICalendar.h"
#include "CEMIControl.h"
#include "CEMIEvent.h"
#include "CEMILog.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"

namespace cemi {

namespace {

// What a property's elements go into holds exactly one element.
static_assert(elementSizeOf(PROP_SERIAL_NUMBER) == 6);  // 12 hex digits
static_assert(elementSizeOf(PROP_KNX_ADDRESS) == sizeof(DeviceInfo::knxAddress));
static_assert(elementSizeOf(PROP_IP_ADDRESS) == sizeof(DeviceInfo::ipAddress));
static_assert(elementSizeOf(PROP_SUBNET_MASK) == sizeof(DeviceInfo::subnetMask));
static_assert(elementSizeOf(PROP_DEFAULT_GATEWAY) == sizeof(DeviceInfo::defaultGateway));
static_assert(elementSizeOf(PROP_DHCP_SERVER) == sizeof(DeviceInfo::dhcpServer));
static_assert(elementSizeOf(PROP_MAC_ADDRESS) == sizeof(DeviceInfo::macAddress));
static_assert(elementSizeOf(PROP_SETUP_MULTICAST) == sizeof(DeviceInfo::setupMulticast));
static_assert(elementSizeOf(PROP_ROUTING_MULTICAST) == sizeof(DeviceInfo::routingMulticast));
static_assert(elementSizeOf(PROP_TIME_SERVER) == sizeof(DeviceInfo::timeServer));
static_assert(elementSizeOf(PROP_TIME_ZONE) == sizeof(DeviceInfo::timeZone));
static_assert(elementSizeOf(PROP_DAYLIGHT) == sizeof(DeviceInfo::daylight));
static_assert(elementSizeOf(PROP_TIME_INTERVAL) == sizeof(DeviceInfo::timeInterval));
static_assert(elementSizeOf(PROP_TIME_UPDATE) == sizeof(DeviceInfo::timeUpdate));
static_assert(elementSizeOf(PROP_LOCATION) == 4 * sizeof(DeviceInfo::longitudeInt));
static_assert(elementSizeOf(PROP_ASTRO) == sizeof(AstroEntry));
static_assert(elementSizeOf(PROP_OBJECT_LABELS) == CEMIObject::LABEL_PART_SIZE);
static_assert(elementSizeOf(PROP_SCHEDULES) == CEMISchedule::RECORD_SIZE);
static_assert(elementSizeOf(PROP_SCENES) == CEMIScene::RECORD_SIZE);
static_assert(elementSizeOf(PROP_EVENTS) == CEMIEvent::RECORD_SIZE);
static_assert(elementSizeOf(PROP_LOGIC_MODULES) == CEMIModule::RECORD_SIZE);
static_assert(elementSizeOf(PROP_CALENDAR_FIRST) == CEMICalendar::HALF_SIZE);
static_assert(elementSizeOf(PROP_CALENDAR_SECOND) == CEMICalendar::HALF_SIZE);
static_assert(elementSizeOf(PROP_PERIOD_LABELS) == DeviceInfo::kPeriodLabelSize);
static_assert(fixedMaxCountOf(PROP_PERIOD_LABELS) == DeviceInfo::kPeriodSlots);
static_assert(fixedMaxCountOf(PROP_ASTRO) == DeviceInfo::kAstroDays);
static_assert(fixedMaxCountOf(PROP_ROUTE_TABLE) * elementSizeOf(PROP_ROUTE_TABLE) == CEMIRouteTable::kCapacity);

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::int16_t le16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

std::string hexText(const std::uint8_t* bytes, std::size_t count, const char* format) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, format, bytes[i]);
    text += digits;
  }
  return text;
}

/// The elements of one read response. Element i (from 0) has the position
/// first() + i in its property array (positions from 0).
struct Elements {
  const std::uint8_t* data;
  unsigned start;  // start index of the response, 1 or more
  unsigned count;
  std::size_t size;  // bytes per element

  const std::uint8_t* at(unsigned i) const { return data + i * size; }
  unsigned first() const { return start - 1; }
};

/// Appends an item made from each element's record, numbered by its position.
template <typename Item, typename Add>
void appendItems(const Elements& e, Add add) {
  for (unsigned i = 0; i < e.count; ++i) add(std::make_unique<Item>(e.at(i), static_cast<std::int32_t>(e.first() + i)));
}

/// Copies a setting held in device order.
template <std::size_t N>
void copySetting(std::array<std::uint8_t, N>& to, const Elements& e) {
  std::copy(e.data, e.data + N, to.begin());
}

}  // namespace

std::string CEMIControl::stampText(const std::uint8_t* stamp) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + stamp[0], stamp[1], stamp[2], stamp[3],
                stamp[4], stamp[5]);
  return text;
}

// ---------------------------------------------------------------------------
// Staging. REQUIRES: mutex_ held (the call-backs read the buffer).

CEMIBuffer& CEMIControl::transferBuffer(std::size_t elements, std::size_t elementSize) {
  if (!transfer_) transfer_ = std::make_unique<CEMIBuffer>(elements, elementSize);
  transfer_->reserve(elements * elementSize);
  transfer_->setElementSize(elementSize);
  transfer_->setReadCount(CEMI_MAX_CHUNK);
  transfer_->setWriteCount(1);
  transfer_->reset();
  return *transfer_;
}

template <typename List>
void CEMIControl::stageItems(const List& items, std::size_t recordSize) {
  CEMIBuffer& buffer = transferBuffer(items.size(), recordSize);
  std::vector<std::uint8_t> record(recordSize);
  for (const auto& item : items) {
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    item->getData(record.data());
    buffer.writeElements(record.data());
  }
}

template void CEMIControl::stageItems(const CEMIScheduleList&, std::size_t);
template void CEMIControl::stageItems(const CEMISceneList&, std::size_t);
template void CEMIControl::stageItems(const CEMIEventList&, std::size_t);
template void CEMIControl::stageItems(const CEMIModuleList&, std::size_t);

void CEMIControl::stageObjects() {
  // Two label elements per object.
  CEMIBuffer& buffer = transferBuffer(objects().size() * 2, CEMIObject::LABEL_PART_SIZE);
  buffer.setWriteCount(2);
  std::uint8_t record[CEMIObject::RECORD_SIZE];
  for (const auto& object : objects()) {
    std::fill(std::begin(record), std::end(record), std::uint8_t{0});
    object->getData(record);
    buffer.writeElements(record);
  }
}

void CEMIControl::stageCalendar(int part) {
  CEMIBuffer& buffer = transferBuffer(calendar().size(), CEMICalendar::HALF_SIZE);
  std::uint8_t half[CEMICalendar::HALF_SIZE];
  for (const auto& entry : calendar()) {
    std::fill(std::begin(half), std::end(half), std::uint8_t{0});
    entry->getPart(half, part);
    buffer.writeElements(half);
  }
}

void CEMIControl::stageAstro() {
  // Sunrise and sunset, most significant byte first.
  const std::size_t size = elementSizeOf(PROP_ASTRO);
  const std::size_t count = static_cast<std::size_t>(std::clamp<int>(info.astroCount, 0, DeviceInfo::kAstroDays));
  CEMIBuffer& buffer = transferBuffer(count, size);
  if (count == 0) return;
  std::vector<std::uint8_t> table(count * size);
  for (std::size_t k = 0; k < count; ++k) {
    table[k * size + 0] = static_cast<std::uint8_t>(info.astro[k].sunrise >> 8);
    table[k * size + 1] = static_cast<std::uint8_t>(info.astro[k].sunrise & 0xFF);
    table[k * size + 2] = static_cast<std::uint8_t>(info.astro[k].sunset >> 8);
    table[k * size + 3] = static_cast<std::uint8_t>(info.astro[k].sunset & 0xFF);
  }
  buffer.setWriteCount(count);
  buffer.writeElements(table.data());
}

void CEMIControl::stagePeriods() {
  const std::size_t count = static_cast<std::size_t>(std::clamp<int>(info.periodCount, 0, DeviceInfo::kPeriodSlots));
  CEMIBuffer& buffer = transferBuffer(count, DeviceInfo::kPeriodLabelSize);
  if (count == 0) return;
  std::vector<std::uint8_t> table;
  for (std::size_t i = 0; i < count; ++i)
    table.insert(table.end(), info.periodLabels[i].begin(), info.periodLabels[i].end());
  buffer.setWriteCount(count);
  buffer.writeElements(table.data());
}

void CEMIControl::writeStagingDump(const char* name) {
  if (!transfer_ || transfer_->isEmpty()) return;
  std::ofstream file(std::string("cemi_dump_") + name + ".log", std::ios::out | std::ios::trunc);
  if (!file) return;
  CEMIHeader header = request_.header;
  unsigned start = 1;
  std::vector<std::uint8_t> chunk(CEMI_MAX_CHUNK * transfer_->elementSize());
  for (;;) {
    const std::size_t n = transfer_->readElements(chunk.data());
    if (n == 0) break;
    (void)setElementCount(header, static_cast<unsigned>(n));
    (void)setStartIndex(header, std::min<unsigned>(start, CEMI_MAX_INDEX));
    file << "CEMI FRAME: " << hexText(header.data(), header.size(), "%02X ") << "\nDATA:\n";
    const std::size_t bytes = n * transfer_->elementSize();
    for (std::size_t i = 0; i < bytes; ++i) {
      file << hexText(&chunk[i], 1, "%02X ");
      if (i % 10 == 9) file << "\n";
    }
    file << "\n";
    start += static_cast<unsigned>(n);
  }
  transfer_->rewind();  // the transfer sends the same chunks
}

// ---------------------------------------------------------------------------
// Storing received elements. REQUIRES: mutex_ held. Nothing is stored past
// the end of a fixed table.

CEMIControl::Stored CEMIControl::storeElements(const DevicePropertyInfo& property, std::span<const std::uint8_t> frame,
                                               const CEMIFrameHeader& header) {
  const Elements e{frame.data() + CEMI_HEADER_SIZE, header.startIndex, header.count, property.elementSize};
  const std::span<const std::uint8_t> all(e.data, e.count * e.size);

  switch (property.key.code()) {
    // Identity and limits.
    case PROP_SERIAL_NUMBER.code():
      info.serial = hexText(e.data, e.size, "%02X");
      break;
    case PROP_FIRMWARE.code():
      info.firmwareMajor = e.data[0];
      info.firmwareMinor = e.data[1];
      info.firmwareBuild = be16(e.data + 2);
      break;
    case PROP_MAX_MODULES.code(): info.maxModules = be16(e.data); break;
    case PROP_MAX_VARIABLES.code(): info.maxVariables = be16(e.data); break;
    case PROP_MAX_SCHEDULES.code(): info.maxSchedules = be16(e.data); break;
    case PROP_MAX_EVENTS.code(): info.maxEvents = be16(e.data); break;
    case PROP_MAX_SCENES.code(): info.maxScenes = be16(e.data); break;
    case PROP_MAX_CALENDAR.code(): info.maxCalendar = be16(e.data); break;

    // Network settings, as received.
    case PROP_KNX_ADDRESS.code(): copySetting(info.knxAddress, e); break;
    case PROP_IP_ADDRESS.code(): copySetting(info.ipAddress, e); break;
    case PROP_SUBNET_MASK.code(): copySetting(info.subnetMask, e); break;
    case PROP_DEFAULT_GATEWAY.code(): copySetting(info.defaultGateway, e); break;
    case PROP_DHCP_SERVER.code(): copySetting(info.dhcpServer, e); break;
    case PROP_MAC_ADDRESS.code(): copySetting(info.macAddress, e); break;
    case PROP_SETUP_MULTICAST.code(): copySetting(info.setupMulticast, e); break;
    case PROP_ROUTING_MULTICAST.code(): copySetting(info.routingMulticast, e); break;

    // Time settings and the time stamp.
    case PROP_DAYLIGHT.code(): info.daylight = e.data[0]; break;
    case PROP_TIME_SERVER.code(): copySetting(info.timeServer, e); break;
    case PROP_TIME_ZONE.code():
      info.timeZone = (std::uint32_t{e.data[0]} << 24) | (std::uint32_t{e.data[1]} << 16) |
                      (std::uint32_t{e.data[2]} << 8) | e.data[3];
      break;
    case PROP_TIME_INTERVAL.code(): info.timeInterval = be16(e.data); break;
    case PROP_TIME_UPDATE.code(): info.timeUpdate = be16(e.data); break;
    case PROP_LOCATION.code():
      info.longitudeInt = le16(e.data);
      info.longitudeFrac = le16(e.data + 2);
      info.latitudeInt = le16(e.data + 4);
      info.latitudeFrac = le16(e.data + 6);
      break;
    case PROP_TIME_STAMP.code(): info.stamp = stampText(e.data); break;

    // Bus tables: created with the announced element count.
    case PROP_ADDRESS_TABLE.code():
    case PROP_ASSOCIATION_TABLE.code(): {
      if (e.first() >= announced_) break;
      const std::size_t fit = std::min<std::size_t>(e.count, announced_ - e.first());
      if (property.key == PROP_ADDRESS_TABLE) {
        if (!addressTable()) setAddressTable(std::make_unique<CEMIAdrTable>(announced_));
        addressTable()->appendData(e.data, fit);
      } else {
        if (!associationTable()) setAssociationTable(std::make_unique<CEMIAssocTable>(announced_));
        associationTable()->appendData(e.data, fit);
      }
      break;
    }
    case PROP_ROUTE_TABLE.code(): {
      const std::size_t offset = std::size_t{e.first()} * e.size;
      if (offset < CEMIRouteTable::kCapacity)
        routeTable().appendData(e.data, std::min<std::size_t>(all.size(), CEMIRouteTable::kCapacity - offset));
      break;
    }

    // Items.
    case PROP_OBJECT_LABELS.code(): storeLabels(all, e.start, e.count); break;
    case PROP_OBJECT_TYPES.code(): return storeObjectTypes(all, e.start, e.count);
    case PROP_LOGIC_MODULES.code(): appendItems<CEMIModule>(e, [this](auto item) { addModule(std::move(item)); }); break;
    case PROP_SCHEDULES.code(): appendItems<CEMISchedule>(e, [this](auto item) { addSchedule(std::move(item)); }); break;
    case PROP_EVENTS.code(): appendItems<CEMIEvent>(e, [this](auto item) { addEvent(std::move(item)); }); break;
    case PROP_SCENES.code(): appendItems<CEMIScene>(e, [this](auto item) { addScene(std::move(item)); }); break;
    case PROP_CALENDAR_FIRST.code():
      appendItems<CEMICalendar>(e, [this](auto item) { addCalendarEntry(std::move(item)); });
      break;
    case PROP_CALENDAR_SECOND.code():
      // The entry at the same position takes its second half; past the end of the list nothing.
      for (unsigned i = 0; i < e.count; ++i) {
        const std::size_t position = e.first() + i;
        if (position < calendar().size()) calendar()[position]->setSecondPart(e.at(i));
      }
      break;

    // Device settings in fixed tables.
    case PROP_PERIOD_LABELS.code(): {
      // A label ends at its first zero byte; the rest of the slot becomes zero.
      const unsigned slots = static_cast<unsigned>(fixedMaxCountOf(PROP_PERIOD_LABELS));
      for (unsigned i = 0; i < e.count && e.first() + i < slots; ++i) {
        auto& slot = info.periodLabels[e.first() + i];
        bool ended = false;
        for (std::size_t b = 0; b < slot.size(); ++b) {
          const std::uint8_t byte = e.at(i)[b];
          if (byte == 0) ended = true;
          slot[b] = ended ? 0 : byte;
        }
      }
      info.periodCount = static_cast<std::int16_t>(std::min(e.first() + e.count, slots));
      break;
    }
    case PROP_ASTRO.code(): {
      const unsigned days = static_cast<unsigned>(fixedMaxCountOf(PROP_ASTRO));
      for (unsigned i = 0; i < e.count && e.first() + i < days; ++i) {
        info.astro[e.first() + i].sunrise = be16(e.at(i));
        info.astro[e.first() + i].sunset = be16(e.at(i) + 2);
      }
      info.astroCount = static_cast<std::int16_t>(std::min(e.first() + e.count, days));
      break;
    }

    default:  // the download marker: written, never read back
      break;
  }
  return Stored::Continue;
}

void CEMIControl::storeLabels(std::span<const std::uint8_t> elements, unsigned start, unsigned count) {
  // Element k (from 1) is half (k - 1) mod 2 of object (k - 1) / 2's label;
  // an odd k starts a new object.
  for (unsigned i = 0; i < count; ++i) {
    const unsigned k = start + i;
    const std::int32_t id = static_cast<std::int32_t>((k - 1) / 2);
    if (objects().empty() || objects().back()->getId() != id) {
      if (!addObject(std::make_unique<CEMIObject>(id))) continue;  // the list is full
    }
    const std::uint8_t* label = elements.data() + i * CEMIObject::LABEL_PART_SIZE;
    objects().back()->setLabel(reinterpret_cast<const char*>(label), static_cast<int>((k - 1) % 2));
  }
}

CEMIControl::Stored CEMIControl::storeObjectTypes(std::span<const std::uint8_t> elements, unsigned start,
                                                  unsigned count) {
  // ModeUpload stores each type; ModeDownload compares it with the object's.
  const std::size_t size = objects().size();
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t position = start - 1 + i;
    if (position >= size) {
      request_.status = PropertyRequest::Done;  // every object has been covered
      return Stored::Ended;
    }
    CEMIObject& object = *objects()[position];
    if (request_.mode == PropertyRequest::ModeUpload) {
      object.setType(elements[i]);
    } else if (object.getType() != elements[i]) {
      QV_LOG(LOG_WARNING) << "Object " << object.getId() << " has type " << object.getType()
                          << " in the configuration and " << int(elements[i]) << " on the device.";
      request_.status = PropertyRequest::Failed;
      return Stored::Ended;
    }
  }
  if (start - 1 + count == size) {
    request_.status = PropertyRequest::Done;
    return Stored::Ended;
  }
  return Stored::Continue;
}

void CEMIControl::dumpFrame(std::span<const std::uint8_t> frame) {
  std::ostream& out = *request_.stream;
  const std::size_t head = std::min(frame.size(), CEMI_HEADER_SIZE);
  out << hexText(frame.data(), head, "%02x ") << "\n";
  for (std::size_t i = head; i < frame.size(); ++i) {
    out << hexText(&frame[i], 1, "%02x ");
    if ((i - head) % 10 == 9) out << "\n";
  }
  out << "\n\n";
}

}  // namespace cemi
