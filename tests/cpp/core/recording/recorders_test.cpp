#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "applying_recorders.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/recording/call_events.hpp"
#include "core/recording/event_recorder.hpp"
#include "core/recording/global_recorder.hpp"
#include "core/recording/jsonl_recorder.hpp"
#include "core/recording/ring_recorder.hpp"
#include "core/types/options.hpp"
#include "testing/fork_child.hpp"

namespace qelvo::core {
namespace {

CallOptions options_with(std::string text) {
  CallOptions options;
  options.prompt = {
      LanguageModelPromptMessage{MessageRole::User, {ContentPart::text_part(std::move(text))}, {}}};
  return options;
}

const OutcomeRecord kSuccess{OutcomeStatus::Success, "stop", std::nullopt, std::nullopt};

// The events of one finished non-streamed call, as the generation core and transport send them.
void finished_call(Recorder& r, const std::string& id) {
  r.start_call(id, options_with(id), "p", "m");
  r.set_provider(id,
                 ProviderRecord{"p", "m", std::nullopt, "explicit", std::nullopt, std::nullopt});
  r.close_transport(id);
  r.set_outcome(id, kSuccess);
}

std::vector<std::string> ids_of(const std::vector<Recording>& records) {
  std::vector<std::string> ids;
  for (const Recording& r : records)
    ids.push_back(r.call_id);
  return ids;
}

TEST(RingRecorder, KeepsTheNewestRecordsAndCountsTheDropped) {
  RingRecorder ring(2);
  for (const char* id : {"a", "b", "c", "d"})
    finished_call(ring, id);
  auto snap = ring.snapshot();
  EXPECT_EQ(ids_of(snap.records), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(snap.dropped, 2u);
  EXPECT_TRUE(snap.records[0].complete);
  EXPECT_EQ(snap.records[0].input.prompt.size(), 1u);
}

TEST(RingRecorder, ForcesOutTheOldestCallWhenInProgressRoomRunsOut) {
  RingRecorder ring(1);  // room for two calls in progress
  ring.start_call("a", options_with("a"), "p", "m");
  ring.start_call("b", options_with("b"), "p", "m");
  ring.start_call("c", options_with("c"), "p", "m");
  auto snap = ring.snapshot();
  ASSERT_EQ(snap.records.size(), 1u);
  EXPECT_EQ(snap.records[0].call_id, "a");
  EXPECT_FALSE(snap.records[0].complete);
  EXPECT_EQ(snap.records[0].outcome.status, OutcomeStatus::Incomplete);
  EXPECT_EQ(snap.evicted, 1u);
  EXPECT_EQ(snap.in_progress, 2u);
}

// The events of a call whose parts a ring may build late: options with a credential, the model's
// shared identity and a success outcome made by a builder that counts its runs.
void late_built_call(Recorder& r, const std::string& id,
                     const std::shared_ptr<const ProviderRecord>& provider,
                     std::atomic<int>& outcome_builds, bool close) {
  CallOptions options = options_with("hello");
  options.headers = HeaderMap{{"Authorization", "Bearer sk-secret"}, {"x-trace", "1"}};
  options.max_retries = 3;
  r.start_call(id, options, "p", "m");
  r.set_recorded_provider(id, provider);
  if (close) r.close_transport(id);
  r.set_outcome_built_later(id, OutcomeStatus::Success, [&outcome_builds] {
    ++outcome_builds;
    return OutcomeRecord{OutcomeStatus::Success, "stop", std::nullopt,
                         json::parse(R"({"inputTokens":{"total":5}})").value()};
  });
}

// The ring builds a record's input, identity and outcome only when a snapshot reads it (most
// records are pushed out unread), yet the outcome's status finishes the record at once: what a
// reader gets is what applying the events at once gives, for finished and forced-out records
// alike, and again on a second read.
TEST(RingRecorder, PartsBuiltWhenReadAreThePartsBuiltAtOnce) {
  const auto provider = std::make_shared<const ProviderRecord>(redacted_provider_record(
      ProviderRecord{"p", "m", "https://h/v1?key=k", "explicit",
                     json::parse(R"({"api_key":"x","n":1})").value(), std::nullopt}));
  std::atomic<int> builds{0};
  AtOnceRecorder at_once;
  late_built_call(at_once, "x", provider, builds, true);
  Recording expected = at_once.record;
  ASSERT_NE(json::write(expected.input.options).find("[REDACTED]"), std::string::npos);
  ASSERT_TRUE(expected.outcome.usage.has_value());

  builds = 0;
  RingRecorder ring(2);  // room for four calls in progress
  late_built_call(ring, "dropped", provider, builds, true);
  late_built_call(ring, "done", provider, builds, true);
  for (const char* id : {"a", "b", "c", "d", "e"})
    late_built_call(ring, id, provider, builds, false);  // "e" forces "a" out, over "dropped"
  ring.flush();
  EXPECT_EQ(builds.load(), 0) << "no outcome is built before it is read";
  for (int read = 0; read < 2; ++read) {
    const auto snap = ring.snapshot();
    ASSERT_EQ(ids_of(snap.records), (std::vector<std::string>{"done", "a"}));
    EXPECT_EQ(snap.in_progress, 4u);
    for (const Recording& record : snap.records) {
      SCOPED_TRACE(record.call_id);
      EXPECT_EQ(record.input, expected.input);
      EXPECT_EQ(record.provider, expected.provider);
      EXPECT_EQ(record.outcome, expected.outcome);
    }
    EXPECT_TRUE(snap.records[0].complete);
    EXPECT_FALSE(snap.records[1].complete);
    EXPECT_EQ(builds.load(), 2) << "each outcome read is built once, the dropped one never";
  }
}

// A call's input judges only what the options' own top-level names hold, not the names: none of
// them may be a credential's name, and the input must be the options' value redacted whole.
TEST(CallInput, TheOptionsOwnNamesAreNoCredentialsNamesAndWhatTheyHoldIsRedacted) {
  CallOptions options = options_with("hi");
  options.session_id = "s";  // the one name left out when absent
  options.headers = HeaderMap{{"Authorization", "Bearer sk"}, {"x-trace", "1"}};
  options.body_overrides = json::parse(R"({"client_secret":"s","n":[{"api_key":"k"}]})").value();
  const json::Value whole = call_options_to_value(options);
  for (const json::Member& member : whole.as_object())
    EXPECT_FALSE(is_sensitive_json_key(member.key)) << member.key;
  const std::string redacted = json::write(redact_json_value(whole));
  ASSERT_NE(redacted.find("[REDACTED]"), std::string::npos);
  EXPECT_EQ(json::write(input_record_from_options(options).options), redacted);
}

TEST(RingRecorder, FinishesARecordOnlyWhenEveryConditionHolds) {
  RingRecorder ring(8);
  HttpExchange head;
  head.finalized = false;
  ring.start_call("s", options_with("s"), "p", "m");
  ring.close_transport("s");
  ring.exchange("s", head);
  ring.set_outcome("s", kSuccess);
  ring.flush();
  EXPECT_TRUE(ring.snapshot().records.empty()) << "the streamed exchange is still open";
  ring.response_data("s", 7, ResponseRecord{}, std::nullopt);  // no such attempt: nothing
  EXPECT_TRUE(ring.snapshot().records.empty());
  ring.response_data("s", 0, ResponseRecord{200, {}, "body", 1, std::nullopt}, "abandoned");
  auto records = ring.snapshot().records;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].exchanges[0].finalized);
  EXPECT_EQ(records[0].exchanges[0].error, "abandoned");

