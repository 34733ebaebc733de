#include <gtest/gtest.h>

#include <cstring>

#include "CNBStc.h"
#include "CNBuffer.h"
#include "ZentCodes.h"

using namespace tovik;

namespace {

TEST(CNBuffer, ShrinksToTheAverageOfTenRequests) {
  CNBuffer buffer;
  ASSERT_TRUE(buffer.setLength(100));
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(buffer.setLength(45));
  EXPECT_EQ(buffer.capacity(), 100);
  ASSERT_TRUE(buffer.setLength(10));
  EXPECT_EQ(buffer.capacity(), 41);  // 415 / 10
  EXPECT_EQ(buffer.length(), 10);

  CNBuffer steady;
  ASSERT_TRUE(steady.setLength(100));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(steady.setLength(40));
  EXPECT_EQ(steady.capacity(), 100);  // the average is not above the tenth request
}

TEST(CNBuffer, GrowthKeepsTheBytesAndResetsTheStatistics) {
  CNBuffer buffer;
  ASSERT_TRUE(buffer.setLength(0));
  EXPECT_NE(buffer.data(), nullptr);  // empty but usable storage
  ASSERT_TRUE(buffer.setLength(4));
  std::memcpy(buffer.data(), "abcd", 4);
  ASSERT_TRUE(buffer.setLength(2000));
  EXPECT_EQ(std::memcmp(buffer.data(), "abcd", 4), 0);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(buffer.setLength(100));
  ASSERT_TRUE(buffer.setLength(3000));  // growing resets the count: nine more do not shrink
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(buffer.setLength(100));
  EXPECT_EQ(buffer.capacity(), 3000);
}

class CNBStcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(buffer.setLength(8));
    for (int i = 0; i < 8; ++i) buffer.data()[i] = static_cast<std::uint8_t>(i);
    cursor.attach(&buffer);
  }
  CNBuffer buffer;
  CNBStc cursor;
};

TEST_F(CNBStcTest, ReadPastLimitReturnsErrSpace) {
  ASSERT_EQ(cursor.setPosition(5), 0);
  std::uint8_t out[4] = {};
  EXPECT_EQ(cursor.read(out, 4), ERR_SPACE);
  EXPECT_EQ(cursor.position(), 5);
  EXPECT_EQ(cursor.read(out, 3), 0);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(cursor.position(), 8);
  EXPECT_EQ(cursor.write(out, 1), ERR_SPACE);
}

TEST_F(CNBStcTest, PositionStaysWithinStartAndLimit) {
  EXPECT_EQ(cursor.setPosition(8), 0);
  EXPECT_EQ(cursor.setPosition(9), ERR_RANGE);
  EXPECT_EQ(cursor.position(), 8);
  ASSERT_EQ(cursor.setPosition(2), 0);
  ASSERT_EQ(cursor.limitTo(3), 0);
  EXPECT_EQ(cursor.remaining(), 3);
  EXPECT_EQ(cursor.setPosition(6), ERR_RANGE);
  std::uint8_t out[4];
  EXPECT_EQ(cursor.read(out, 4), ERR_SPACE);
  EXPECT_EQ(cursor.readBefore(out, 3), ERR_SPACE);  // only 2 bytes before position 2
  EXPECT_EQ(cursor.readBefore(out, 2), 0);
  EXPECT_EQ(cursor.position(), 0);
}

TEST_F(CNBStcTest, AllocateAtEndFillsBackToFront) {
  CNBuffer fresh;
  CNBStc back(&fresh);
  ASSERT_EQ(back.allocateAtEnd(6), 0);
  EXPECT_EQ(back.position(), 6);
  EXPECT_EQ(back.limit(), 6);
  EXPECT_EQ(back.start(), 0);
  const std::uint8_t tail[4] = {3, 4, 5, 6}, head[2] = {1, 2};
  ASSERT_EQ(back.writeBefore(tail, 4), 0);
  ASSERT_EQ(back.writeBefore(head, 2), 0);
  EXPECT_EQ(back.position(), 0);
  EXPECT_EQ(back.writeBefore(head, 1), ERR_SPACE);
  EXPECT_EQ(std::memcmp(fresh.data(), "\x01\x02\x03\x04\x05\x06", 6), 0);
  EXPECT_EQ(back.allocateAtEnd(2), ERR_NOT_SUPPORTED);  // not empty
  EXPECT_EQ(cursor.allocateIfEmpty(2), ERR_NOT_SUPPORTED);
}

TEST_F(CNBStcTest, TakeRestCopiesWithoutMovingAndReservedOpsAreRefused) {
  ASSERT_EQ(cursor.setPosition(5), 0);
  CNBuffer copy;
  CNBStc target(&copy);
  ASSERT_EQ(target.takeRest(cursor), 0);
  EXPECT_EQ(cursor.remaining(), 0);
  EXPECT_EQ(target.position(), 0);
  EXPECT_EQ(target.remaining(), 3);
  EXPECT_EQ(copy.data()[0], 5);
  EXPECT_EQ(target.takeRest(cursor), ERR_NOT_SUPPORTED);  // no longer empty
  EXPECT_EQ(cursor.reservedSkip(1), ERR_NOT_SUPPORTED);
  EXPECT_EQ(cursor.reservedSkipBefore(1), ERR_NOT_SUPPORTED);
  EXPECT_EQ(cursor.reservedMark(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(cursor.reservedReset(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(cursor.reservedFlip(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(cursor.reservedRewind(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(cursor.reservedCompact(), ERR_NOT_SUPPORTED);
  cursor.clear();
  EXPECT_EQ(cursor.remaining(), 0);
  CNBStc none(nullptr);
  std::uint8_t b = 0;
  EXPECT_EQ(none.write(&b, 1), ERR_SPACE);
  EXPECT_EQ(none.allocate(1), ERR_SPACE);
}

}  // namespace
