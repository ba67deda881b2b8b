#include "core/runtime/fork_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/fork_child.hpp"

namespace qelvo::core {
namespace {

using qelvo::testing::child_of_a_held_lock_ends_well;
using qelvo::testing::ended_well;
using qelvo::testing::fork_child;
using qelvo::testing::kForkSafeAllocator;

// Notes each step of the fork in one list, which the child has a copy of.
std::vector<std::string> g_steps;

struct Probe final : ForkGuarded {
  explicit Probe(std::string n) : name(std::move(n)) {}
  void lock_for_fork() override { g_steps.push_back("lock " + name); }
  void unlock_in_parent() override { g_steps.push_back("parent " + name); }
  void unlock_in_child() override { g_steps.push_back("child " + name); }
  std::string name;
};

// The order is the ranks' whatever the order of guarding, and the guarding order within a rank:
// a lock is taken after every lock that may be held while it is taken, and let go before them.
TEST(ForkGuard, LocksRankByRankAndLetsGoInReverseOnBothSides) {
  if (!qelvo::testing::kForkSafeAllocator)
    GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  Probe logging("logging");
  Probe trace_first("trace 1");
  Probe runtime("runtime");
  Probe trace_second("trace 2");
  Probe gone("gone");
  guard_across_fork(ForkRank::Logging, logging);
  guard_across_fork(ForkRank::Trace, trace_first);
  guard_across_fork(ForkRank::Runtime, runtime);
  guard_across_fork(ForkRank::Trace, trace_second);
  guard_across_fork(ForkRank::Sessions, gone);
  unguard_across_fork(gone);

  g_steps.clear();
  const std::vector<std::string> locked = {"lock runtime", "lock trace 1", "lock trace 2",
                                           "lock logging"};
  const pid_t pid = fork_child([&] {
    std::vector<std::string> want = locked;
    want.insert(want.end(), {"child logging", "child trace 2", "child trace 1", "child runtime"});
    return g_steps == want;
  });
  std::vector<std::string> want = locked;
  want.insert(want.end(), {"parent logging", "parent trace 2", "parent trace 1", "parent runtime"});
  EXPECT_EQ(g_steps, want);
  EXPECT_TRUE(ended_well(pid));
  for (Probe* probe : {&logging, &trace_first, &runtime, &trace_second})
    unguard_across_fork(*probe);
}

// ---------------------------------------------------------------- the process-wide forms
// Each is guarded for good: the objects live at namespace scope, as the module's do.

bool g_hook_ran = false;
ProcessWideMutex g_plain{ForkRank::Logging, [] { g_hook_ran = true; }};
ProcessWideSharedMutex g_shared{ForkRank::Logging};

// Held by another thread at the fork, the lock is free in the child, whose hook ran there alone.
TEST(ProcessWideLock, AChildTakesTheLockAParentThreadHeld) {
  if (!kForkSafeAllocator) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  EXPECT_TRUE(child_of_a_held_lock_ends_well(
      [](const std::function<void()>& while_held) {
        std::lock_guard lock(g_plain);
        while_held();
      },
      [] {
        if (!g_plain.try_lock()) return false;
        g_plain.unlock();
        return g_hook_ran;
      }));
  EXPECT_FALSE(g_hook_ran);
  for (bool exclusive : {false, true}) {
    EXPECT_TRUE(child_of_a_held_lock_ends_well(
        [exclusive](const std::function<void()>& while_held) {
          if (exclusive) {
            std::unique_lock lock(g_shared);
            while_held();
          } else {
            std::shared_lock lock(g_shared);
            while_held();
          }
        },
        [] {
          { std::shared_lock read(g_shared); }
          std::unique_lock write(g_shared, std::try_to_lock);
          return write.owns_lock();
        }))
        << (exclusive ? "held to write" : "held to read");
  }
}

// A lock of a library's own, which no fork handler takes (OpenSSL's, say).
std::mutex g_library_lock;

// A fork while a thread is inside a library call waits for the call to end, so that the child
// never inherits the library's lock held; a call nested in it still goes in while the fork waits.
TEST(LibraryCall, AForkWaitsForTheCallAndTheChildFindsTheLibraryFree) {
  if (!kForkSafeAllocator) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  EXPECT_TRUE(child_of_a_held_lock_ends_well(
      [](const std::function<void()>& while_inside) {
        const LibraryCall call;
        std::lock_guard lock(g_library_lock);
        while_inside();  // the fork is waiting by now
        const LibraryCall nested;
      },
      [] {
        if (!g_library_lock.try_lock()) return false;
        g_library_lock.unlock();
        const LibraryCall call;  // the child's own calls go in
        return true;
      }));
}

MadeOnFirstUse<std::string> g_made{ForkRank::FirstUse};
MadeOnFirstUse<int> g_retried{ForkRank::FirstUse};

// A fork while another thread makes the object waits for it: the child finds it made, and never
// waits for the making thread it does not have.
TEST(MadeOnFirstUse, AForkWaitsForTheMakingAndTheChildFindsItMade) {
  if (!kForkSafeAllocator) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  EXPECT_TRUE(child_of_a_held_lock_ends_well(
      [](const std::function<void()>& while_making) {
        (void)g_made.get([&] {
          while_making();
          return std::string("made by the parent");
        });
      },
      [] { return g_made.get([] { return std::string("made again"); }) == "made by the parent"; }));
  EXPECT_EQ(g_made.get([] { return std::string("made again"); }), "made by the parent");
}

TEST(MadeOnFirstUse, AMakingThatThrowsLeavesItForTheNextUse) {
  EXPECT_THROW((void)g_retried.get([]() -> int { throw std::runtime_error("not now"); }),
               std::runtime_error);
  EXPECT_EQ(g_retried.get([] { return 7; }), 7);
  EXPECT_EQ(g_retried.get([] { return 8; }), 7);
}

}  // namespace
}  // namespace qelvo::core