  // A session tag after the other conditions finishes nothing until a flush.
  ring.start_call("t", options_with("t"), "p", "m");
  ring.set_outcome("t", kSuccess);
  ring.close_transport("t");
  EXPECT_EQ(ring.snapshot().records.size(), 2u);
  ring.start_call("u", options_with("u"), "p", "m");
  ring.close_transport("u");
  ring.set_outcome("u", kSuccess);
  EXPECT_EQ(ring.snapshot().records.size(), 3u);

  // Events of a call never started never finish it, a flush neither; a late close opens nothing.
  ring.set_outcome("ghost", kSuccess);
  ring.close_transport("ghost");
  ring.close_transport("t");
  ring.flush();
  auto snap = ring.snapshot();
  EXPECT_EQ(snap.records.size(), 3u);
  EXPECT_EQ(snap.in_progress, 1u);
}

// An answer read as an error is recorded as the error shows it, whichever comes first, the report
// or the streamed body, and also when a try under the same attempt number already finalized the
// exchange; another attempt's answer, and an answer that is no error, stay as they came.
TEST(RingRecorder, AnAnswerReadAsAnErrorIsRecordedMasked) {
  const std::string sent = "data: {\"error\":\"no https://u:S3@h/r?token=S4\"}\n\n";
  const std::string shown = "data: {\"error\":\"no https://***@h/r?token=[REDACTED]\"}\n\n";
  const auto answer = [](std::string body) {
    return ResponseRecord{200, {}, std::move(body), 1, std::nullopt};
  };
  const auto exchange = [&](std::uint32_t attempt, std::optional<std::string> body) {
    HttpExchange e;
    e.attempt = attempt;
    e.finalized = body.has_value();
    e.response = ResponseRecord{200, {}, std::move(body), std::nullopt, std::nullopt};
    return e;
  };
  struct Order {
    std::string_view name;
    std::function<void(Recorder&)> report;
    std::vector<std::string> bodies;  // of the exchanges, in order
  };
  const std::vector<Order> orders = {
      {"a whole answer",
       [&](Recorder& r) {
         r.exchange("c", exchange(0, sent));
         r.answer_read_as_error("c", 0);
       },
       {shown}},
      {"a stream's event, before its body ends",
       [&](Recorder& r) {
         r.exchange("c", exchange(0, std::nullopt));
         r.answer_read_as_error("c", 0);
         r.response_data("c", 0, answer(sent), std::nullopt);
       },
       {shown}},
      {"a stream read whole first",
       [&](Recorder& r) {
         r.exchange("c", exchange(0, std::nullopt));
         r.response_data("c", 0, answer(sent), std::nullopt);
         r.answer_read_as_error("c", 0);
       },
       {shown}},
      {"a second try under the same attempt",
       [&](Recorder& r) {
         r.exchange("c", exchange(0, std::nullopt));
         r.response_data("c", 0, answer("first"), "abandoned");
         r.exchange("c", exchange(0, std::nullopt));
         r.answer_read_as_error("c", 0);
         r.response_data("c", 0, answer(sent), "abandoned");
       },
       {shown}},
      {"another attempt, and no error",
       [&](Recorder& r) {
         r.exchange("c", exchange(0, sent));
         r.exchange("c", exchange(1, sent));
         r.answer_read_as_error("c", 1);
         r.answer_read_as_error("c", 7);
       },
       {sent, shown}},
  };
  for (const Order& order : orders) {
    RingRecorder ring(4);
    ring.start_call("c", options_with("c"), "p", "m");
    ring.close_transport("c");
    order.report(ring);
    ring.set_outcome("c", kSuccess);
    const auto records = ring.snapshot().records;
    ASSERT_EQ(records.size(), 1u) << order.name;
    std::vector<std::string> bodies;
    for (const HttpExchange& e : records[0].exchanges) {
      bodies.push_back(e.response->body.value_or(""));
      EXPECT_FALSE(e.error_answer_to_come) << order.name;
    }
    EXPECT_EQ(bodies, order.bodies) << order.name;
  }
}

// The masked body of an answer keeps to the recorded limit: one cut there shows nothing of a URL
// it ends inside, and keeps its mark; one the masks make longer is cut and flagged.
TEST(MaskErrorAnswer, AMaskedBodyKeepsToTheRecordedLimit) {
  const std::string pad(kRecordedBodyLimit - 40, 'x');
  ResponseRecord cut{200, {}, pad + " https://u:S3CRET", 3, std::nullopt};
  cut.body_truncated = true;
  *cut.body += kTruncatedBodyMarker;
  mask_error_answer(cut);
  EXPECT_EQ(*cut.body, pad + " [REDACTED]" + std::string(kTruncatedBodyMarker));

  std::string urls;
  while (urls.size() < kRecordedBodyLimit - 100)
    urls += "https://h/r?k=1&key=S3 ";
  ResponseRecord longer{200, {}, urls, std::nullopt, std::nullopt};
  mask_error_answer(longer);
  EXPECT_LE(longer.body->size(), kRecordedBodyLimit);
  EXPECT_GT(longer.body->size(), kRecordedBodyLimit - 100);
  EXPECT_EQ(longer.body_truncated, true);
  EXPECT_EQ(longer.body->find("S3"), std::string::npos);

  ResponseRecord none{200, {}, std::nullopt, std::nullopt, std::nullopt};
  mask_error_answer(none);
  EXPECT_EQ(none.body, std::nullopt);
}

TEST(RingRecorder, TheProvisionalIdentityGivesWayAndAnEarlyFullOneStays) {
  RingRecorder ring(4);
  const ProviderRecord full{
      "p", "m", "http://base", "env:KEY", json::parse(R"({"api_key":"x"})").value(), std::nullopt};
  ring.set_provider("a", full);
  ring.start_call("a", options_with("a"), "p", "m");
  ring.close_transport("a");
  ring.set_outcome("a", kSuccess);
  auto records = ring.snapshot().records;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].provider.base_url, "http://base");
  EXPECT_EQ(json::write(*records[0].provider.profile), R"({"api_key":"[REDACTED]"})");
}

