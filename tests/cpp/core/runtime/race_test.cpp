#include "core/runtime/race.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "core/runtime/join.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"

namespace qelvo::core {
namespace {

using namespace std::chrono_literals;

// Marks whether an operation ran, and whether its frame was gone (unwound)
// by the time the race returned.
struct Probe {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> unwound{false};
};

struct UnwindMark {
  Probe& probe;
  ~UnwindMark() { probe.unwound = true; }
};

Task<Result<int>> slow_value(Probe& probe, std::chrono::milliseconds delay, int value) {
  UnwindMark mark{probe};
  probe.started = true;
  co_await sleep_for(delay);
  probe.finished = true;
  co_return value;
}

TEST(RaceAbort, SignalFiredBeforehandMeansTheOperationNeverStarts) {
  AbortSignal signal;
  signal.abort();
  Probe probe;
  const auto result = block_on(race_abort(signal, slow_value(probe, 0ms, 1)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CoreError::aborted());
  EXPECT_FALSE(probe.started.load());
}

TEST(RaceAbort, FiredSignalWinsOverAReadyResult) {
  AbortSignal signal;
  // The operation fires the signal and finishes at once: both sides are ready
  // together, and the abort must still win.
  auto fire_and_return = [](AbortSignal s) -> Task<Result<int>> {
    s.abort();
    co_return 42;
  };
  const auto result = block_on(race_abort(signal, fire_and_return(signal)));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(CoreErrorKind::Aborted));
}

TEST(RaceAbort, AbortFromAnotherThreadCancelsThePendingOperation) {
  AbortSignal signal;
  Probe probe;
  std::thread firer([signal] {
    std::this_thread::sleep_for(30ms);
    signal.abort();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto result = block_on(race_abort(signal, slow_value(probe, 1h, 1)));
  firer.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(CoreErrorKind::Aborted));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(probe.started.load());
  EXPECT_FALSE(probe.finished.load());
  EXPECT_TRUE(probe.unwound.load());  // the loser is gone before the race returns
}

TEST(RaceAbort, OperationThatFinishesFirstKeepsItsOutcome) {
  AbortSignal signal;
  Probe probe;
  EXPECT_EQ(block_on(race_abort(signal, slow_value(probe, 1ms, 7))), Result<int>(7));
  auto failing = []() -> Task<Result<int>> { co_return std::unexpected(CoreError::tool("x")); };
  EXPECT_EQ(block_on(race_abort(signal, failing())).error(), CoreError::tool("x"));
  // The abandoned waiter must not linger: firing later is harmless.
  signal.abort();
  EXPECT_TRUE(signal.is_aborted());
}

TEST(RaceAbort, ExceptionOfTheOperationPropagates) {
  auto throwing = []() -> Task<Result<int>> {
    throw std::runtime_error("fault");
    co_return 0;
  };
  EXPECT_THROW(block_on(race_abort(AbortSignal{}, throwing())), std::runtime_error);
}

// Inside a race on the same signal the operation has no race of its own, and reports the firing
// just as one would; on another signal, or outside any race, it races as race_abort does.
TEST(RaceAbortCancellable, AbortsTheSameWayNestedOrNot) {
  enum class Where { Nested, OtherSignal, Alone };
  for (const Where where : {Where::Nested, Where::OtherSignal, Where::Alone}) {
    SCOPED_TRACE(static_cast<int>(where));
    AbortSignal outer;
    AbortSignal inner = where == Where::OtherSignal ? AbortSignal() : outer;
    Probe probe;
    std::optional<Result<int>> seen_inside;
    auto body = [&]() -> Task<Result<int>> {
      Result<int> r = co_await race_abort_cancellable(inner, slow_value(probe, 1h, 1));
      seen_inside = r;
      co_return r.has_value() ? Result<int>(2) : r;
    };
    std::thread firer([inner] {
      std::this_thread::sleep_for(30ms);
      inner.abort();
    });
    const auto started = std::chrono::steady_clock::now();
    const Result<int> result =
        where == Where::Alone ? block_on(body()) : block_on(race_abort(outer, body()));
    firer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(seen_inside.has_value());
    EXPECT_TRUE(seen_inside->error().is(CoreErrorKind::Aborted));
    EXPECT_TRUE(result.error().is(CoreErrorKind::Aborted));
    EXPECT_FALSE(probe.finished.load());
    EXPECT_TRUE(probe.unwound.load());
  }
  // A result that comes first is kept, nested too.
  AbortSignal signal;
  Probe probe;
  auto nested = [&]() -> Task<Result<int>> {
    co_return co_await race_abort_cancellable(signal, slow_value(probe, 1ms, 7));
  };
  EXPECT_EQ(block_on(race_abort(signal, nested())), Result<int>(7));
}

// The shape of a call: retry sleeps and transfers that race the signal only through the call's
// outermost race, a deadline race, and a join of parallel steps, in a loop that goes on until
// it is stopped. Fired from another thread at any moment, many times over, the abort must end
// the call every time, on the caller's own loop and on the pool alike; the deadline likewise.
Task<Result<void>> nap(std::chrono::microseconds d) {
  co_await sleep_for(d);
  co_return Result<void>{};
}

Task<Result<int>> short_step() {
  co_await sleep_for(20us);
  co_return 1;
}

Task<void> parallel_step() {
  co_await sleep_for(30us);
}

Task<Result<int>> call_shaped(AbortSignal signal, std::atomic<int>& steps) {
  for (;;) {
    const auto pause = std::chrono::microseconds(50 + steps.load() % 300);
    Result<void> slept = co_await race_abort_cancellable(signal, nap(pause));
    if (!slept) co_return std::unexpected(slept.error());
    Result<int> bounded = co_await with_deadline(race_abort_cancellable(signal, short_step()),
                                                 deadline_after(1h), CoreError::timeout("step"));
    if (!bounded) co_return std::unexpected(bounded.error());
    std::vector<Task<void>> parallel;
    parallel.push_back(parallel_step());
    parallel.push_back(parallel_step());
    co_await join_all(std::move(parallel));
    ++steps;
  }
}

Task<void> call_into(AbortSignal signal, std::atomic<int>& steps, std::promise<Result<int>>& done) {
  done.set_value(co_await race_abort(signal, call_shaped(signal, steps)));
}

TEST(RaceAbort, AnAbortFiredAtAnyPointOfACallEndsIt) {
  for (const bool on_pool : {false, true}) {
    SCOPED_TRACE(on_pool ? "pool" : "own loop");
    for (int round = 0; round < 300; ++round) {
      AbortSignal signal;
      std::atomic<int> steps{0};
      std::thread firer([signal, round] {
        std::this_thread::sleep_for(std::chrono::microseconds((round * 37) % 2000));
        signal.abort();
      });
      std::optional<Result<int>> result;
      if (on_pool) {
        std::promise<Result<int>> done;
        spawn(call_into(signal, steps, done));
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready) << "round " << round;
        result = future.get();
      } else {
        result = block_on(race_abort(signal, call_shaped(signal, steps)));
      }
      firer.join();
      ASSERT_FALSE(result->has_value());
      EXPECT_TRUE(result->error().is(CoreErrorKind::Aborted)) << result->error().to_string();
    }
  }
}

TEST(WithDeadline, ADeadlineAtAnyPointOfACallEndsIt) {
  for (int round = 0; round < 200; ++round) {
    AbortSignal signal;
    std::atomic<int> steps{0};
    const auto limit = std::chrono::microseconds((round * 53) % 3000);
    const Result<int> result = block_on(race_abort(
        signal, with_timeout(call_shaped(signal, steps), limit, CoreError::timeout("total"))));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CoreError::timeout("total")) << "round " << round;
  }
}

TEST(WithDeadline, ReturnsTheResultOrTheTimeoutError) {
  Probe fast;
  EXPECT_EQ(block_on(with_deadline(slow_value(fast, 1ms, 3), deadline_after(10s),
                                   CoreError::timeout("total timeout"))),
            Result<int>(3));

  Probe slow;
  const auto result = block_on(with_deadline(slow_value(slow, 1h, 3), deadline_after(20ms),
                                             CoreError::timeout("total timeout")));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "request timed out: total timeout");
  EXPECT_FALSE(slow.finished.load());
  EXPECT_TRUE(slow.unwound.load());
}

