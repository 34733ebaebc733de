#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "CNBufferPool.h"

using namespace tovik;
using namespace std::chrono_literals;

namespace {

TEST(CNBufferPool, EleventhAcquireWaitsForAnAnswer) {
  CNBufferPool pool(10);
  std::vector<CNBuffer*> taken;
  for (std::uint32_t i = 0; i < 10; ++i) {
    taken.push_back(pool.acquire(i + 1));
    ASSERT_NE(taken.back(), nullptr);
    ASSERT_TRUE(pool.expectReply(taken.back(), i + 1, i));
    pool.sendDone(taken.back());
  }
  EXPECT_EQ(pool.freeCount(), 0);
  EXPECT_EQ(pool.tryAcquire(99), nullptr);
  auto eleventh = std::async(std::launch::async, [&] { return pool.acquire(99); });
  EXPECT_EQ(eleventh.wait_for(100ms), std::future_status::timeout);
  CNBuffer* answered = pool.findByOwner(4);
  ASSERT_EQ(answered, taken[3]);
  EXPECT_EQ(answered->replyContext(), 3u);
  pool.release(answered);
  ASSERT_EQ(eleventh.wait_for(5s), std::future_status::ready);
  CNBuffer* got = eleventh.get();
  EXPECT_EQ(got, taken[3]) << "the first free buffer in pool order";
  EXPECT_EQ(got->ownerId(), 99u);
  EXPECT_EQ(pool.findByOwner(99), nullptr) << "not waiting for a reply";
}

TEST(CNBufferPool, ReleaseAllFreesOnlyWaitingBuffersAndWakesAcquirers) {
  CNBufferPool pool(3);
  CNBuffer* sending = pool.acquire(1);  // a sender still builds its frame
  CNBuffer* waiting = pool.acquire(2);
  CNBuffer* waiting2 = pool.acquire(3);
  ASSERT_TRUE(pool.expectReply(waiting, 2, 0));
  ASSERT_TRUE(pool.expectReply(waiting2, 3, 0));
  pool.sendDone(waiting);
  pool.sendDone(waiting2);
  auto blocked = std::async(std::launch::async, [&] { return pool.acquire(7); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  pool.releaseAll();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(blocked.get(), waiting);
  EXPECT_EQ(pool.freeCount(), 1);
  pool.release(sending);
  pool.release(sending);  // a second release changes nothing
  EXPECT_EQ(pool.freeCount(), 2);
  pool.release(nullptr);
  CNBuffer foreign;
  pool.release(&foreign);
  EXPECT_EQ(pool.freeCount(), 2) << "the count never exceeds what is really free";
}

TEST(CNBufferPool, AReplyDuringTheSendFreesTheBufferOnlyAfterIt) {
  CNBufferPool pool(1);
  CNBuffer* request = pool.acquire(5);
  ASSERT_TRUE(pool.expectReply(request, 5, 0));
  // The answer arrives before the sender has finished with the buffer.
  ASSERT_EQ(pool.findByOwner(5), request);
  pool.release(request);
  EXPECT_EQ(pool.freeCount(), 0);
  EXPECT_EQ(pool.findByOwner(5), nullptr);
  pool.sendDone(request);
  EXPECT_EQ(pool.freeCount(), 1);
}

TEST(CNBufferPool, StoppingWakesWaitersWithNull) {
  CNBufferPool pool(1);
  ASSERT_NE(pool.acquire(1), nullptr);
  auto blocked = std::async(std::launch::async, [&] { return pool.acquire(2); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  pool.setStopping(true);
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(blocked.get(), nullptr);
  EXPECT_EQ(pool.acquire(3), nullptr);
  EXPECT_EQ(pool.acquire(3, 10ms), nullptr);
}

TEST(CNBufferPool, ConcurrentUseNeverSharesABuffer) {
  CNBufferPool pool(4);
  std::atomic<bool> shared{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        CNBuffer* b = pool.acquire(static_cast<std::uint32_t>(t + 1), 5000ms);
        if (b == nullptr) continue;
        if (b->ownerId() != static_cast<std::uint32_t>(t + 1)) shared = true;
        (void)b->setLength(static_cast<std::uint16_t>(16 + t));
        b->data()[0] = static_cast<std::uint8_t>(t);
        std::this_thread::yield();
        if (b->data()[0] != t || b->ownerId() != static_cast<std::uint32_t>(t + 1)) shared = true;
        pool.release(b);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(shared.load());
  EXPECT_EQ(pool.freeCount(), 4);
}

}  // namespace