TEST(RingRecorder, ABaseUrlIsRecordedWithItsCredentialsMasked) {
  RingRecorder ring(4);
  ring.start_call("a", options_with("a"), "p", "m");
  ring.set_provider("a", ProviderRecord{"p", "m", "https://user:pw@host:8/v1?key=k1&api-version=2",
                                        "explicit", std::nullopt, std::nullopt});
  ring.close_transport("a");
  ring.set_outcome("a", kSuccess);
  auto records = ring.snapshot().records;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].provider.base_url, "https://***@host:8/v1?key=[REDACTED]&api-version=2");
}

TEST(RingRecorder, CallsFromManyThreadsAreAllThereForAReaderThatRunsBesideThem) {
  RingRecorder ring(8192);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::size_t last = 0;
    while (!done.load()) {
      const std::size_t now = ring.snapshot().records.size();
      EXPECT_GE(now, last);  // a record, once read, stays
      last = now;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        finished_call(ring, std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  done = true;
  reader.join();
  const auto snap = ring.snapshot();
  ASSERT_EQ(snap.records.size(), 4000u);
  const std::vector<std::string> ids = ids_of(snap.records);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 4000u);
  EXPECT_EQ(snap.in_progress, 0u);
  EXPECT_EQ(snap.dropped + snap.evicted, 0u);
}

// Ids around the length an event holds in place, two of them alike up to past it: each call keeps
// its own record under its whole id, in the ring and in the JSONL file.
std::vector<std::string> ids_around_the_in_place_length() {
  const std::string base = "call-1765971234567890123-";
  return {"", base + std::string(46 - base.size(), '7'), base + std::string(47 - base.size(), '7'),
          base + std::string(200, '7') + "a", base + std::string(200, '7') + "b"};
}

TEST(RingRecorder, KeepsCallsApartByTheirWholeIdsOfAnyLength) {
  const auto ids = ids_around_the_in_place_length();
  RingRecorder ring(ids.size());
  for (const std::string& id : ids)
    finished_call(ring, id);
  auto snap = ring.snapshot();
  EXPECT_EQ(ids_of(snap.records), ids);
  EXPECT_EQ(snap.in_progress, 0u);
  for (const Recording& record : snap.records)
    EXPECT_TRUE(record.complete) << record.call_id;
}

TEST(RingRecorder, AZeroCapacityIsAProgrammingError) {
  EXPECT_THROW(RingRecorder(0), std::invalid_argument);
}

std::filesystem::path fresh_dir(const std::string& name) {
  auto dir =
      std::filesystem::temp_directory_path() / ("qelvo-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  return dir;
}

std::vector<Recording> read_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<Recording> out;
  for (std::string line; std::getline(in, line);) {
    auto r = read_recording(line);
    EXPECT_TRUE(r) << line;
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

TEST(JsonlRecorder, WritesFinishedCallsOnFlushAndTheRestUnfinishedAtShutdown) {
  const auto dir = fresh_dir("jsonl");
  {
    auto recorder = start_jsonl_recorder(dir / "nested");
    ASSERT_TRUE(recorder) << recorder.error().message;
    finished_call(**recorder, "done");
    (*recorder)->start_call("open", options_with("open"), "p", "m");
    (*recorder)->set_outcome("ghost", kSuccess);
    ASSERT_TRUE((*recorder)->try_flush());
    auto lines = read_lines(dir / "nested" / "recordings.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].call_id, "done");
    EXPECT_TRUE(lines[0].complete);
  }
  auto lines = read_lines(dir / "nested" / "recordings.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_FALSE(lines[i].complete);
    EXPECT_EQ(lines[i].outcome.status,
              lines[i].call_id == "ghost" ? OutcomeStatus::Success : OutcomeStatus::Incomplete);
  }
  // A second recorder appends to the same file.
  {
    auto again = start_jsonl_recorder(dir / "nested");
    ASSERT_TRUE(again);
    finished_call(**again, "later");
  }
  EXPECT_EQ(read_lines(dir / "nested" / "recordings.jsonl").size(), 4u);
  std::filesystem::remove_all(dir);
}

TEST(JsonlRecorder, KeepsCallsApartByTheirWholeIdsOfAnyLength) {
  const auto dir = fresh_dir("ids");
  const auto ids = ids_around_the_in_place_length();
  {
    auto recorder = start_jsonl_recorder(dir);
    ASSERT_TRUE(recorder) << recorder.error().message;
    for (const std::string& id : ids)
      finished_call(**recorder, id);
    ASSERT_TRUE((*recorder)->try_flush());
  }
  const auto lines = read_lines(dir / "recordings.jsonl");
  EXPECT_EQ(ids_of(lines), ids);
  for (const Recording& record : lines)
    EXPECT_TRUE(record.complete) << record.call_id;
  std::filesystem::remove_all(dir);
}

TEST(JsonlRecorder, AFailedWriteIsReportedOnceAndByEveryLaterFlush) {
  const auto dir = fresh_dir("full");
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink("/dev/full", dir / "recordings.jsonl");
  std::vector<std::string> reports;
  JsonlRecorderSettings settings;
  settings.report = [&](std::string_view what) { reports.emplace_back(what); };
  auto recorder = start_jsonl_recorder(dir, settings);
  ASSERT_TRUE(recorder);
  finished_call(**recorder, "a");
  auto first = (*recorder)->try_flush();
  finished_call(**recorder, "b");
  auto second = (*recorder)->try_flush();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(first.error().kind, RecorderError::Kind::WriteFailed);
  EXPECT_EQ(second.error().message, first.error().message);
  EXPECT_NE(first.error().message.find("No space left"), std::string::npos);
  recorder->reset();
  EXPECT_EQ(reports.size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST(JsonlRecorder, ADirectoryThatCannotBeMadeFailsTheStart) {
  const auto dir = fresh_dir("blocked");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  auto recorder = start_jsonl_recorder(dir / "file" / "sub");
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error().kind, RecorderError::Kind::CreateDir);
  EXPECT_NE(recorder.error().message.find("file"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(JsonlRecorder, AFullQueueMakesCallsWaitForTheWriterInsteadOfLosingThem) {
  const auto dir = fresh_dir("queue");
  JsonlRecorderSettings settings;
  settings.queue_capacity = 8;
  settings.full_queue_wait = std::chrono::seconds(30);  // a loaded machine must not lose calls
  auto recorder = start_jsonl_recorder(dir, settings);
  ASSERT_TRUE(recorder);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i)
        finished_call(**recorder, std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  ASSERT_TRUE((*recorder)->try_flush());
  EXPECT_EQ((*recorder)->dropped(), 0u);
  const auto lines = read_lines(dir / "recordings.jsonl");
  EXPECT_EQ(lines.size(), 4000u);
  for (const Recording& r : lines)
    EXPECT_TRUE(r.complete) << r.call_id;
  recorder->reset();
  std::filesystem::remove_all(dir);
}

TEST(JsonlRecorder, WhatAStuckWriterCannotTakeIsDroppedCountedAndReportedOnce) {
  const auto dir = fresh_dir("stuck");
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink("/dev/full", dir / "recordings.jsonl");
  // The writer reports its failed write from its own thread: holding it there stalls it.
  std::promise<void> stalled;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> reports;
  JsonlRecorderSettings settings;
  settings.queue_capacity = 4;
  settings.full_queue_wait = std::chrono::milliseconds(20);
  settings.report = [&](std::string_view what) {
    {
      std::lock_guard lock(mutex);
      reports.emplace_back(what);
    }
    if (what.starts_with("write")) {
      stalled.set_value();
      released.wait();
    }
  };
  auto recorder = start_jsonl_recorder(dir, settings);
  ASSERT_TRUE(recorder);
  finished_call(**recorder, "a");
  stalled.get_future().wait();
  for (int i = 0; i < 10; ++i)
    (*recorder)->close_transport("x" + std::to_string(i));
  EXPECT_EQ((*recorder)->dropped(), 6u);
  release.set_value();
  (*recorder)->flush();
  recorder->reset();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1].starts_with("recording events dropped: ")) << reports[1];
  std::filesystem::remove_all(dir);
}

// Reads the FIFO until every writer has closed it, for ten seconds at most: true at its end.
bool read_to_end(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
  return false;
}

// Waits, for ten seconds at most, until a recording writer of this process waits in a write to
// a pipe.
bool a_writer_waits_in_a_pipe_write() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
  };
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      if (read(task.path() / "comm") == "qelvo-recording" &&
          read(task.path() / "wchan").ends_with("pipe_write"))
        return true;
    }
    std::this_thread::yield();
  }
  return false;
}

TEST(JsonlRecorder, AWriterStuckInAWriteHoldsFlushAndCloseForTheirBoundAtMost) {
  using std::chrono::milliseconds;
  const auto dir = fresh_dir("stuck-write");
  // How the wait ends: at the bound, or at once when the waiter gives up at its first look.
  for (const bool give_up : {false, true}) {
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "recordings.jsonl").c_str(), 0600), 0);
    // Opened for reading and never read: the writer's write blocks once the pipe is full.
    const int reader = ::open((dir / "recordings.jsonl").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    std::mutex mutex;
    std::vector<std::string> reports;
    JsonlRecorderSettings settings;
    settings.flush_bound = milliseconds(300);
    settings.report = [&](std::string_view what) {
      std::lock_guard lock(mutex);
      reports.emplace_back(what);
    };
    auto recorder = start_jsonl_recorder(dir, settings);
    ASSERT_TRUE(recorder) << recorder.error().message;
    for (int i = 0; i < 40; ++i)
      finished_call(**recorder, std::string(1000, 'a') + std::to_string(i));
    ASSERT_TRUE(a_writer_waits_in_a_pipe_write());
    int polls = 0;
    const auto give_up_at_once = [&] { return ++polls, false; };
    const PollHook poll = give_up ? PollHook(give_up_at_once) : PollHook();
    auto start = std::chrono::steady_clock::now();
    auto flushed = (*recorder)->try_flush(poll);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().kind,
              give_up ? RecorderError::Kind::WaitStopped : RecorderError::Kind::FlushTimeout);
    for (int i = 0; i < 5; ++i)
      finished_call(**recorder, "late" + std::to_string(i));
    EXPECT_FALSE((*recorder)->close(poll));
    EXPECT_GE((*recorder)->dropped(), 20u);  // the late calls' events
    recorder->reset();                       // at once: the writer was given up already
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(polls, give_up ? 2 : 0);
    {
      std::lock_guard lock(mutex);
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_TRUE(reports[0].starts_with("recording events dropped: ")) << reports[0];
      EXPECT_NE(reports[0].find(give_up ? "was given up" : "did not finish within 300 ms"),
                std::string::npos)
          << reports[0];
    }
    // Read at last, the writer finishes on its own and lets the file go.
    EXPECT_TRUE(read_to_end(reader));
    ::close(reader);
    std::filesystem::remove_all(dir);
  }
}

