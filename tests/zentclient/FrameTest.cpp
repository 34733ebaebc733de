#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "CHPAI.h"
#include "DeviceManagementFrames.h"
#include "DiscoveryFrames.h"
#include "ZentFrame.h"
#include "ZentTestUtil.h"

using namespace tovik;
using namespace zenttest;

namespace {

// The body of a whole frame (after its 4 header bytes).
Bytes bodyOf(const Bytes& frame) { return Bytes(frame.begin() + 4, frame.end()); }

TEST(DeviceManagementFrames, WrittenBytes) {
  struct Case {
    const char* name;
    Bytes frame;
    const char* expected;
  };
  const CHPAIUDP device("192.168.1.10", 3671);
  int rc = 0;
  const Case cases[] = {
      {"open request", bytesOf([&](CStc& o) { return writeDmOpenReq(o, 0x01020304, device); }, &rc),
       "00 0C A0 00 01 02 03 04 08 01 C0 A8 01 0A 0E 57"},
      {"open request, tcp", bytesOf([&](CStc& o) { return writeDmOpenReq(o, 7, CHPAITCP(0xC0A8010A, 3671)); }, &rc),
       "00 0C A0 00 00 00 00 07 08 02 C0 A8 01 0A 0E 57"},
      {"config request, 9 bytes",
       bytesOf([&](CStc& o) { return writeDmConfigReq(o, {5, 7, fromHex("11 00 BC E0 00 00 00 00 01")}); }, &rc),
       "00 13 A0 12 00 00 00 05 00 00 00 07 00 09 11 00 BC E0 00 00 00 00 01"},
      {"open accepted", bytesOf([&](CStc& o) { return writeOpenRes(o, DM_OPEN_RES, {5, 0, 7, 3}); }, &rc),
       "00 0D A0 01 00 00 00 05 00 00 00 00 00 00 00 07 03"},
      {"open refused", bytesOf([&](CStc& o) { return writeOpenRes(o, DM_OPEN_RES, {5, 5, 7, 3}); }, &rc),
       "00 08 A0 01 00 00 00 05 00 00 00 05"},
      {"connected", bytesOf([&](CStc& o) { return writeChannelFrame(o, DM_STATUS_CONNECTED, 7); }, &rc),
       "00 04 A0 0A 00 00 00 07"},
      {"indication", bytesOf([&](CStc& o) { return writeDmConfigInd(o, {7, fromHex("AA BB")}); }, &rc),
       "00 08 A0 0E 00 00 00 07 00 02 AA BB"},
      {"ack", bytesOf([&](CStc& o) { return writeDmConfigAck(o, {5, -1}); }, &rc),
       "00 08 A0 13 00 00 00 05 FF FF FF FF"},
      {"ack without result", bytesOf([&](CStc& o) { return writeDmConfigAck(o, {5, 0}, false); }, &rc),
       "00 04 A0 13 00 00 00 05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(c.frame), c.expected);
  }
  EXPECT_EQ(cases[2].frame.size(), 23u);
}

TEST(DeviceManagementFrames, OpenRequestNeedsAnIPv4Address) {
  CHPAIUDP odd;
  odd.hostProtocol = 9;
  int rc = 0;
  bytesOf([&](CStc& o) { return writeDmOpenReq(o, 1, odd); }, &rc);
  EXPECT_EQ(rc, ERR_FIELD_TYPE);
}

TEST(DeviceManagementFrames, ReadersRoundTrip) {
  const CHPAIUDP device("192.168.1.10", 3671);
  {
    Reader r(bodyOf(bytesOf([&](CStc& o) { return writeDmOpenReq(o, 42, device); })));
    DmOpenReq f;
    ASSERT_EQ(readDmOpenReq(r.cursor, f), 0);
    EXPECT_EQ(f.itemId, 42u);
    EXPECT_EQ(f.hostProtocol, 1);
    EXPECT_EQ(f.address, device.address);
    EXPECT_EQ(ntohs(f.port), 3671);
  }
  {
    Reader r(bodyOf(bytesOf([&](CStc& o) { return writeDmConfigReq(o, {5, 7, fromHex("01 02 03")}); })));
    DmConfigReq f;
    ASSERT_EQ(readDmConfigReq(r.cursor, f), 0);
    EXPECT_EQ(f.itemId, 5u);
    EXPECT_EQ(f.channel, 7u);
    EXPECT_EQ(toHex(f.data), "01 02 03");
  }
  {
    Reader r(fromHex("00 00 00 05 00 00 00 05"));  // refused: no channel or status follow
    DmOpenRes f;
    ASSERT_EQ(readOpenRes(r.cursor, f), 0);
    EXPECT_EQ(f.result, 5);
    Reader cut(fromHex("00 00 00 05 00 00 00 00 00 00"));  // accepted but the channel is cut short
    EXPECT_EQ(readOpenRes(cut.cursor, f), ERR_SPACE);
  }
  {
    Reader r(fromHex("00 00 00 07 00 05 AA"));  // byte count above the body
    DmConfigInd f;
    EXPECT_EQ(readDmConfigInd(r.cursor, f), ERR_SPACE);
  }
}

TEST(DiscoveryFrames, InfoRequestIs170Bytes) {
  const Bytes frame = bytesOf([](CStc& o) { return writeDiscInfoReq(o, {3, discoveryInfoRecords(9)}); });
  ASSERT_EQ(frame.size(), 170u);
  EXPECT_EQ(toHex(Bytes(frame.begin(), frame.begin() + 10)), "00 A6 F0 00 00 00 00 03 00 10");
  EXPECT_EQ(toHex(Bytes(frame.begin() + 10, frame.begin() + 30)),
            "00 06 80 02 00 00 00 09 A0 02 00 12 80 00 00 00 00 00 A0 00");
  Reader r(bodyOf(frame));
  DiscInfoReq f;
  ASSERT_EQ(readDiscInfoReq(r.cursor, f), 0);
  ASSERT_EQ(f.records.size(), 16u);
  EXPECT_EQ(f.records[0], (PropertyRecord{6, 0x8002, 9, 0xA002}));
  EXPECT_EQ(f.records[5], (PropertyRecord{6, 0x8002, 9, 0xA003}));
  EXPECT_EQ(f.records[13], (PropertyRecord{18, 0x8001, 0, 0xA008}));
  EXPECT_EQ(f.records[14], (PropertyRecord{18, 0x8001, 0, 0xA007}));
}

TEST(DiscoveryFrames, OtherFrames) {
  EXPECT_EQ(toHex(bytesOf([](CStc& o) { return writeDiscOpenReq(o, {0x10, 0}); })), "00 08 A0 20 00 00 00 10 00 00 00 00");
  EXPECT_EQ(toHex(bytesOf([](CStc& o) { return writeDiscDeviceFound(o, {7, 5}); })), "00 08 A0 2A 00 00 00 07 00 00 00 05");
  EXPECT_EQ(toHex(bytesOf([](CStc& o) { return writeDiscInfoRes(o, {3, 2, {}}); })), "00 08 F0 01 00 00 00 03 00 00 00 02");
}

DeviceDib sampleDevice() {
  DeviceDib d;
  d.structureLength = 54;
  d.medium = 2;
  d.deviceStatus = 1;
  d.individualAddress = EIBPhysicalAddr(0x1105);
  d.projectInstallationId = 0x0102;
  d.serialNumber = {0, 1, 2, 3, 4, 5};
  d.routingMulticast = htonl(0xE000170C);
  d.macAddress = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  d.friendlyName = "Gateway A";
  return d;
}

TEST(DiscoveryFrames, AnswerValuesBuildTheDevice) {
  const CHPAIUDP endpoint("192.168.1.20", 3671);
  const DeviceDib device = sampleDevice();
  const Bytes frame = bytesOf([&](CStc& o) { return writeDiscInfoRes(o, {3, 0, discoveryInfoValues(endpoint, device)}); });
  Reader r(bodyOf(frame));
  DiscInfoRes res;
  ASSERT_EQ(readDiscInfoRes(r.cursor, res), 0);
  ASSERT_EQ(res.values.size(), 16u);
  const CDiscoveryItem item = discoveryItemFromValues(res.values);
  ASSERT_NE(item.udpEndpoint(), nullptr);
  EXPECT_EQ(item.udpEndpoint()->addressText(), "192.168.1.20");
  EXPECT_EQ(item.udpEndpoint()->portNumber(), 3671);
  ASSERT_NE(item.deviceDib(), nullptr);
  EXPECT_EQ(item.deviceDib()->friendlyName, "Gateway A");
  EXPECT_EQ(item.deviceDib()->individualAddress.raw(), 0x1105);
  EXPECT_EQ(item.deviceDib()->serialNumber, device.serialNumber);
  EXPECT_EQ(item.deviceDib()->macAddress, device.macAddress);
  EXPECT_EQ(item.deviceDib()->routingMulticast, device.routingMulticast);
  EXPECT_EQ(item.deviceDib()->structureLength, 54);
  EXPECT_EQ(item.familiesDib(), nullptr);

  const CDiscoveryItem copy(item);
  ASSERT_NE(copy.udpEndpoint(), nullptr);
  EXPECT_NE(copy.udpEndpoint(), item.udpEndpoint());
  EXPECT_EQ(copy.udpEndpoint()->address, item.udpEndpoint()->address);
  EXPECT_EQ(copy.deviceDib()->friendlyName, "Gateway A");
}

TEST(DiscoveryFrames, UnexpectedValueTypesLeaveTheirPartOut) {
  const auto good = discoveryInfoValues(CHPAIUDP("10.0.0.1", 1), sampleDevice());
  struct Case {
    const char* name;
    std::size_t index;
    CVTListEntry value;
    bool endpoint, device;
  };
  const Case cases[] = {
      {"tcp endpoint", 2, CVTListEntry::scalar(FT_UINT8, 2), false, true},
      {"address as string", 3, CVTListEntry::string("x"), false, true},
      {"not device information", 7, CVTListEntry::scalar(FT_UINT8, 2), true, false},
      {"individual address of type 22", 10, CVTListEntry::empty(FT_EMPTY), true, true},
      {"individual address as long", 10, CVTListEntry::scalar(FT_LONG, 1), true, false},
      {"name as number", 15, CVTListEntry::scalar(FT_UINT8, 1), true, false},
      {"serial of words", 12, [] { auto e = CVTListEntry::byteArray({}); (void)e.array.setElementType(FT_UINT16); return e; }(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto values = good;
    values[c.index] = c.value;
    const CDiscoveryItem item = discoveryItemFromValues(values);
    EXPECT_EQ(item.endpoint() != nullptr, c.endpoint);
    EXPECT_EQ(item.deviceDib() != nullptr, c.device);
    if (c.index == 10 && c.device) {
      EXPECT_EQ(item.deviceDib()->individualAddress.raw(), 0);
    }
  }
  const CDiscoveryItem none = discoveryItemFromValues({});
  EXPECT_EQ(none.endpoint(), nullptr);
  EXPECT_EQ(none.deviceDib(), nullptr);
}

TEST(ZentFrame, HeaderAndConnectionCodes) {
  const Bytes frame = bytesOf([](CStc& o) { return beginFrame(o, 0x3020, 0); });
  EXPECT_EQ(toHex(frame), "00 00 30 20");
  const FrameHeader h = parseFrameHeader(fromHex("01 02 A0 13").data());
  EXPECT_EQ(h.length, 0x0102);
  EXPECT_EQ(h.service, DM_CONFIG_ACK);
  for (std::uint16_t code : {0x3001, 0x3002, 0x3010, 0x3011, 0x3012, 0x3013, 0x3020, 0x3033, 0x3120, 0x3121, 0x3133, 0x3233})
    EXPECT_TRUE(isConnectionCode(code)) << code;  // the codes as the server sends them, not the library's tables
  for (std::uint16_t code : {0x3000, 0x4001, 0xA001, 0xF001}) EXPECT_FALSE(isConnectionCode(code)) << code;
  int rc = 0;
  bytesOf([](CStc& o) { return beginFrame(o, 1, 0xFFFF); }, &rc);
  EXPECT_EQ(rc, ERR_SPACE);
}

}  // namespace
