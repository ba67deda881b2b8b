#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/async_mutex.hpp"
#include "core/runtime/call_context.hpp"
#include "core/runtime/race.hpp"
#include "core/runtime/timer.hpp"
#include "core/types/abort_signal.hpp"

namespace qelvo::core {
namespace {

using namespace std::chrono_literals;

TEST(BlockOn, ReturnsValuesAndRethrowsFaults) {
  EXPECT_EQ(block_on([]() -> Task<std::string> { co_return "v"; }()), "v");
  bool ran = false;
  block_on([](bool& r) -> Task<void> {
    co_await sleep_for(1ms);
    r = true;
  }(ran));
  EXPECT_TRUE(ran);
  EXPECT_THROW(block_on([]() -> Task<int> {
                 throw std::invalid_argument("bad");
                 co_return 0;
               }()),
               std::invalid_argument);
}

TEST(BlockOn, ManyThreadsWaitAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  std::vector<int> sums(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &sums] {
      for (int r = 0; r < kRounds; ++r) {
        sums[t] += block_on([](int v) -> Task<int> {
          co_await sleep_for(1ms);
          co_return v;
        }(t + r));
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(sums[t], kRounds * t + kRounds * (kRounds - 1) / 2);
}

TEST(BlockOn, PollHookFiresTheAbortAndTheWaitEndsWithTheTask) {
  AbortSignal signal;
  const auto waiting_thread = std::this_thread::get_id();
  int polls = 0;
  bool foreign_thread = false;
  auto call = [](AbortSignal s) -> Task<Result<int>> {
    co_return co_await race_abort(s, []() -> Task<Result<int>> {
      co_await sleep_for(1h);
      co_return 1;
    }());
  };
  const auto result = block_on(
      call(signal),
      [&] {
        foreign_thread |= std::this_thread::get_id() != waiting_thread;
        if (++polls < 3) return true;
        signal.abort();  // what the binding does on Ctrl-C
        return false;
      },
      5ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(CoreErrorKind::Aborted));
  EXPECT_EQ(polls, 3);
  EXPECT_FALSE(foreign_thread);
}

TEST(Spawn, EscapingExceptionIsReportedNotFatal) {
  testing::internal::CaptureStderr();
  std::atomic<bool> threw{false};
  spawn([](std::atomic<bool>& flag) -> Task<void> {
    flag = true;
    throw std::runtime_error("lost task");
    co_return;
  }(threw));
  while (!threw.load())
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("lost task"), std::string::npos) << err;
  EXPECT_EQ(block_on([]() -> Task<int> { co_return 2; }()), 2);  // the runtime lives on
}

TEST(Runtime, HasSeveralWorkersThatAreRecognised) {
  EXPECT_FALSE(on_runtime_thread());
  EXPECT_TRUE(block_on([]() -> Task<bool> { co_return on_runtime_thread(); }()));
  // Two tasks that each hold their thread until the other has started can only
  // both see each other with two workers.
  std::atomic<int> arrived{0};
  std::atomic<int> other_saw{-1};
  auto meet = [](std::atomic<int>& count) -> Task<bool> {
    ++count;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (count.load() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    co_return count.load() == 2;
  };
  spawn([](auto meet, std::atomic<int>& count, std::atomic<int>& saw) -> Task<void> {
    saw = (co_await meet(count)) ? 1 : 0;
  }(meet, arrived, other_saw));
  EXPECT_TRUE(block_on(meet(arrived)));
  while (other_saw.load() == -1)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(other_saw.load(), 1);
}

TEST(AsyncMutex, SerialisesHoldersAcrossSuspension) {
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  int counter = 0;  // guarded by `mutex` only
  auto worker = [](AsyncMutex& m, std::atomic<int>& in, std::atomic<bool>& ov,
                   int& c) -> Task<void> {
    for (int i = 0; i < 50; ++i) {
      auto guard = co_await m.lock();
      if (in.fetch_add(1) != 0) ov = true;
      const int seen = c;
      co_await sleep_for(std::chrono::microseconds(50));
      c = seen + 1;
      in.fetch_sub(1);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] { block_on(worker(mutex, inside, overlap, counter)); });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(counter, 200);
  EXPECT_TRUE(mutex.try_lock().has_value());
}

// What a call sets as its ambient state stays with it wherever its handlers run, and never
// leaks into another call or onto the thread that started it. Tasks spawned on the runtime move
// between its workers; a blocking call runs on the thread that waits for it.
TEST(Runtime, EachCallKeepsItsAmbientStateAcrossThreads) {
  constexpr int calls = 8;
  std::array<int, calls> marks{};
  std::atomic<int> wrong{0};
  std::atomic<int> hops{0};
  std::atomic<int> finished{0};
  auto call = [](const int* mark, std::atomic<int>& bad, std::atomic<int>& moved) -> Task<void> {
    if (ambient_span() != nullptr) ++bad;
    set_ambient_span(mark);
    std::thread::id last = std::this_thread::get_id();
    for (int i = 0; i < 50; ++i) {
      co_await sleep_for(std::chrono::microseconds(50 * (i % 3)));
      if (ambient_span() != mark) ++bad;
      if (std::this_thread::get_id() != last) ++moved;
      last = std::this_thread::get_id();
    }
    set_ambient_span(nullptr);
  };
  std::atomic<int> blocking_hops{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    spawn([](auto call, const int* mark, std::atomic<int>& bad, std::atomic<int>& moved,
             std::atomic<int>& done) -> Task<void> {
      co_await call(mark, bad, moved);
      ++done;
    }(call, &marks[static_cast<std::size_t>(i)], wrong, hops, finished));
    threads.emplace_back([&, i] {
      const int mark = -i;
      block_on(call(&mark, wrong, blocking_hops));
      if (ambient_span() != nullptr) ++wrong;
    });
  }
  for (auto& t : threads)
    t.join();
  while (finished.load() < calls)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hops.load(), 0) << "the spawned calls never changed threads: the test proves nothing";
  EXPECT_EQ(blocking_hops.load(), 0);
}

// A thread's loop keeps what its calls keep there (a client's connections, say): it is released
// with the loop, once the thread has ended and no work of it is left. The task keeps such an
// object, then waits `wait` unless `abort` fires first.
Task<void> keep_then_wait(std::shared_ptr<int> owner, std::shared_ptr<std::atomic<bool>> released,
                          AbortSignal abort, std::chrono::milliseconds wait) {
  struct Marker {
    explicit Marker(std::shared_ptr<std::atomic<bool>> flag) : released(std::move(flag)) {}
    ~Marker() { *released = true; }
    std::shared_ptr<std::atomic<bool>> released;
  };
  auto made = [&](boost::asio::any_io_executor) -> std::shared_ptr<void> {
    return std::make_shared<Marker>(released);
  };
  EXPECT_TRUE(detail::own_loop_object(owner.get(), owner, made));
  (void)co_await race_abort(abort, [](std::chrono::milliseconds w) -> Task<Result<int>> {
    co_await sleep_for(w);
    co_return 0;
  }(wait));
}

// Starts keep_then_wait on a thread of its own, which fires `abort` on its way out when
// `stop_on_the_way_out`, and ends. Gives the flag that tells the loop's release.
std::shared_ptr<std::atomic<bool>> end_a_thread_with_work(const std::shared_ptr<int>& owner,
                                                          bool stop_on_the_way_out) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  std::thread([&] {
    AbortSignal abort;
    OwnLoopRef loop = spawn_here(keep_then_wait(owner, released, abort, 150ms));
    loop.poll();  // as far as its first wait, as a stream's first read does
    if (stop_on_the_way_out) abort.abort();
  }).join();
  return released;
}

bool wait_for(const std::atomic<bool>& flag, std::chrono::seconds most) {
  const auto until = std::chrono::steady_clock::now() + most;
  while (!flag.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  return flag.load();
}

TEST(RuntimeOwnLoop, IsReleasedOnceItsThreadHasEndedAndNoWorkOfItIsLeft) {
  const auto owner = std::make_shared<int>(0);  // alive throughout: only the loop's end frees
  // Work the thread stopped on its way out ends as the thread does, and so does the loop.
  EXPECT_TRUE(end_a_thread_with_work(owner, true)->load());
  // Work left running keeps the loop until it ends.
  const auto released = end_a_thread_with_work(owner, false);
  EXPECT_TRUE(wait_for(*released, 10s));
}

// A thread ended where it stands in the middle of a call (the interpreter ends a daemon thread so
// at exit) leaves the call's frames referring to its stack: nothing may resume the call.
TEST(RuntimeOwnLoop, ACallCutOffByTheEndOfItsThreadIsNeverResumed) {
  auto resumed = std::make_shared<std::atomic<bool>>(false);
  std::thread([resumed] {
    block_on(
        [](std::shared_ptr<std::atomic<bool>> flag) -> Task<void> {
          co_await sleep_for(20ms);
          *flag = true;
        }(resumed),
        []() -> bool { pthread_exit(nullptr); }, 1ms);
  }).join();
  // The worker that tends the loops of threads that are away goes over all of them in turn:
  // once it has released the loop of a thread that ended later, it has been past the cut one
  // with its timer long due.
  const auto owner = std::make_shared<int>(0);
  ASSERT_TRUE(wait_for(*end_a_thread_with_work(owner, false), 10s));
  EXPECT_FALSE(resumed->load());
}

}  // namespace
}  // namespace qelvo::core
