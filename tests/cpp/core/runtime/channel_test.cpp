#include "core/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/race.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/types/abort_signal.hpp"

namespace qelvo::core {
namespace {

using namespace std::chrono_literals;

TEST(Channel, FullChannelStallsTheProducerAndLosesNothing) {
  Channel<int> channel(4);
  std::atomic<int> sent{0};
  std::atomic<bool> producer_done{false};
  spawn([](Channel<int> ch, std::atomic<int>& sent, std::atomic<bool>& done) -> Task<void> {
    for (int i = 0; i < 100; ++i) {
      if (!co_await ch.send(i)) break;
      ++sent;
    }
    done = true;  // before the close, which lets the reader return
    ch.close();
  }(channel, sent, producer_done));

  // Nobody reads: the producer must stop exactly at capacity and stay there.
  while (sent.load() < 4)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 4);
  EXPECT_FALSE(producer_done.load());
  EXPECT_EQ(channel.size(), 4u);

  std::vector<int> received;
  while (auto item = channel.receive_blocking())
    received.push_back(*item);
  ASSERT_EQ(received.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(received[i], i);
  EXPECT_TRUE(producer_done.load());
}

TEST(Channel, CloseKeepsBufferedItemsAndRefusesNewOnes) {
  Channel<std::string> channel(8);
  auto run = [](Channel<std::string> ch) -> Task<std::vector<std::string>> {
    EXPECT_TRUE(co_await ch.send("a"));
    EXPECT_TRUE(co_await ch.send("b"));
    ch.close();
    EXPECT_FALSE(co_await ch.send("late"));
    std::vector<std::string> out;
    while (auto item = co_await ch.receive())
      out.push_back(*item);
    // The end is sticky.
    EXPECT_FALSE((co_await ch.receive()).has_value());
    co_return out;
  };
  EXPECT_EQ(block_on(run(channel)), (std::vector<std::string>{"a", "b"}));
}

TEST(Channel, CloseReleasesAStalledSender) {
  Channel<int> channel(1);
  std::atomic<int> second_send{-1};
  spawn([](Channel<int> ch, std::atomic<int>& result) -> Task<void> {
    co_await ch.send(1);
    result = (co_await ch.send(2)) ? 1 : 0;
  }(channel, second_send));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(second_send.load(), -1);  // still waiting for space
  channel.close();
  while (second_send.load() == -1)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(second_send.load(), 0);
  EXPECT_EQ(channel.receive_blocking(), 1);
  EXPECT_EQ(channel.receive_blocking(), std::nullopt);
}

TEST(Channel, ManyProducersDeliverEveryItemOnceInPerProducerOrder) {
  constexpr int kProducers = 4;
  constexpr int kItems = 2000;
  Channel<std::pair<int, int>> channel(8);
  auto producer = [](Channel<std::pair<int, int>> ch, int id) -> Task<void> {
    for (int i = 0; i < kItems; ++i)
      co_await ch.send({id, i});
  };
  auto consume = [](Channel<std::pair<int, int>> ch, int expected) -> Task<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    for (int n = 0; n < expected; ++n) {
      auto item = co_await ch.receive();
      if (!item) break;
      EXPECT_EQ(item->second, next[item->first]) << "producer " << item->first;
      next[item->first] = item->second + 1;
    }
    co_return next;
  };
  for (int p = 0; p < kProducers; ++p)
    spawn(producer(channel, p));
  const auto counts = block_on(consume(channel, kProducers * kItems));
  EXPECT_EQ(counts, std::vector<int>(kProducers, kItems));
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

TEST(Channel, CancelledReceiveDoesNotSwallowALaterItem) {
  Channel<int> channel(2);
  auto receive_one = [](Channel<int> ch) -> Task<Result<int>> {
    auto item = co_await ch.receive();
    co_return item.value_or(-1);
  };
  auto timed_out =
      block_on(with_deadline(receive_one(channel), deadline_after(20ms), CoreError::timeout("t")));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().is(CoreErrorKind::Timeout));

