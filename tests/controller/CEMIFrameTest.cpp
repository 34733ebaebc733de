// The cEMI management frame as byte tables, and the family table checked
// against the simulator's gateway and against what the configuration items
// and the device record hold. The byte tables here and in tests/sim's
// SimCemiTest are the independent check of the one frame model that the
// controller and the simulator share; no second codec is kept.

#include "CEMIFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CEMICalendar.h"
#include "CEMIConfiguration.h"
#include "CEMIDeviceFamily.h"
#include "CEMIEvent.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CSimGatewayConfig.h"

namespace cemi {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string where(PropertyKey key) { return std::to_string(key.objectType) + "/" + std::to_string(key.pid); }

TEST(CEMIFrame, HeadersAreWrittenAndReadBackByteForByte) {
  struct Row {
    const char* name;
    std::uint8_t code;
    PropertyKey key;
    std::uint8_t instance, count;
    std::uint16_t start;
    Bytes bytes;
    CEMIFrameHeader fields() const { return {code, key.objectType, instance, key.pid, count, start}; }
  };
  const Row rows[] = {
      {"count read", CEMI_PROP_READ_REQ, PROP_SCHEDULES, 1, 1, 0, {0xFC, 0xC3, 0x54, 0x01, 0x3C, 0x10, 0x00}},
      {"read of 15 from 16", CEMI_PROP_READ_REQ, PROP_OBJECT_LABELS, 1, 15, 16, {0xFC, 0xC3, 0x51, 0x01, 0x34, 0xF0, 0x10}},
      {"write of 2 at 511", CEMI_PROP_WRITE_REQ, PROP_ROUTE_TABLE, 1, 2, 511, {0xF6, 0xC3, 0x55, 0x01, 0xC9, 0x21, 0xFF}},
      {"12-bit start index", CEMI_PROP_READ_CON, PROP_ROUTE_TABLE, 1, 15, 0xABC, {0xFB, 0xC3, 0x55, 0x01, 0xC9, 0xFA, 0xBC}},
      {"highest index, instance 2", CEMI_PROP_WRITE_CON, PROP_MAC_ADDRESS, 2, 15, 4095,
       {0xF5, 0x00, 0x0B, 0x02, 0x40, 0xFF, 0xFF}},
      {"negative response", CEMI_PROP_READ_CON, PROP_SERIAL_NUMBER, 1, 0, 1, {0xFB, 0x00, 0x00, 0x01, 0x0B, 0x00, 0x01}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes written;
    ASSERT_EQ(appendFrame(written, r.fields()), CEMI_OK);
    EXPECT_EQ(written, r.bytes);

    CEMIFrameHeader read;
    ASSERT_EQ(readHeader(r.bytes, read), CEMI_OK);
    EXPECT_EQ(read.messageCode, r.code);
    EXPECT_TRUE(read.key() == r.key);
    EXPECT_EQ(read.instance, r.instance);
    EXPECT_EQ(read.count, r.count);
    EXPECT_EQ(read.startIndex, r.start);
    EXPECT_EQ(startIndexOf(r.bytes), r.start);
    EXPECT_EQ(elementCountOf(r.bytes), r.count);
    EXPECT_EQ(objectTypeOf(r.bytes), r.key.objectType);

    // Every shorter prefix is too short; the same bytes read at an offset.
    for (std::size_t n = 0; n < r.bytes.size(); ++n)
      EXPECT_EQ(readHeader(std::span(r.bytes.data(), n), read), CEMI_ERR_SHORT) << n;
    Bytes shifted = {0xEE, 0xEE, 0xEE};
    shifted.insert(shifted.end(), r.bytes.begin(), r.bytes.end());
    ASSERT_EQ(readHeader(std::span(shifted).subspan(3), read), CEMI_OK);
    EXPECT_EQ(read.startIndex, r.start);
    EXPECT_EQ(read.count, r.count);
  }
}

TEST(CEMIFrame, AppendFrameCarriesTheElementsAndRefusesFieldsThatDoNotFit) {
  Bytes out = {0xAA};
  ASSERT_EQ(appendFrame(out, {CEMI_PROP_WRITE_REQ, OBJ_SCHEDULER, 1, PROP_DOWNLOAD_MARKER.pid, 1, 1}, Bytes{1}), CEMI_OK);
  EXPECT_EQ(out, (Bytes{0xAA, 0xF6, 0xC3, 0x54, 0x01, 0x34, 0x10, 0x01, 0x01}));
  const Bytes before = out;
  EXPECT_EQ(appendFrame(out, {CEMI_PROP_READ_REQ, OBJ_ADDRESS_TABLE, 1, PROP_ADDRESS_TABLE.pid, 16, 1}), CEMI_ERR_RANGE);
  EXPECT_EQ(appendFrame(out, {CEMI_PROP_READ_REQ, OBJ_ADDRESS_TABLE, 1, PROP_ADDRESS_TABLE.pid, 1, 4096}),
            CEMI_ERR_RANGE);
  EXPECT_EQ(out, before);
}

TEST(CEMIFrame, SetHeaderFillsCodeTypeInstanceIdentifierOneElementAtIndexOne) {
  CEMIHeader header{};
  setHeader(header, CEMI_PROP_WRITE_REQ, PROP_SCHEDULES);
  EXPECT_EQ(header, (CEMIHeader{0xF6, 0xC3, 0x54, 0x01, 60, 0x10, 0x01}));
  setHeader(header, CEMI_PROP_READ_REQ, PROP_MAC_ADDRESS);
  EXPECT_EQ(header, (CEMIHeader{0xFC, 0x00, 0x0B, 0x01, 64, 0x10, 0x01}));
}

TEST(CEMIFrame, StartIndexAndCountShareByteFiveWithoutDisturbingEachOther) {
  struct Row {
    unsigned start, count;
    std::uint8_t b5, b6;
  };
  const Row rows[] = {{0, 1, 0x10, 0x00}, {1, 15, 0xF1 & 0xF0, 0x01}, {16, 15, 0xF0, 0x10},
                      {511, 2, 0x21, 0xFF}, {4095, 15, 0xFF, 0xFF}, {256, 0, 0x01, 0x00}};
  for (const Row& r : rows) {
    CEMIHeader header{};
    setHeader(header, CEMI_PROP_READ_REQ, PROP_ROUTE_TABLE);
    ASSERT_EQ(setElementCount(header, r.count), CEMI_OK);
    ASSERT_EQ(setStartIndex(header, r.start), CEMI_OK);
    EXPECT_EQ(header[5], r.b5) << r.start << "/" << r.count;
    EXPECT_EQ(header[6], r.b6) << r.start << "/" << r.count;
    CEMIFrameHeader fields;
    ASSERT_EQ(readHeader(header, fields), CEMI_OK);
    EXPECT_TRUE(fields.key() == PROP_ROUTE_TABLE);
    EXPECT_EQ(fields.instance, 1);
    EXPECT_EQ(fields.startIndex, r.start);
    EXPECT_EQ(fields.count, r.count);
  }
}

TEST(CEMIFrame, ValuesTheHeaderCannotCarryAreRefusedAndLeaveItUnchanged) {
  CEMIHeader header{};
  setHeader(header, CEMI_PROP_READ_REQ, PROP_ADDRESS_TABLE);
  const CEMIHeader before = header;
  EXPECT_EQ(setStartIndex(header, 4096), CEMI_ERR_RANGE);
  EXPECT_EQ(setElementCount(header, 16), CEMI_ERR_RANGE);
  EXPECT_EQ(header, before);
}

TEST(CEMIFrame, NegativeResponsesEchoTheRequestWithTheAnswerCodeAndNoElements) {
  struct Row {
    const char* name;
    Bytes request;
    std::uint8_t code;
    Bytes response;
  };
  const Row rows[] = {
      {"read of one element", {0xFC, 0xC3, 0x54, 0x01, 60, 0x10, 0x01}, 7, {0xFB, 0xC3, 0x54, 0x01, 60, 0x00, 0x01, 7}},
      {"write keeps its 12-bit index", {0xF6, 0xC3, 0x54, 0x01, 60, 0xF3, 0x10, 1, 2}, 9,
       {0xF5, 0xC3, 0x54, 0x01, 60, 0x03, 0x10, 9}},
      {"unknown code answers as a read", {0x11, 0x00, 0x00, 0x02, 11, 0x10, 0x01}, 6, {0xFB, 0, 0, 0x02, 11, 0, 0x01, 6}},
      {"shorter than a header: zero-filled", {0xFC, 0xC3, 0x54}, 6, {0xFB, 0xC3, 0x54, 0, 0, 0, 0, 6}},
      {"empty", {}, 6, {0xFB, 0, 0, 0, 0, 0, 0, 6}},
  };
  for (const Row& r : rows) EXPECT_EQ(makeNegativeResponse(r.request, r.code), r.response) << r.name;
  EXPECT_EQ(confirmationCode(CEMI_PROP_WRITE_REQ), CEMI_PROP_WRITE_CON);
  EXPECT_EQ(confirmationCode(CEMI_PROP_READ_REQ), CEMI_PROP_READ_CON);
}

TEST(CEMIFrame, CheckResponseBoundsEveryFrameByItsElementCount) {
  struct Row {
    const char* name;
    std::size_t length;
    std::uint8_t countNibble;
    std::size_t elementSize;
    int expected;
  };
  const Row rows[] = {
      {"confirmation", 7, 1, 10, CEMI_OK},
      {"too short for a header", 6, 1, 10, CEMI_ERR_SHORT},
      {"negative response with code", 8, 0, 10, CEMI_OK},
      {"full chunk of 10-byte elements", 157, 15, 10, CEMI_OK},
      {"one byte missing", 156, 15, 10, CEMI_ERR_SHORT},
      {"above the frame limit", 158, 15, 10, CEMI_ERR_LONG},
      {"count response", 9, 1, 2, CEMI_OK},
      {"two elements claimed, one sent", 11, 2, 4, CEMI_ERR_SHORT},
      {"unknown element size, header only", 12, 3, 0, CEMI_OK},
  };
  for (const Row& r : rows) {
    std::vector<std::uint8_t> frame(r.length, 0);
    if (frame.size() >= CEMI_HEADER_SIZE) frame[5] = static_cast<std::uint8_t>(r.countNibble << 4 | 0x00);
    EXPECT_EQ(checkResponse(frame, r.elementSize), r.expected) << r.name;
  }
}

TEST(CEMIFrame, DeviceErrorTextsAndCodesOutsideTheTable) {
  EXPECT_STREQ(deviceErrorText(DEVICE_ERR_VOID_PROPERTY), "read or write to a non existing property");
  EXPECT_STREQ(deviceErrorText(DEVICE_ERR_READ_ONLY), "write access to a 'read only' or write protected property");
  EXPECT_STREQ(deviceErrorText(DEVICE_ERR_NOT_WRITABLE_NOW), "");
  EXPECT_STREQ(deviceErrorText(12), "unknown error");
  EXPECT_STREQ(deviceErrorText(-1), "unknown error");
}

TEST(CEMIDeviceFamily, TheSimulatedGatewayDeclaresExactlyTheFamilysProperties) {
  const sim::CSimPropertyStore store = sim::makeFamilyProperties(sim::CSimLimits{});
  for (const DevicePropertyInfo& p : deviceFamily()) {
    const sim::CSimProperty* declared = store.find(p.key);
    ASSERT_NE(declared, nullptr) << where(p.key);
    EXPECT_EQ(declared->elementSize, p.elementSize) << where(p.key);
    EXPECT_EQ(declared->readOnly, p.readOnly) << where(p.key);
    if (p.bound == DeviceLimit::None) {
      EXPECT_EQ(declared->maxCount, p.maxCount) << where(p.key);
    }
    EXPECT_EQ(elementSizeOf(p.key), p.elementSize) << where(p.key);
    EXPECT_TRUE(isKnownObjectType(p.key.objectType)) << where(p.key);
  }
  for (const auto& [key, declared] : store.all()) {
    EXPECT_NE(findProperty(key), nullptr) << where(key);
    EXPECT_EQ(elementSizeOf(key), declared.elementSize) << where(key);
  }
  EXPECT_EQ(store.all().size(), std::size(kDeviceFamily));
  // Outside the family: no size, no object type.
  EXPECT_EQ(elementSizeOf(PropertyKey{OBJ_SCHEDULER, 99}), 0u);
  EXPECT_EQ(elementSizeOf(PropertyKey{7, 1}), 0u);
  EXPECT_FALSE(isKnownObjectType(OBJ_ROUTE + 1));
  EXPECT_FALSE(isKnownObjectType(3));
}

TEST(CEMIDeviceFamily, ElementSizesMatchWhatTheItemsAndTheDeviceRecordHold) {
  // The sizes come from the configuration layer, not from the family table.
  const DeviceInfo info;
  struct Row {
    PropertyKey key;
    std::size_t holds;
  };
  const Row rows[] = {
      {PROP_FIRMWARE, sizeof info.firmwareMajor + sizeof info.firmwareMinor + sizeof info.firmwareBuild},
      {PROP_KNX_ADDRESS, info.knxAddress.size()},
      {PROP_IP_ADDRESS, info.ipAddress.size()},
      {PROP_SUBNET_MASK, info.subnetMask.size()},
      {PROP_DEFAULT_GATEWAY, info.defaultGateway.size()},
      {PROP_DHCP_SERVER, info.dhcpServer.size()},
      {PROP_MAC_ADDRESS, info.macAddress.size()},
      {PROP_SETUP_MULTICAST, info.setupMulticast.size()},
      {PROP_ROUTING_MULTICAST, info.routingMulticast.size()},
      {PROP_DAYLIGHT, sizeof info.daylight},
      {PROP_TIME_SERVER, info.timeServer.size()},
      {PROP_TIME_ZONE, sizeof info.timeZone},
      {PROP_TIME_INTERVAL, sizeof info.timeInterval},
      {PROP_TIME_UPDATE, sizeof info.timeUpdate},
      {PROP_LOCATION, sizeof info.longitudeInt + sizeof info.longitudeFrac + sizeof info.latitudeInt +
                          sizeof info.latitudeFrac},
      {PROP_ASTRO, sizeof(AstroEntry)},
      {PROP_PERIOD_LABELS, info.periodLabels[0].size()},
      {PROP_OBJECT_LABELS, CEMIObject::LABEL_PART_SIZE},
      {PROP_SCHEDULES, CEMISchedule::RECORD_SIZE},
      {PROP_SCENES, CEMIScene::RECORD_SIZE},
      {PROP_EVENTS, CEMIEvent::RECORD_SIZE},
      {PROP_LOGIC_MODULES, CEMIModule::RECORD_SIZE},
      {PROP_CALENDAR_FIRST, CEMICalendar::HALF_SIZE},
      {PROP_CALENDAR_SECOND, CEMICalendar::HALF_SIZE},
      {PROP_ROUTE_TABLE, CEMIRouteTable::kChunkSize / CEMI_MAX_CHUNK},
  };
  for (const Row& r : rows) EXPECT_EQ(elementSizeOf(r.key), r.holds) << where(r.key);
  EXPECT_EQ(fixedMaxCountOf(PROP_PERIOD_LABELS), info.periodLabels.size());
  EXPECT_EQ(fixedMaxCountOf(PROP_ASTRO), info.astro.size());
  EXPECT_EQ(fixedMaxCountOf(PROP_ROUTE_TABLE) * elementSizeOf(PROP_ROUTE_TABLE), CEMIRouteTable::kCapacity);
  // The limits: two bytes, each the value of exactly one limit property.
  for (DeviceLimit limit : {DeviceLimit::Variables, DeviceLimit::Schedules, DeviceLimit::Events, DeviceLimit::Scenes,
                            DeviceLimit::Modules, DeviceLimit::Calendar}) {
    const DevicePropertyInfo* p = limitProperty(limit);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->elementSize, 2u) << where(p->key);
  }
  EXPECT_EQ(limitProperty(DeviceLimit::Objects), nullptr);
}

}  // namespace
}  // namespace cemi
