#include "providers/chat_completions/dialect.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/fork_child.hpp"

namespace qelvo::providers::chat_completions {
namespace {

using qelvo::testing::children_of_busy_threads_ending_well;
using qelvo::testing::kForkSafeAllocator;

const Dialect kFirst = openai_dialect();
const Dialect kSecond = openai_dialect();

TEST(RecordedDialect, TheLatestRegistrationOfAProviderIsItsDialectAndOthersReadOpenAIs) {
  register_dialect("dialect-test", kFirst);
  EXPECT_EQ(&recorded_dialect("dialect-test"), &kFirst);
  register_dialect("dialect-test", kSecond);
  EXPECT_EQ(&recorded_dialect("dialect-test"), &kSecond);
  EXPECT_EQ(&recorded_dialect("dialect-tes"), &openai_dialect());
  EXPECT_EQ(&recorded_dialect(""), &openai_dialect());
}

// Four threads looking dialects up without a pause, as replays do, while the parent forks: each
// child looks up and registers at once, and never waits for a lock a parent thread held.
TEST(RecordedDialect, ChildrenOfThreadsLookingDialectsUp) {
  if (!kForkSafeAllocator) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  register_dialect("dialect-fork", kFirst);
  constexpr int kForks = 300;
  const int well = children_of_busy_threads_ending_well(
      4,
      [](int thread) {
        (void)recorded_dialect(thread % 2 == 0 ? "dialect-fork" : "no such provider");
      },
      [] {
        register_dialect("dialect-child", kSecond);
        return &recorded_dialect("dialect-fork") == &kFirst &&
               &recorded_dialect("dialect-child") == &kSecond &&
               &recorded_dialect("no such provider") == &openai_dialect();
      },
      kForks);
  EXPECT_EQ(well, kForks);
}

}  // namespace
}  // namespace qelvo::providers::chat_completions
