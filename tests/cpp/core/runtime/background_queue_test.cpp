#include "core/runtime/background_queue.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/fork_guard.hpp"
#include "testing/fork_child.hpp"

namespace qelvo::core {
namespace {

constexpr auto kLimit = std::chrono::seconds(20);

// Holds the one background thread in a batch of a queue of its own until released.
class BusyBackground {
 public:
  BusyBackground() { queue_.hand_over(0); }
  ~BusyBackground() { release(); }
  bool holding() { return holding_.get_future().wait_for(kLimit) == std::future_status::ready; }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> holding_;
  std::promise<void> release_;
  std::shared_future<void> go_ = release_.get_future().share();
  bool released_ = false;
  BackgroundQueue<int> queue_{[this](std::vector<int>&) {
    holding_.set_value();
    go_.wait();
  }};
};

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
  BusyBackground busy;
  ASSERT_TRUE(busy.holding());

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
  busy.release();
}

// The queue of an owner guarded across fork(), as a recorder's or a trace store's is.
struct GuardedQueue final : ForkGuarded {
  explicit GuardedQueue(BackgroundQueue<int>& q) : queue(q) {
    guard_across_fork(ForkRank::Trace, *this);
  }
  ~GuardedQueue() { unguard_across_fork(*this); }
  void lock_for_fork() override { queue.lock_for_fork(); }
  void unlock_in_parent() override { queue.unlock_after_fork(false); }
  void unlock_in_child() override { queue.unlock_after_fork(true); }
  BackgroundQueue<int>& queue;
};

// A child forked while the background thread is behind keeps the parent's backlog, but its first
// hand-over never runs that backlog on the child's own path, whatever the bound: it runs on the
// child's background thread, or for a reader that settles.
TEST(BackgroundQueue, AForkedChildsHandOverNeverRunsTheParentsBacklog) {
  if (!qelvo::testing::kForkSafeAllocator) GTEST_SKIP() << "the allocator is not fork-safe";
  if (!qelvo::testing::kChildMayStartThreads)
    GTEST_SKIP() << "the child starts the queue's background thread";
  BusyBackground busy;
  ASSERT_TRUE(busy.holding());

  std::vector<int> ran;  // one batch at a time
  std::atomic<std::thread::id> handing_over{};
  std::atomic<bool> ran_in_hand_over{false};
  BackgroundQueue<int> queue(
      [&](std::vector<int>& batch) {
        if (handing_over.load() == std::this_thread::get_id()) ran_in_hand_over = true;
        ran.insert(ran.end(), batch.begin(), batch.end());
      },
      3);
  const GuardedQueue guarded(queue);
  queue.hand_over(1);
  queue.hand_over(2);  // the parent's backlog: the background thread is busy
  const pid_t child = qelvo::testing::fork_child([&] {
    handing_over = std::this_thread::get_id();
    queue.hand_over(3);
    handing_over = std::thread::id{};
    queue.settle();
    return !ran_in_hand_over && ran == std::vector<int>{1, 2, 3};
  });
  EXPECT_TRUE(qelvo::testing::ended_well(child));
  busy.release();
  queue.settle();
  EXPECT_EQ(ran.size(), 2u);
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
