#include "core/runtime/background_queue.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qelvo::core {
namespace {

constexpr auto kLimit = std::chrono::seconds(20);

TEST(BackgroundQueue, ASettledReaderSeesEveryItemInTheOrderEachThreadHandedItOver) {
  std::vector<int> seen;  // touched by one batch at a time, and read after settle
  BackgroundQueue<int> queue(
      [&](std::vector<int>& batch) { seen.insert(seen.end(), batch.begin(), batch.end()); });
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        queue.hand_over(t * kEach + i);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  queue.settle();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (int item : seen) {
    const int t = item / kEach;
    ASSERT_EQ(item % kEach, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
}

TEST(BackgroundQueue, TheBackgroundThreadRunsItemsWithoutAReader) {
  struct Runner {
    std::thread::id id;
    std::string name;
  };
  std::promise<Runner> ran;
  BackgroundQueue<int> queue([&](std::vector<int>&) {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    ran.set_value(Runner{std::this_thread::get_id(), name});
  });
  queue.hand_over(1);
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
  const Runner runner = future.get();
  EXPECT_NE(runner.id, std::this_thread::get_id());
  // Named, so that a profile or `top -H` tells it from the interpreter's threads.
  EXPECT_EQ(runner.name, "qelvo-deferred");
}

TEST(BackgroundQueue, AFullQueueIsRunByTheThreadThatHandsOverWhileTheBackgroundIsBusy) {
  // Holding the one background thread in a batch of another queue.
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  BackgroundQueue<int> busy([&](std::vector<int>&) {
    holding.set_value();
    released.wait();
  });
  busy.hand_over(0);
  ASSERT_EQ(holding.get_future().wait_for(kLimit), std::future_status::ready);

  std::vector<std::thread::id> runners;
  BackgroundQueue<int> full(
      [&](std::vector<int>& batch) {
        runners.insert(runners.end(), batch.size(), std::this_thread::get_id());
      },
      3);
  full.hand_over(1);
  full.hand_over(2);
  EXPECT_TRUE(runners.empty());
  full.hand_over(3);
  EXPECT_EQ(runners, std::vector<std::thread::id>(3, std::this_thread::get_id()));
  release.set_value();
}

// An item that holds the last share of the queue's owner ends it on the background thread.
struct Owner {
  std::promise<void>* gone = nullptr;
  BackgroundQueue<std::shared_ptr<Owner>> queue{[](std::vector<std::shared_ptr<Owner>>&) {}};
  ~Owner() { gone->set_value(); }
};

TEST(BackgroundQueue, AnItemMayHoldTheLastShareOfTheQueuesOwner) {
  std::promise<void> gone;
  auto owner = std::make_shared<Owner>();
  owner->gone = &gone;
  owner->queue.hand_over(owner);
  owner.reset();
  EXPECT_EQ(gone.get_future().wait_for(kLimit), std::future_status::ready);
}

}  // namespace
}  // namespace qelvo::core
