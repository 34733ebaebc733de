// The gateway's answers to cEMI property reads and writes, as byte tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CEMIDeviceFamily.h"
#include "SimCemi.h"

namespace sim {
namespace {

using namespace cemi;  // the family's property keys
using Bytes = std::vector<std::uint8_t>;

// A store with a few properties: the schedules (10-byte elements, max 31,
// 3 held), the read-only firmware (4 bytes) and the time stamp (6 bytes).
// The byte tables below address them as C3 54 / 3C, 00 00 / C9 and C3 54 / 35.
CSimPropertyStore smallStore() {
  CSimPropertyStore s;
  s.define(PROP_SCHEDULES, 10, 31, false);
  Bytes three;
  for (int e = 1; e <= 3; ++e)
    for (int i = 0; i < 10; ++i) three.push_back(static_cast<std::uint8_t>(e * 16 + i));
  EXPECT_TRUE(s.setElements(PROP_SCHEDULES, three));
  s.define(PROP_FIRMWARE, 4, 1, true);
  EXPECT_TRUE(s.setElements(PROP_FIRMWARE, Bytes{1, 3, 0, 7}));
  s.define(PROP_TIME_STAMP, 6, 1, false);
  EXPECT_TRUE(s.setElements(PROP_TIME_STAMP, Bytes{26, 1, 15, 10, 30, 0}));
  return s;
}

struct Row {
  const char* name;
  Bytes request;
  Bytes response;
};

TEST(SimCemi, AnswersReadsAndRefusalsByteForByte) {
  const Row rows[] = {
      {"count read: 9 bytes, count MSB first",
       {0xFC, 0xC3, 0x54, 0x01, 60, 0x10, 0x00},
       {0xFB, 0xC3, 0x54, 0x01, 60, 0x10, 0x00, 0x00, 0x03}},
      {"one element from index 1",
       {0xFC, 0x00, 0x00, 0x01, 201, 0x10, 0x01},
       {0xFB, 0x00, 0x00, 0x01, 201, 0x10, 0x01, 1, 3, 0, 7}},
      {"asking 15 from index 2 of 3 gives the 2 held",
       {0xFC, 0xC3, 0x54, 0x01, 60, 0xF0, 0x02},
       {0xFB, 0xC3, 0x54, 0x01, 60, 0x20, 0x02, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29,
        0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39}},
      {"unknown property: 7", {0xFC, 0xC3, 0x54, 0x01, 99, 0x10, 0x01}, {0xFB, 0xC3, 0x54, 0x01, 99, 0x00, 0x01, 7}},
      {"unknown object: 7", {0xFC, 0x00, 0x05, 0x01, 60, 0x10, 0x01}, {0xFB, 0x00, 0x05, 0x01, 60, 0x00, 0x01, 7}},
      {"instance 2: 7", {0xFC, 0xC3, 0x54, 0x02, 60, 0x10, 0x01}, {0xFB, 0xC3, 0x54, 0x02, 60, 0x00, 0x01, 7}},
      {"index past the array: 9", {0xFC, 0xC3, 0x54, 0x01, 60, 0x10, 0x04}, {0xFB, 0xC3, 0x54, 0x01, 60, 0x00, 0x04, 9}},
      {"index 4095 (12-bit) past the array: 9",
       {0xFC, 0xC3, 0x54, 0x01, 60, 0x1F, 0xFF},
       {0xFB, 0xC3, 0x54, 0x01, 60, 0x0F, 0xFF, 9}},
      {"count 0 in a request: 6", {0xFC, 0xC3, 0x54, 0x01, 60, 0x00, 0x01}, {0xFB, 0xC3, 0x54, 0x01, 60, 0x00, 0x01, 6}},
      {"read with trailing bytes: 6",
       {0xFC, 0xC3, 0x54, 0x01, 60, 0x10, 0x01, 0xAA},
       {0xFB, 0xC3, 0x54, 0x01, 60, 0x00, 0x01, 6}},
      {"count read asking 2 elements: 6",
       {0xFC, 0xC3, 0x54, 0x01, 60, 0x20, 0x00},
       {0xFB, 0xC3, 0x54, 0x01, 60, 0x00, 0x00, 6}},
      {"unknown message code: 6", {0x11, 0xC3, 0x54, 0x01, 60, 0x10, 0x01}, {0xFB, 0xC3, 0x54, 0x01, 60, 0x00, 0x01, 6}},
      {"too short to be a header: 6, header zero-filled", {0xFC, 0xC3, 0x54}, {0xFB, 0xC3, 0x54, 0, 0, 0, 0, 6}},
      {"empty frame: 6", {}, {0xFB, 0, 0, 0, 0, 0, 0, 6}},
      {"write to a read-only property: 5",
       {0xF6, 0x00, 0x00, 0x01, 201, 0x10, 0x01, 9, 9, 9, 9},
       {0xF5, 0x00, 0x00, 0x01, 201, 0x00, 0x01, 5}},
      {"count write above the maximum: 2",
       {0xF6, 0xC3, 0x54, 0x01, 60, 0x10, 0x00, 0x00, 32},
       {0xF5, 0xC3, 0x54, 0x01, 60, 0x00, 0x00, 2}},
      {"element write shorter than its count says: 6",
       {0xF6, 0xC3, 0x54, 0x01, 60, 0x20, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {0xF5, 0xC3, 0x54, 0x01, 60, 0x00, 0x01, 6}},
      {"element write longer than its count says: 6",
       {0xF6, 0x00, 0x00, 0x01, 201, 0x10, 0x01, 1, 2, 3, 4, 5},
       {0xF5, 0x00, 0x00, 0x01, 201, 0x00, 0x01, 6}},
      {"count write of 3 bytes: 6",
       {0xF6, 0xC3, 0x54, 0x01, 60, 0x10, 0x00, 0x00, 0x01, 0x00},
       {0xF5, 0xC3, 0x54, 0x01, 60, 0x00, 0x00, 6}},
      {"element write leaving a gap: 9",
       {0xF6, 0xC3, 0x54, 0x01, 53, 0x10, 0x03, 1, 2, 3, 4, 5, 6},
       {0xF5, 0xC3, 0x54, 0x01, 53, 0x00, 0x03, 9}},
      {"element write past the maximum: 9",
       {0xF6, 0xC3, 0x54, 0x01, 53, 0x10, 0x02, 1, 2, 3, 4, 5, 6},
       {0xF5, 0xC3, 0x54, 0x01, 53, 0x00, 0x02, 9}},
      {"single-element write is confirmed with the 7-byte header",
       {0xF6, 0xC3, 0x54, 0x01, 53, 0x10, 0x01, 26, 12, 16, 5, 0, 0},
       {0xF5, 0xC3, 0x54, 0x01, 53, 0x10, 0x01}},
  };
  for (const Row& row : rows) {
    CSimPropertyStore store = smallStore();
    const CSimPropertyStore before = store;
    CSimCemiResult result = handleCemiRequest(store, row.request);
    EXPECT_EQ(result.response, row.response) << row.name;
    const bool refused = result.response.size() == 8 && (result.response[5] >> 4) == 0;
    if (refused) {
      EXPECT_FALSE(result.wrote) << row.name;
      EXPECT_EQ(store.find(PROP_SCHEDULES)->data, before.find(PROP_SCHEDULES)->data) << row.name;
      EXPECT_EQ(store.find(PROP_TIME_STAMP)->data, before.find(PROP_TIME_STAMP)->data) << row.name;
    }
  }
}

TEST(SimCemi, WritesAThirtyOneElementArrayInChunksOfFifteenAndReadsItBack) {
  CSimPropertyStore store = smallStore();
  CSimCemiResult count = handleCemiRequest(store, Bytes{0xF6, 0xC3, 0x54, 0x01, 60, 0x10, 0x00, 0x00, 31});
  ASSERT_EQ(count.response, (Bytes{0xF5, 0xC3, 0x54, 0x01, 60, 0x10, 0x00}));
  EXPECT_EQ(store.find(PROP_SCHEDULES)->count(), 31u);

  Bytes all;
  for (int i = 0; i < 310; ++i) all.push_back(static_cast<std::uint8_t>(i * 7));
  for (unsigned start = 1; start <= 31; start += 15) {
    const unsigned n = std::min(15u, 32 - start);
    Bytes request = {0xF6, 0xC3, 0x54, 0x01, 60, static_cast<std::uint8_t>(n << 4), static_cast<std::uint8_t>(start)};
    request.insert(request.end(), all.begin() + (start - 1) * 10, all.begin() + (start - 1 + n) * 10);
    CSimCemiResult r = handleCemiRequest(store, request);
    ASSERT_EQ(r.response.size(), 7u) << "chunk at " << start;
    EXPECT_TRUE(r.wrote);
    EXPECT_EQ(r.response[5], n << 4);
    EXPECT_EQ(r.response[6], start);
  }
  EXPECT_EQ(store.find(PROP_SCHEDULES)->data, all);

  Bytes readBack;
  for (unsigned start = 1; start <= 31; start += 15) {
    CSimCemiResult r = handleCemiRequest(store, Bytes{0xFC, 0xC3, 0x54, 0x01, 60, 0xF0, static_cast<std::uint8_t>(start)});
    const unsigned n = r.response[5] >> 4;
    EXPECT_EQ(n, std::min(15u, 32 - start));
    ASSERT_EQ(r.response.size(), 7 + n * 10);
    readBack.insert(readBack.end(), r.response.begin() + 7, r.response.end());
  }
  EXPECT_EQ(readBack, all);

  // A smaller count shortens the array; a larger one adds zero elements.
  (void)handleCemiRequest(store, Bytes{0xF6, 0xC3, 0x54, 0x01, 60, 0x10, 0x00, 0x00, 2});
  EXPECT_EQ(store.find(PROP_SCHEDULES)->data, Bytes(all.begin(), all.begin() + 20));
  (void)handleCemiRequest(store, Bytes{0xF6, 0xC3, 0x54, 0x01, 60, 0x10, 0x00, 0x00, 4});
  Bytes expected(all.begin(), all.begin() + 20);
  expected.resize(40, 0);
  EXPECT_EQ(store.find(PROP_SCHEDULES)->data, expected);
  // Count 0 empties it; a count read then says 0.
  (void)handleCemiRequest(store, Bytes{0xF6, 0xC3, 0x54, 0x01, 60, 0x10, 0x00, 0x00, 0});
  EXPECT_EQ(handleCemiRequest(store, Bytes{0xFC, 0xC3, 0x54, 0x01, 60, 0x10, 0x00}).response,
            (Bytes{0xFB, 0xC3, 0x54, 0x01, 60, 0x10, 0x00, 0x00, 0x00}));
}

TEST(SimCemi, ElementWriteJustPastTheEndGrowsTheArray) {
  CSimPropertyStore store = smallStore();
  Bytes request = {0xF6, 0xC3, 0x54, 0x01, 60, 0x20, 0x04};
  for (int i = 0; i < 20; ++i) request.push_back(0xEE);
  CSimCemiResult r = handleCemiRequest(store, request);
  EXPECT_EQ(r.response.size(), 7u);
  EXPECT_EQ(store.find(PROP_SCHEDULES)->count(), 5u);
}

}  // namespace
}  // namespace sim
