// The thread cache: tasks run once each, on a thread that waits when there
// is one, joins wait for their task's end, and waiting threads end after the
// idle limit or when told to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "CThreadCache.h"
#include "TestWait.h"

using namespace std::chrono_literals;
using threads::CThreadCache;

TEST(ThreadCache, AFinishedThreadTakesTheNextTaskAndJoinWaitsForTheTaskEnd) {
  CThreadCache cache(5s);
  std::thread::id first, second;
  std::atomic<bool> release{false};
  CThreadCache::Handle h = cache.run([&] {
    first = std::this_thread::get_id();
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(h.joinable());
  auto joined = std::async(std::launch::async, [&] { h.join(); });
  EXPECT_EQ(joined.wait_for(50ms), std::future_status::timeout) << "join returned before the task ended";
  release = true;
  ASSERT_EQ(joined.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(h.joinable());
  ASSERT_TRUE(qvtest::eventually([&] { return cache.waiting() == 1; }));

  CThreadCache::Handle again = cache.run([&] { second = std::this_thread::get_id(); });
  again.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(cache.threads(), 1u);
  // The join returns once the task is over, a moment before its thread lists
  // itself as waiting again; endWaiting only ends threads already listed.
  ASSERT_TRUE(qvtest::eventually([&] { return cache.waiting() == 1; }));
  cache.endWaiting();
  EXPECT_TRUE(qvtest::eventually([&] { return cache.threads() == 0; }));
}

TEST(ThreadCache, WaitingThreadsEndAfterTheIdleLimit) {
  CThreadCache cache(50ms);
  cache.run([] {}).join();
  EXPECT_LE(cache.threads(), 1u);
  EXPECT_TRUE(qvtest::eventually([&] { return cache.threads() == 0 && cache.waiting() == 0; }, 2000ms));
  // A task after that starts a thread of its own again.
  std::atomic<int> ran{0};
  cache.run([&] { ++ran; }).join();
  EXPECT_EQ(ran, 1);
}

TEST(ThreadCache, ManyTasksFromManyThreadsRunOnceEachAndFewThreadsWait) {
  constexpr int kSenders = 4, kTasks = 200;
  CThreadCache cache(5s, 3);
  std::vector<std::atomic<int>> runs(kSenders * kTasks);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      std::vector<CThreadCache::Handle> handles;
      for (int t = 0; t < kTasks; ++t) {
        handles.push_back(cache.run([&runs, at = s * kTasks + t] { ++runs[at]; }));
        if (t % 3 == 0) handles.back() = {};  // dropped: the task still runs
      }
      for (auto& h : handles) h.join();
    });
  }
  for (auto& t : senders) t.join();
  ASSERT_TRUE(qvtest::eventually([&] { return cache.threads() == cache.waiting(); }));
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
  EXPECT_LE(cache.waiting(), 3u);
  cache.endWaiting();
  EXPECT_TRUE(qvtest::eventually([&] { return cache.threads() == 0; }));
}

TEST(ThreadCache, DestroyingTheCacheWaitsForARunningTask) {
  std::atomic<bool> ended{false};
  {
    CThreadCache cache(5s);
    (void)cache.run([&] {
      std::this_thread::sleep_for(50ms);
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}