TEST(JsonlRecorder, NewLinesStartOnALineOfTheirOwnAfterATornOne) {
  const auto dir = fresh_dir("torn");
  using namespace std::string_view_literals;
  for (std::string_view before : {""sv, "{\"whole\":1}\n"sv, "{\"schema\":1,\"call_id\":\"to"sv}) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "recordings.jsonl") << before;
    {
      auto recorder = start_jsonl_recorder(dir);
      ASSERT_TRUE(recorder);
      finished_call(**recorder, "next");
    }
    std::ifstream in(dir / "recordings.jsonl");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(text.starts_with(before)) << text;
    std::string rest = text.substr(before.size());
    if (!before.empty() && !before.ends_with('\n')) {
      ASSERT_TRUE(rest.starts_with('\n')) << text;
      rest.erase(0, 1);
    }
    ASSERT_TRUE(rest.ends_with('\n'));
    rest.pop_back();
    auto line = read_recording(rest);
    ASSERT_TRUE(line) << rest;
    EXPECT_EQ(line->call_id, "next");
  }
  std::filesystem::remove_all(dir);
}

TEST(JsonlRecorder, APathWithANulByteIsRefusedBeforeAnyDirectoryIsMade) {
  const auto dir = fresh_dir("nul");
  auto recorder = start_jsonl_recorder(std::filesystem::path(dir.native() + std::string("\0x", 2)));
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error().kind, RecorderError::Kind::InvalidPath);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// ---------------------------------------------------------------- a process forked while recording
// The child's calls never wait for a lock that a thread of the parent held at the fork, and a
// file recorder's child writes its own lines.

