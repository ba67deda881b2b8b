#include "core/runtime/text_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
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

using Texts = TextChannel<std::string>;

auto text_of(std::string value) {
  return [value = std::move(value)](std::string& out) { out += value; };
}

// Everything the reader gets until the channel is closed and drained: the texts, then the end
// item as "end:<value>".
std::vector<std::string> drain(Texts& channel, const PollHook& poll = {}) {
  std::vector<std::string> got;
  Texts::Batch batch;
  while (channel.receive_all_blocking(batch, poll)) {
    for (std::size_t i = 0; i < batch.size(); ++i)
      got.emplace_back(batch.text(i));
    if (batch.end()) got.push_back("end:" + *batch.end());
  }
  return got;
}

TEST(TextChannel, FullChannelStallsTheSenderAndTheReaderGetsEveryTextInOrder) {
  Texts channel(4);
  std::atomic<int> sent{0};
  spawn([](Texts ch, std::atomic<int>& sent) -> Task<void> {
    for (int i = 0; i < 1000; ++i) {
      if (!co_await ch.send(text_of("t" + std::to_string(i)))) co_return;
      ++sent;
    }
    ch.finish("done");
  }(channel, sent));

  // Nobody reads: the sender stops at the capacity.
  while (sent.load() < 4)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sent.load(), 4);

  const std::vector<std::string> got = drain(channel);
  ASSERT_EQ(got.size(), 1001u);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(got[static_cast<std::size_t>(i)], "t" + std::to_string(i));
  EXPECT_EQ(got.back(), "end:done");
}

// A lost wake-up leaves the reader asleep until its next poll; with polls far apart, every batch
// must still arrive well within them, whatever the sender's rhythm.
TEST(TextChannel, ABlockedReaderIsNeverLeftWaitingForItsPoll) {
  for (const bool pauses : {false, true}) {
    SCOPED_TRACE(pauses ? "sender pausing" : "sender in bursts");
    Texts channel(64);
    spawn([](Texts ch, bool pauses) -> Task<void> {
      for (int i = 0; i < 20000; ++i) {
        if (!co_await ch.send(text_of(std::to_string(i)))) co_return;
        if (pauses && i % 97 == 0) co_await sleep_for(0ms);
      }
      ch.close();
    }(channel, pauses));
    const auto start = std::chrono::steady_clock::now();
    Texts::Batch batch;
    std::size_t count = 0;
    auto last = start;
    std::chrono::steady_clock::duration longest{};
    while (channel.receive_all_blocking(
        batch, [] { return true; }, 10s)) {
      const auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, now - last);
      last = now;
      count += batch.size();
    }
    EXPECT_EQ(count, 20000u);
    EXPECT_LT(longest, 1s);
  }
}

TEST(TextChannel, AWriteThatThrowsLeavesNothingAndTheChannelGoesOn) {
  Texts channel(8);
  auto run = [](Texts ch) -> Task<void> {
    EXPECT_TRUE(co_await ch.send(text_of("a")));
    auto failing = [](std::string& out) {
      out += "partial";
      throw std::runtime_error("no");
    };
    EXPECT_THROW(ch.try_send(failing), std::runtime_error);
    EXPECT_TRUE(co_await ch.send(text_of("b")));
    ch.close();
    EXPECT_FALSE(co_await ch.send(text_of("late")));
    EXPECT_FALSE(ch.finish("late end"));
  };
  block_on(run(channel));
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"a", "b"}));
}

TEST(TextChannel, TheReaderGoingAwayReleasesAStalledSender) {
  Texts channel(1);
  std::atomic<bool> refused{false};
  spawn([](Texts ch, std::atomic<bool>& refused) -> Task<void> {
    co_await ch.send(text_of("kept"));
    refused = !co_await ch.send(text_of("stalled"));
  }(channel, refused));
  while (!refused.load()) {
    std::this_thread::sleep_for(5ms);
    channel.close();
  }
  EXPECT_EQ(drain(channel), std::vector<std::string>{"kept"});
}

TEST(TextChannel, BlockingReceiveOnAWorkerIsRefused) {
  Texts channel(1);
  auto attempt = [](Texts ch) -> Task<std::string> {
    Texts::Batch batch;
    try {
      ch.receive_all_blocking(batch);
    } catch (const std::logic_error&) {
      co_return "refused";
    }
    co_return "ran";
  };
  EXPECT_EQ(block_on(attempt(channel)), "refused");
}

TEST(TextChannel, BlockingReceivePollsUntilTheHookGivesUp) {
  Texts channel(1);
  int polls = 0;
  Texts::Batch batch;
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    channel.close();
  });
  EXPECT_FALSE(channel.receive_all_blocking(
      batch, [&] { return ++polls < 3; }, 1ms));
  closer.join();
  EXPECT_EQ(polls, 3);
}

// A sender started on this thread's own loop runs while its reader waits: a burst hands its first
// text over at once (not after the whole burst), everything arrives in order, and a reader on
// another thread gets it all too, also while the starting thread runs the loop in a call.
TEST(TextChannel, AReaderRunsTheLoopOfItsSender) {
  auto burst = [](Texts ch, int n) -> Task<void> {
    for (int i = 0; i < n; ++i)
      if (!co_await ch.send(text_of(std::to_string(i)))) break;
    ch.close();
  };
  auto read_all = [](Texts& channel, const OwnLoopRef& loop, std::vector<std::string>& got,
                     std::vector<std::size_t>* batches) {
    Texts::Batch batch;
    while (channel.receive_all_running(batch, loop)) {
      if (batches) batches->push_back(batch.size());
      for (std::size_t i = 0; i < batch.size(); ++i)
        got.emplace_back(batch.text(i));
    }
  };
  auto expected = [](int n) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i)
      texts.push_back(std::to_string(i));
    return texts;
  };
  {
    Texts channel(256);
    OwnLoopRef loop = spawn_here(burst(channel, 200));
    std::vector<std::string> got;
    std::vector<std::size_t> batches;
    read_all(channel, loop, got, &batches);
    EXPECT_EQ(got, expected(200));
    ASSERT_FALSE(batches.empty());
    EXPECT_LE(batches.front(), 4u) << "the first texts waited for the rest of the burst";
  }
  {
    Texts channel(4);
    OwnLoopRef loop = spawn_here(burst(channel, 300));
    std::vector<std::string> got;
    std::thread reader([&] { read_all(channel, loop, got, nullptr); });
    block_on(sleep_for(50ms));  // meanwhile this thread runs its loop for a call of its own
    reader.join();
    EXPECT_EQ(got, expected(300));
  }
}

}  // namespace
}  // namespace qelvo::core
