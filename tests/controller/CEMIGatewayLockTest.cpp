#include "CEMIGatewayLock.h"
#include "CEMIPropertyRequest.h"
#include "CEMIServiceStop.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace cemi {
namespace {

using namespace std::chrono_literals;

TEST(CEMIGatewayLock, KeyNeedsADottedAddressAndAPortFromOneTo65535) {
  EXPECT_TRUE(gatewayKey("192.168.1.10", 3671).has_value());
  EXPECT_TRUE(gatewayKey("127.0.0.1", 1).has_value());
  EXPECT_TRUE(gatewayKey("127.0.0.1", 65535).has_value());
  EXPECT_FALSE(gatewayKey("127.0.0.1", 0).has_value());
  EXPECT_FALSE(gatewayKey("127.0.0.1", 65536).has_value());
  EXPECT_FALSE(gatewayKey("255.255.255.255", 3671).has_value());
  EXPECT_FALSE(gatewayKey("1.2.3", 3671).has_value());
  EXPECT_FALSE(gatewayKey("1.2.3.x", 3671).has_value());
  EXPECT_FALSE(gatewayKey("", 3671).has_value());
  EXPECT_FALSE(gatewayKey("gateway.local", 3671).has_value());
  EXPECT_NE(*gatewayKey("10.0.0.1", 3671), *gatewayKey("10.0.0.1", 3672));
  EXPECT_NE(*gatewayKey("10.0.0.1", 3671), *gatewayKey("10.0.0.2", 3671));
}

TEST(CEMIGatewayLock, OneGatewayIsHeldByOneOperationAtATime) {
  const std::uint64_t key = *gatewayKey("10.1.2.3", 3671);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        CEMIGatewayLock lock(key, 10s);
        ASSERT_TRUE(lock.owns());
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST(CEMIGatewayLock, OtherGatewaysAreNotBlockedAndABusyOneTimesOut) {
  const std::uint64_t a = *gatewayKey("10.1.2.4", 3671);
  const std::uint64_t b = *gatewayKey("10.1.2.4", 3672);
  CEMIGatewayLock first(a, 1s);
  ASSERT_TRUE(first.owns());
  CEMIGatewayLock other(b, 0ms);
  EXPECT_TRUE(other.owns());
  bool secondOwned = true;
  std::thread t([&] {
    CEMIGatewayLock second(a, 20ms);
    secondOwned = second.owns();
  });
  t.join();
  EXPECT_FALSE(secondOwned);
}

TEST(CEMIGatewayLock, AWaitingOperationGetsTheGatewayWhenTheFirstEnds) {
  const std::uint64_t key = *gatewayKey("10.1.2.5", 3671);
  auto first = std::make_unique<CEMIGatewayLock>(key, 1s);
  std::atomic<bool> owned{false};
  std::thread t([&] {
    CEMIGatewayLock second(key, 10s);
    owned = second.owns();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(owned.load());
  first.reset();
  t.join();
  EXPECT_TRUE(owned.load());
}

/// Waits (bounded) until `condition` holds.
template <typename Condition>
bool eventually(Condition condition) {
  return qvtest::eventually(condition, 10s);
}

/// Whether `waiters` operations stand in the queue of the held gateway `key`:
/// a lock that allows only that many is then refused. With no time-out this
/// probe leaves the queue at once and never takes the gateway.
bool queueHolds(std::uint64_t key, unsigned waiters) {
  return CEMIGatewayLock(key, 0ms, waiters).outcome() == CEMIGatewayLock::Busy;
}

TEST(CEMIGatewayLock, EightWaitInOrderTheNinthIsRefusedAtOnceAndOtherGatewaysGoOn) {
  const std::uint64_t key = *gatewayKey("10.1.2.6", 3671);
  auto first = std::make_unique<CEMIGatewayLock>(key, 1s);
  ASSERT_TRUE(first->owns());
  EXPECT_FALSE(first->waited());
  std::mutex orderMutex;
  std::vector<int> order;  // the order in which the waiters got the gateway
  std::atomic<int> told{0};  // waiters told that they stand in the queue
  const auto queued = [&] { ++told; };
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i) {
    // One after the other, so that the queue order is known.
    waiters.emplace_back([&, i] {
      CEMIGatewayLock lock(key, 10s, CEMIGatewayLock::kDefaultQueue, nullptr, queued);
      EXPECT_TRUE(lock.owns());
      EXPECT_TRUE(lock.waited());
      std::lock_guard<std::mutex> guard(orderMutex);
      order.push_back(i);
    });
    ASSERT_TRUE(eventually([&] { return queueHolds(key, i + 1); }));
  }
  const auto begin = std::chrono::steady_clock::now();
  CEMIGatewayLock ninth(key, 10s, CEMIGatewayLock::kDefaultQueue, nullptr, queued);
  EXPECT_EQ(ninth.outcome(), CEMIGatewayLock::Busy);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);  // at once, not after the time-out
  CEMIGatewayLock other(*gatewayKey("10.1.2.7", 3671), 0ms, CEMIGatewayLock::kDefaultQueue, nullptr, queued);
  EXPECT_TRUE(other.owns());
  first.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(told.load(), 8) << "told once per waiter; not the refused one nor one that got a free gateway";
  CEMIGatewayLock afterwards(key, 0ms);  // free again, nobody left waiting
  EXPECT_TRUE(afterwards.owns());
}

TEST(CEMIGatewayLock, TheWaitRestartsEachTimeTheGatewayChangesHands) {
  const std::uint64_t key = *gatewayKey("10.1.2.8", 3671);
  auto first = std::make_unique<CEMIGatewayLock>(key, 1s);
  std::unique_ptr<CEMIGatewayLock> second;
  std::atomic<bool> secondOwned{false};
  std::thread t2([&] {
    second = std::make_unique<CEMIGatewayLock>(key, 10s);
    secondOwned = second->owns();
  });
  ASSERT_TRUE(eventually([&] { return queueHolds(key, 1); }));
  // The third may wait 2 s for each operation ahead of it: 1.2 s for the
  // first and 1.2 s for the second are 2.4 s in all, and it still gets it.
  CEMIGatewayLock::Outcome third = CEMIGatewayLock::TimedOut;
  std::thread t3([&] { third = CEMIGatewayLock(key, 2000ms).outcome(); });
  std::this_thread::sleep_for(1200ms);
  first.reset();
  t2.join();
  ASSERT_TRUE(secondOwned.load());
  std::this_thread::sleep_for(1200ms);
  second.reset();
  t3.join();
  EXPECT_EQ(third, CEMIGatewayLock::Owned);
}

TEST(CEMIGatewayLock, AStopEndsEveryWaitAndRefusesNewOnes) {
  CEMIServiceStop stop;
  const std::uint64_t key = *gatewayKey("10.1.2.9", 3671);
  CEMIGatewayLock first(key, 1s, 8, &stop);
  ASSERT_TRUE(first.owns());
  std::vector<CEMIGatewayLock::Outcome> outcomes(3, CEMIGatewayLock::Owned);
  std::atomic<int> started{0};
  std::vector<std::thread> waiters;
  for (auto& outcome : outcomes)
    waiters.emplace_back([&] {
      ++started;
      outcome = CEMIGatewayLock(key, 60s, 8, &stop).outcome();
    });
  ASSERT_TRUE(eventually([&] { return started.load() == 3; }));
  std::this_thread::sleep_for(20ms);
  const auto begin = std::chrono::steady_clock::now();
  stop.requestStop();
  for (auto& t : waiters) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  for (auto outcome : outcomes) EXPECT_EQ(outcome, CEMIGatewayLock::Stopped);
  EXPECT_EQ(CEMIGatewayLock(*gatewayKey("10.1.2.10", 3671), 1s, 8, &stop).outcome(), CEMIGatewayLock::Stopped);
}

TEST(CEMICompletion, AFinishedRequestReturnsAtOnceAndSilenceTimesOut) {
  std::mutex mutex;
  CEMICompletion completion;
  PropertyRequest request;
  std::unique_lock<std::mutex> lock(mutex);
  request.status = PropertyRequest::Done;
  EXPECT_TRUE(completion.wait(lock, request, 10s));
  request.status = PropertyRequest::ReadData;
  completion.reset();
  EXPECT_FALSE(completion.wait(lock, request, 10ms));
  // A request that fails without a signal is seen at the deadline.
  request.status = PropertyRequest::Failed;
  EXPECT_TRUE(completion.wait(lock, request, 10ms));
}

TEST(CEMICompletion, EachSignalRestartsTheTimeOutUntilTheRequestFinishes) {
  std::mutex mutex;
  CEMICompletion completion;
  PropertyRequest request;
  request.status = PropertyRequest::WriteData;
  // Twenty signals 20 ms apart, each within the 300 ms time-out though the
  // whole transfer takes longer; the last one finishes the request.
  std::thread device([&] {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(20ms);
      std::lock_guard<std::mutex> guard(mutex);
      if (i == 19) request.status = PropertyRequest::Done;
      completion.signal(request.finished());
      if (completion.takeWake()) completion.wake();
    }
  });
  std::unique_lock<std::mutex> lock(mutex);
  completion.reset();
  EXPECT_TRUE(completion.wait(lock, request, 300ms));
  EXPECT_EQ(request.status.load(), PropertyRequest::Done);
  lock.unlock();
  device.join();
}

TEST(CEMICompletion, AStrayWakeUpNeitherEndsNorShortensTheWait) {
  std::mutex mutex;
  CEMICompletion completion;
  PropertyRequest request;
  request.status = PropertyRequest::ReadData;
  std::unique_lock<std::mutex> lock(mutex);
  completion.wake();  // left over from an earlier step: the reset drops it
  const auto start = std::chrono::steady_clock::now();
  completion.reset();  // the time-out counts from here
  std::thread late([&] {
    std::this_thread::sleep_for(5ms);
    completion.wake();  // a wake-up while the request is still running
  });
  EXPECT_FALSE(completion.wait(lock, request, 60ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  lock.unlock();
  late.join();
}

}  // namespace
}  // namespace cemi
