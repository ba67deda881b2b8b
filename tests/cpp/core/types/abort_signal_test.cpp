/*
 * Exercises an abort flag whose copies share one state, and the awaitable waits taken from it. The
 * single-wait cases pass the wait through wait_on, race it against a deadline and drive it with
 * block_on, so a wake-up that never arrives ends as a Timeout error and not as a hung test. The
 * last case spawns many waiters and polls a shared counter instead.
 */
#include "core/types/abort_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/runtime/race.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"

namespace qelvo::core {
namespace {

using namespace std::chrono_literals;

// Gives the void wait a Result<bool> form so it can be raced against a deadline; true is reached
// only after the wait has completed.
Task<Result<bool>> wait_on(Task<void> aborted) {
  co_await std::move(aborted);
  co_return true;
}

TEST(AbortSignal, CopiesShareOneStateThatFiresOnce) {
  AbortSignal a;
  AbortSignal b = a;
  AbortSignal unrelated;
  EXPECT_FALSE(a.is_aborted());
  b.abort();
  b.abort();
  EXPECT_TRUE(a.is_aborted());
  EXPECT_TRUE(b.is_aborted());
  EXPECT_FALSE(unrelated.is_aborted());
  EXPECT_TRUE(a.shares_state_with(b));
  EXPECT_FALSE(a.shares_state_with(unrelated));
}

TEST(AbortSignal, WaitMadeAfterFiringCompletesAtOnce) {
  AbortSignal signal;
  signal.abort();
  const auto result = block_on(
      with_deadline(wait_on(signal.aborted()), deadline_after(5s), CoreError::timeout("")));
  EXPECT_EQ(result, Result<bool>(true));
}

TEST(AbortSignal, FiringOnAnotherThreadWakesAWaitWhoseSignalIsGone) {
  std::optional<AbortSignal> original(std::in_place);
  AbortSignal keeper = *original;
  // The wait must be taken before the reset below, and keeper must be copied before it too, since
  // it is the handle that fires later.
  auto wait = original->aborted();
  original.reset();  // the operation holds its own handle
  std::thread firer([keeper] {
    std::this_thread::sleep_for(20ms);
    keeper.abort();
  });
  const auto result = block_on(
      with_deadline(wait_on(std::move(wait)), deadline_after(10s), CoreError::timeout("")));
  firer.join();
  EXPECT_EQ(result, Result<bool>(true));
}

TEST(AbortSignal, WaitOnASignalDroppedUnfiredNeverCompletes) {
  auto wait = AbortSignal{}.aborted();
  const auto result = block_on(
      with_deadline(wait_on(std::move(wait)), deadline_after(30ms), CoreError::timeout("")));
  // Here the timeout is the expected outcome, so the deadline is short: the test sits through all
  // of it.
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(CoreErrorKind::Timeout));
}

TEST(AbortSignal, NoFiringIsMissedWhenItRacesTheWait) {
  // Fire at about the moment the waiters register; a missed wake-up would
  // show as a timeout.
  for (int round = 0; round < 200; ++round) {
    // A signal stays fired, so each round needs a fresh one.
    AbortSignal signal;
    std::thread firer([signal] { signal.abort(); });
    const auto result = block_on(
        with_deadline(wait_on(signal.aborted()), deadline_after(10s), CoreError::timeout("")));
    firer.join();
    ASSERT_EQ(result, Result<bool>(true)) << "round " << round;
  }
}

TEST(AbortSignal, OneFiringWakesEveryWaiter) {
  AbortSignal signal;
  std::atomic<int> woken{0};
  constexpr int kWaiters = 32;
  for (int i = 0; i < kWaiters; ++i) {
    // Signal and counter are passed as arguments, not captured: a coroutine keeps its parameters
    // in its frame, while the lambda object and its captures end with this statement.
    spawn([](AbortSignal s, std::atomic<int>& n) -> Task<void> {
      co_await s.aborted();
      ++n;
    }(signal, woken));
  }
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(woken.load(), 0);
  signal.abort();
  // The tasks finish on their own schedule, so the count is polled, for at most ten seconds.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (woken.load() < kWaiters && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(woken.load(), kWaiters);
}

}  // namespace
}  // namespace qelvo::core