// A deadline that has passed (a zero limit) times out even an operation that is ready at once.
TEST(WithDeadline, APassedDeadlineNeverStartsTheOperation) {
  Probe instant;
  const auto result =
      block_on(with_timeout(slow_value(instant, 0ms, 3), 0ms, CoreError::timeout("t")));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CoreError::timeout("t"));
  EXPECT_FALSE(instant.started.load());
}

TEST(WithDeadline, SaturatedDeadlineNeverFires) {
  Probe probe;
  EXPECT_EQ(
      block_on(with_deadline(slow_value(probe, 20ms, 5), deadline_after(std::chrono::hours::max()),
                             CoreError::timeout("never"))),
      Result<int>(5));
}

TEST(WithDeadline, CancelsANestedRaceAndEverythingInside) {
  AbortSignal signal;
  Probe probe;
  const auto result = block_on(with_deadline(race_abort(signal, slow_value(probe, 1h, 1)),
                                             deadline_after(20ms), CoreError::timeout("outer")));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CoreError::timeout("outer"));
  EXPECT_TRUE(probe.started.load());
  EXPECT_TRUE(probe.unwound.load());
  EXPECT_FALSE(signal.is_aborted());  // cancelling a race never fires its signal
}

TEST(Race, ManyRacesOfInstantOperationsNeverHang) {
  // An operation that finishes before the other side has started cancels a
  // side that has not run yet: the case that must neither throw nor hang.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&good] {
      for (int i = 0; i < 200; ++i) {
        AbortSignal signal;
        auto instant = [](int v) -> Task<Result<int>> { co_return v; };
        if (block_on(race_abort(signal, instant(i))) == Result<int>(i)) ++good;
        if (block_on(with_deadline(instant(i), deadline_after(1h), CoreError::timeout(""))) ==
            Result<int>(i)) {
          ++good;
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(good.load(), 4 * 200 * 2);
}

TEST(Race, FirstReportsTheFasterSideAndUnwindsTheOther) {
  Probe slow;
  Probe fast;
  auto as_void = [](Task<Result<int>> t) -> Task<void> { (void)co_await std::move(t); };
  EXPECT_EQ(
      block_on(race_first(as_void(slow_value(slow, 1h, 0)), as_void(slow_value(fast, 1ms, 0)))), 1);
  EXPECT_TRUE(fast.finished.load());
  EXPECT_FALSE(slow.finished.load());
  EXPECT_TRUE(slow.unwound.load());
}

TEST(Timer, DeadlinesSaturateInsteadOfOverflowing) {
  const auto now = std::chrono::steady_clock::now();
  const auto max = SteadyTime::max();
  using U64Millis = std::chrono::duration<std::uint64_t, std::milli>;
  EXPECT_EQ(deadline_after(std::chrono::hours::max(), now), max);
  EXPECT_EQ(deadline_after(std::chrono::nanoseconds::max(), now), max);
  EXPECT_EQ(deadline_after(U64Millis(std::numeric_limits<std::uint64_t>::max()), now), max);
  EXPECT_EQ(deadline_after(2s, max - 1s), max);
  EXPECT_EQ(deadline_after(1s, max - 2s), max - 1s);
  EXPECT_EQ(deadline_after(1500ms, now), now + 1500ms);
  EXPECT_EQ(deadline_after(-5s, now), now);
  EXPECT_EQ(deadline_after(0ms, now), now);
}

TEST(Timer, HugeSleepIsCancellableAndShortSleepCompletes) {
  auto sleeper = [](std::chrono::nanoseconds d) -> Task<Result<int>> {
    co_await sleep_for(d);
    co_return 1;
  };
  const auto huge = block_on(with_deadline(sleeper(std::chrono::nanoseconds::max()),
                                           deadline_after(10ms), CoreError::timeout("t")));
  EXPECT_FALSE(huge.has_value());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(block_on(sleeper(15ms)), Result<int>(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 15ms);
}

}  // namespace
}  // namespace qelvo::core