using qelvo::testing::kForkSafeAllocator;

// Forks `forks` times while eight threads report to `recorder` without a pause (mostly events of
// no call, which make no line, and a whole call now and then) and read the process-wide slot;
// each child reports a call of its own, installs and removes a recorder, then runs `check` and
// ends with its answer. A child still there after ten seconds is killed by its alarm. Returns
// the children that did not end well.
int forks_gone_wrong(const std::shared_ptr<Recorder>& recorder, int forks,
                     const std::function<bool(Recorder&, const std::string&)>& check) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 8; ++t) {
    busy.emplace_back([&, t] {
      for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        if (i % 256 == 0)
          finished_call(*recorder, "parent-" + std::to_string(t) + "-" + std::to_string(i));
        else
          recorder->close_transport("no call");
        (void)current_recorder();
      }
    });
  }
  int wrong = 0;
  for (int n = 0; n < forks; ++n) {
    const std::string id = "child-" + std::to_string(n);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(10);
      finished_call(*recorder, id);
      set_global_recorder(std::make_shared<RingRecorder>(1));
      set_global_recorder(nullptr);
      ::_exit(check(*recorder, id) ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      ++wrong;
  }
  stop = true;
  for (std::thread& thread : busy)
    thread.join();
  return wrong;
}

TEST(RecorderFork, ARingChildKeepsItsOwnCalls) {
  if (!kForkSafeAllocator) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  auto ring = std::make_shared<RingRecorder>(64);
  const int wrong = forks_gone_wrong(ring, 40, [](Recorder& r, const std::string& id) {
    const auto records = static_cast<RingRecorder&>(r).snapshot().records;
    return std::ranges::any_of(records, [&](const Recording& rec) { return rec.call_id == id; });
  });
  EXPECT_EQ(wrong, 0);
}

TEST(RecorderFork, AFileChildWritesItsOwnCallsWithAWriterOfItsOwn) {
  if (!kForkSafeAllocator) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  const auto dir = fresh_dir("fork");
  JsonlRecorderSettings settings;
  settings.flush_bound = std::chrono::seconds(5);
  auto started = start_jsonl_recorder(dir, settings);
  ASSERT_TRUE(started) << started.error().message;
  std::shared_ptr<JsonlRecorder> recorder = std::move(*started);
  constexpr int kForks = 40;
  const int wrong = forks_gone_wrong(recorder, kForks, [](Recorder& r, const std::string&) {
    return static_cast<bool>(r.try_flush());
  });
  EXPECT_EQ(wrong, 0);
  recorder.reset();
  int children = 0;
  std::ifstream in(dir / kRecordingsFileName);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"call_id\":\"child-") != std::string::npos) ++children;
  }
  EXPECT_EQ(children, kForks);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelvo::core
