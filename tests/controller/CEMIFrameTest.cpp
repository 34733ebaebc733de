#include "CEMIFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cemi {
namespace {

TEST(CEMIFrame, SetHeaderFillsCodeTypeInstanceIdentifierOneElementAtIndexOne) {
  CEMIHeader header{};
  setHeader(header, CEMI_PROP_WRITE_REQ, 50004, 60);
  EXPECT_EQ(header, (CEMIHeader{0xF6, 0xC3, 0x54, 0x01, 60, 0x10, 0x01}));
  setHeader(header, CEMI_PROP_READ_REQ, 11, 64);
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
    setHeader(header, CEMI_PROP_READ_REQ, 50005, 201);
    ASSERT_EQ(setElementCount(header, r.count), CEMI_OK);
    ASSERT_EQ(setStartIndex(header, r.start), CEMI_OK);
    EXPECT_EQ(header[5], r.b5) << r.start << "/" << r.count;
    EXPECT_EQ(header[6], r.b6) << r.start << "/" << r.count;
    EXPECT_EQ(startIndexOf(header), r.start);
    EXPECT_EQ(elementCountOf(header), r.count);
    CEMIFrameHeader fields;
    ASSERT_EQ(readHeader(header, fields), CEMI_OK);
    EXPECT_EQ(fields.objectType, 50005);
    EXPECT_EQ(fields.propertyId, 201);
    EXPECT_EQ(fields.instance, 1);
    EXPECT_EQ(fields.startIndex, r.start);
    EXPECT_EQ(fields.count, r.count);
  }
}

TEST(CEMIFrame, ValuesTheHeaderCannotCarryAreRefusedAndLeaveItUnchanged) {
  CEMIHeader header{};
  setHeader(header, CEMI_PROP_READ_REQ, 1, 201);
  const CEMIHeader before = header;
  EXPECT_EQ(setStartIndex(header, 4096), CEMI_ERR_RANGE);
  EXPECT_EQ(setElementCount(header, 16), CEMI_ERR_RANGE);
  EXPECT_EQ(header, before);
}

TEST(CEMIFrame, ReadHeaderNeedsSevenBytes) {
  const std::vector<std::uint8_t> frame = {0xFB, 0x00, 0x00, 0x01, 0xC9, 0x10, 0x01, 1, 2, 0, 3};
  CEMIFrameHeader fields;
  for (std::size_t n = 0; n < CEMI_HEADER_SIZE; ++n)
    EXPECT_EQ(readHeader(std::span(frame.data(), n), fields), CEMI_ERR_SHORT) << n;
  ASSERT_EQ(readHeader(frame, fields), CEMI_OK);
  EXPECT_EQ(fields.messageCode, 0xFB);
  EXPECT_EQ(fields.propertyId, 0xC9);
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

TEST(CEMIFrame, ElementSizesOfTheDeviceProperties) {
  EXPECT_EQ(elementSizeOf(0, 11), 6u);
  EXPECT_EQ(elementSizeOf(0, 201), 4u);
  EXPECT_EQ(elementSizeOf(1, 201), 2u);
  EXPECT_EQ(elementSizeOf(11, 64), 6u);
  EXPECT_EQ(elementSizeOf(11, 52), 2u);
  EXPECT_EQ(elementSizeOf(50001, 52), 10u);
  EXPECT_EQ(elementSizeOf(50001, 53), 1u);
  EXPECT_EQ(elementSizeOf(50004, 53), 6u);
  EXPECT_EQ(elementSizeOf(50004, 206), 4u);
  EXPECT_EQ(elementSizeOf(50004, 207), 8u);
  EXPECT_EQ(elementSizeOf(50005, 201), 8u);
  EXPECT_EQ(elementSizeOf(50004, 99), 0u);
  EXPECT_EQ(elementSizeOf(7, 1), 0u);
  EXPECT_TRUE(isKnownObjectType(50005));
  EXPECT_FALSE(isKnownObjectType(50006));
  EXPECT_FALSE(isKnownObjectType(3));
}

TEST(CEMIFrame, DeviceErrorTextsAndCodesOutsideTheTable) {
  EXPECT_STREQ(deviceErrorText(7), "read or write to a non existing property");
  EXPECT_STREQ(deviceErrorText(5), "write access to a 'read only' or write protected property");
  EXPECT_STREQ(deviceErrorText(10), "");
  EXPECT_STREQ(deviceErrorText(12), "unknown error");
  EXPECT_STREQ(deviceErrorText(-1), "unknown error");
}

}  // namespace
}  // namespace cemi
