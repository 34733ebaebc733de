#include "CEMIBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace cemi {
namespace {

TEST(CEMIBuffer, HandsOutStagedElementsInChunksOfTheReadCount) {
  // 31 schedules of 10 bytes: chunks of 15, 15 and 1.
  CEMIBuffer buffer(31, 10);
  buffer.setReadCount(15);
  buffer.reset();
  std::uint8_t record[10];
  for (int i = 0; i < 31; ++i) {
    std::fill(std::begin(record), std::end(record), static_cast<std::uint8_t>(i));
    ASSERT_TRUE(buffer.writeElements(record));
  }
  std::vector<std::uint8_t> out(150);
  std::vector<std::size_t> chunks;
  std::vector<std::uint8_t> firstBytes;
  while (!buffer.isEmpty()) {
    chunks.push_back(buffer.readElements(out.data()));
    firstBytes.push_back(out[0]);
  }
  EXPECT_EQ(chunks, (std::vector<std::size_t>{15, 15, 1}));
  EXPECT_EQ(firstBytes, (std::vector<std::uint8_t>{0, 15, 30}));
  EXPECT_EQ(buffer.readElements(out.data()), 0u);

  buffer.rewind();
  EXPECT_EQ(buffer.readElements(out.data()), 15u);
  EXPECT_EQ(out[0], 0);
}

TEST(CEMIBuffer, WriteCountTakesSeveralElementsAndNeverOverflows) {
  CEMIBuffer buffer(4, 10);  // two objects of two label elements
  buffer.setWriteCount(2);
  buffer.setWriteCount(0);  // ignored
  EXPECT_EQ(buffer.writeCount(), 2u);
  std::vector<std::uint8_t> label(20);
  std::iota(label.begin(), label.end(), 1);
  EXPECT_TRUE(buffer.writeElements(label.data()));
  EXPECT_TRUE(buffer.writeElements(label.data()));
  EXPECT_FALSE(buffer.writeElements(label.data()));
  EXPECT_EQ(buffer.pending(), 40u);
  buffer.setReadCount(3);
  std::vector<std::uint8_t> out(30);
  EXPECT_EQ(buffer.readElements(out.data()), 3u);
  EXPECT_EQ(out[10], 11);
  EXPECT_EQ(buffer.readElements(out.data()), 1u);
  EXPECT_EQ(out[0], 11);
  EXPECT_TRUE(buffer.isEmpty());
}

TEST(CEMIBuffer, ResetZeroesAndReserveGrows) {
  CEMIBuffer buffer(1, 4);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_TRUE(buffer.writeElements(bytes));
  buffer.reserve(366 * 4);
  buffer.reset();
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_EQ(buffer.capacity(), 366u * 4);
  buffer.setWriteCount(366);
  std::vector<std::uint8_t> table(366 * 4, 7);
  EXPECT_TRUE(buffer.writeElements(table.data()));
  EXPECT_EQ(buffer.pending(), 366u * 4);
}

}  // namespace
}  // namespace cemi