  EXPECT_TRUE(block_on(channel.send(7)));
  EXPECT_EQ(channel.receive_blocking(), 7);
}

TEST(Channel, CancelledSendLeavesTheQueueUntouched) {
  Channel<int> channel(1);
  EXPECT_TRUE(block_on(channel.send(1)));
  auto send = [](Channel<int> ch, int v) -> Task<Result<bool>> { co_return co_await ch.send(v); };
  const auto stalled = block_on(with_timeout(send(channel, 2), 20ms, CoreError::timeout("t")));
  EXPECT_FALSE(stalled.has_value());
  EXPECT_EQ(channel.try_receive(), 1);
  EXPECT_EQ(channel.try_receive(), std::nullopt);  // the cancelled value never got in
  EXPECT_EQ(block_on(with_timeout(send(channel, 3), 5s, CoreError::timeout("t"))),
            Result<bool>(true));
  EXPECT_EQ(channel.try_receive(), 3);
}

TEST(Channel, BlockingReceivePollsOnTheWaitingThreadUntilTheHookGivesUp) {
  Channel<int> channel(1);
  const auto waiting_thread = std::this_thread::get_id();
  std::atomic<int> polls{0};
  bool foreign_thread = false;
  std::thread feeder([&] {
    // Send only once the hook has given up, and a little later still, so that
    // a hook called again would be seen.
    while (polls.load() < 3)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    block_on(channel.send(5));
  });
  const auto item = channel.receive_blocking(
      [&] {
        foreign_thread |= std::this_thread::get_id() != waiting_thread;
        return ++polls < 3;
      },
      5ms);
  feeder.join();
  EXPECT_EQ(item, 5);
  EXPECT_EQ(polls.load(), 3);  // not called again after it returned false
  EXPECT_FALSE(foreign_thread);
}

TEST(Channel, BlockingCallsOnAWorkerThreadAreRefused) {
  Channel<int> channel(1);
  auto attempt = [](Channel<int> ch) -> Task<std::string> {
    std::string out;
    try {
      ch.receive_blocking();
    } catch (const std::logic_error&) {
      out += "receive ";
    }
    try {
      block_on([]() -> Task<int> { co_return 1; }());
    } catch (const std::logic_error&) {
      out += "block_on";
    }
    co_return out;
  };
  EXPECT_EQ(block_on(attempt(channel)), "receive block_on");
}

// A reader blocked for a batch must be woken for the first item at once, and for items sent in
// one go once the sending task suspends, even when it then waits for a long time.
TEST(Channel, BatchedReceiveSeesEveryItemWithoutWaitingForTheProducersNextSend) {
  Channel<int> channel(64);
  AbortSignal stop;
  spawn([](Channel<int> ch, AbortSignal stop) -> Task<void> {
    co_await ch.send(0);
    co_await race_abort(stop, [](Channel<int> ch) -> Task<Result<void>> {
      co_await sleep_for(20ms);  // the reader has taken item 0 and waits again
      for (int i = 1; i <= 5; ++i)
        co_await ch.send(i);    // no suspension in between
      co_await sleep_for(60s);  // ... and only then a long wait
      co_return Result<void>{};
    }(ch));
    ch.close();
  }(channel, stop));

  // The wait polls every 30 s, so finishing well before that shows that every item woke the
  // reader, without a bound that a loaded machine's scheduling could exceed.
  constexpr auto poll_every = std::chrono::milliseconds(30s);
  std::deque<int> got;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(channel.receive_all_blocking(got, {}, poll_every));
  EXPECT_EQ(got, std::deque<int>{0});
  while (got.size() < 6)
    ASSERT_TRUE(channel.receive_all_blocking(got, {}, poll_every));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(got, (std::deque<int>{0, 1, 2, 3, 4, 5}));
  stop.abort();
  EXPECT_FALSE(channel.receive_all_blocking(got));
  EXPECT_EQ(got.size(), 6u);
}

TEST(Channel, BatchedReceiveDrainsAFullChannelAndReleasesItsSender) {
  Channel<int> channel(4);
  spawn([](Channel<int> ch) -> Task<void> {
    for (int i = 0; i < 100; ++i)
      if (!co_await ch.send(i)) co_return;
    ch.close();
  }(channel));
  std::deque<int> got;
  while (channel.receive_all_blocking(got)) {
    EXPECT_LE(got.size(), 100u);
  }
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

// A sender outside the runtime has no handler whose end could carry a deferred wake-up: the
// wake-up must happen at once, without taking the channel's lock a second time.
TEST(Channel, BlockingSenderAndBlockingReaderOnTwoThreadsPassEveryItem) {
  Channel<int> channel(8);
  std::thread sender([&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(channel.send_blocking(i));
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    channel.close();
  });
  std::vector<int> got;
  while (auto item = channel.receive_blocking())
    got.push_back(*item);
  sender.join();
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace qelvo::core
