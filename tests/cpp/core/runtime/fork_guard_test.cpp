#include "core/runtime/fork_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fork_child.hpp"

namespace qelvo::core {
namespace {

using qelvo::testing::ended_well;
using qelvo::testing::fork_child;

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

}  // namespace
}  // namespace qelvo::core
