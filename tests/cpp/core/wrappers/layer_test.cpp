/*
 * Drives the cache probe layer over a scripted model and reads back what it stored. A call passes
 * through the layer to the inner model, and its result or stream goes back to the caller while the
 * layer adds a record with fingerprint, usage, timing, error and, when an auditor is installed, a
 * verdict. Generate calls are recorded by the time they return, streams when they end or are
 * dropped. Records depend on earlier calls in the same store, so the order of calls within a test
 * matters.
 */
#include "core/wrappers/trace/layer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "core/runtime/timer.hpp"
#include "scripted_model.hpp"

namespace qelvo::core::testing {
namespace {

// Wires a scripted model, a store and the layer between them. Tests count records from zero, so
// each instance needs a store that starts empty.
struct Traced {
  std::shared_ptr<ScriptedModel> inner = std::make_shared<ScriptedModel>("inner");
  std::shared_ptr<TraceStore> store = default_trace_store();
  std::shared_ptr<CacheProbeLayer> layer;

  // Without an argument no auditor is installed and the records carry no verdict; with one, the
  // flag selects strict or shared mode.
  explicit Traced(std::optional<bool> strict = std::nullopt) {
    inner->provider_id = "openai";
    inner->model = "gpt-4.1";
    layer = std::make_shared<CacheProbeLayer>(inner, store);
    if (strict) layer->install_rules_auditor(*strict);
  }
  // Copies the records out inside the visit, so that tests can keep them while further calls
  // change the store.
  std::vector<TraceRecord> records() const {
    std::vector<TraceRecord> out;
    store->visit(
        [&](const auto& records, const auto&) { out.assign(records.begin(), records.end()); });
    return out;
  }
  std::string exported() const {
    std::string out;
    store->export_jsonl(out);
    return out;
  }
};

// A body of about `bytes` bytes once written as JSON.
json::Value body_of(std::size_t bytes, std::string_view volatile_member = "") {
  // The members around the text add 33 bytes, so body_of(10000) comes to 10033 bytes and spans
  // three blocks of 4096. The optional request_id is a member that the canonical form drops.
  json::Object o;
  o.set("model", json::Value("gpt-4.1"));
  o.set("messages", json::Value(std::string(bytes, 'x')));
  if (!volatile_member.empty()) o.set("request_id", json::Value(std::string(volatile_member)));
  return json::Value(std::move(o));
}

LanguageModelGenerateResult answered(json::Value body, std::optional<std::uint32_t> input_total,
                                     std::uint32_t cache_read = 0) {
  LanguageModelGenerateResult r = text_result("ok");
  r.request_body = std::move(body);
  r.response.id = "resp-1";
  r.usage.input_tokens.total = input_total;
  r.usage.input_tokens.cache_read = cache_read;
  return r;
}

TEST(TraceLayer, ForwardsUnchangedAndRecordsEveryGenerateCall) {
  Traced t;
  t.inner->generate = answered(body_of(10000, "id-1"), 1000);
  const CallOptions options = prompt_options("hi");
  auto first = run(t.layer->do_generate(options));
  ASSERT_TRUE(first);
  EXPECT_EQ(generate_result_to_json(*first), generate_result_to_json(*t.inner->generate));
  EXPECT_EQ(t.layer->provider(), "openai");
  EXPECT_EQ(t.layer->provider_record(), t.inner->provider_record());

  t.inner->generate = answered(body_of(10000, "id-2"), 1000);  // differs only in request_id
  ASSERT_TRUE(run(t.layer->do_generate(options)));
  auto records = t.records();
  ASSERT_EQ(records.size(), 2u);
  // The first call has no earlier body to compare with, so it has no bound. There is no verdict
  // without an auditor, and no time to first token for a call that does not stream.
  EXPECT_FALSE(records[0].lcp_token_upper);
  EXPECT_FALSE(records[0].verdict);
  EXPECT_FALSE(records[0].ttft_ms);
  EXPECT_EQ(records[0].request_id, "resp-1");
  EXPECT_EQ(records[0].fingerprint.block_hashes, records[1].fingerprint.block_hashes);
  EXPECT_EQ(records[0].fingerprint.block_size, 4096u);
  // Every block shared: the bound exceeds the body, so it is the body's bytes / 4 or the total.
  const std::uint64_t len = records[1].fingerprint.len_bytes;
  // The body is over 10000 bytes, so a quarter of it is above 2500 and the reported total of 1000
  // is the smaller value.
  EXPECT_EQ(records[1].lcp_token_upper, std::min<std::uint64_t>(len / 4, 1000));
  EXPECT_EQ(records[0].scope, records[1].scope);
  // The options name no call id, so the layer makes one from the process id. Searching backwards
  // from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(records[0].call_id.rfind("trace-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_NE(records[0].call_id, records[1].call_id);

  t.inner->generate = answered(body_of(10000), std::nullopt);
  ASSERT_TRUE(run(t.layer->do_generate(options)));
  EXPECT_EQ(t.records().back().lcp_token_upper, 0u);  // bounded, but no total reported
}

TEST(TraceLayer, FailedAndBodylessCalls) {
  Traced t;
  // A failed call is recorded too, under the session and call ids of its options, while the caller
  // gets the inner error unchanged.
  t.inner->generate = std::unexpected(failure("refused"));
  CallOptions options = prompt_options("hi");
  options.session_id = "s1";
  options.call_id = "call-7";
  auto failed = run(t.layer->do_generate(options));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "refused");

  t.inner->generate = text_result("no body");
  ASSERT_TRUE(run(t.layer->do_generate(prompt_options("hi"))));
  const std::string lines = t.exported();
  const std::string first = lines.substr(0, lines.find('\n'));
  // The exported line is matched as text, so these checks also fix the order of the members and
  // the writing of absent values as null rather than leaving them out.
  EXPECT_NE(first.find(R"("request_id":null,"session_id":"s1","call_id":"call-7")"),
            std::string::npos);
  EXPECT_NE(
      first.find(
          R"("fingerprint":{"body_hash":"","len_bytes":0,"block_size":0,"block_hashes":[],"token_estimate":0})"),
      std::string::npos);
  EXPECT_NE(first.find(R"("usage":{"input_total":null,"input_no_cache":null,"cache_read":null,)"),
            std::string::npos);
  EXPECT_NE(first.find(R"("error":"refused"})"), std::string::npos);
  // A call that succeeds without exposing a body gets the same empty fingerprint as a failed one,
  // with block size 0 instead of 4096, and no bound since there is nothing to compare.
  const auto records = t.records();
  EXPECT_EQ(records[1].fingerprint.block_size, 0u);
  EXPECT_FALSE(records[1].lcp_token_upper);
  EXPECT_FALSE(records[1].error);
}

TEST(TraceLayer, ResponseHeadersAreKeptWithCredentialsRedacted) {
  Traced t(false);
  LanguageModelGenerateResult r = answered(body_of(100), 2000);
  r.response_headers = HeaderMap{{"cf-cache-status", "hit"},
                                 {"Authorization", "Bearer sk-1"},
                                 {"x-api-key", "k"},
                                 {"x-request-id", "r"}};
  t.inner->generate = r;
  auto result = run(t.layer->do_generate(prompt_options("hi")));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->response_headers->at("Authorization"), "Bearer sk-1");  // caller sees it all
  // Redaction works on the stored copy. Header names stay, so a reader can still see that a
  // credential was sent back, and the cache headers keep their values for the auditor.
  const TraceRecord record = t.records().at(0);
  EXPECT_EQ(*record.response_cache_headers, (HeaderMap{{"cf-cache-status", "hit"},
                                                       {"Authorization", "[REDACTED]"},
                                                       {"x-api-key", "[REDACTED]"},
                                                       {"x-request-id", "r"}}));
  // The cf-cache-status hit reached the auditor from the response headers and became its
  // cache-status rule.
  EXPECT_EQ(record.verdict->violated, std::vector<std::string>{"R-4.1"});
  EXPECT_EQ(t.exported().find("sk-1"), std::string::npos);

  // The same answer with x-cache: HIT is Trusted, so that header does not set off the rule.
  Traced x(false);
  r.response_headers = HeaderMap{{"x-cache", "HIT"}};
  x.inner->generate = r;
  ASSERT_TRUE(run(x.layer->do_generate(prompt_options("hi"))));
  EXPECT_EQ(x.records().at(0).verdict->kind, Verdict::Trusted);
}

TEST(TraceLayer, SessionTallyFeedsTheAuditorAndFailuresResetIt) {
  Traced t(false);
  // Makes one call and returns the notes of its verdict. A failed call has a verdict as well, so
  // reading the notes is valid in both cases.
  auto call = [&](bool ok) {
    t.inner->generate = ok ? Result<LanguageModelGenerateResult>(answered(body_of(9000), 4000))
                           : Result<LanguageModelGenerateResult>(std::unexpected(failure("x")));
    (void)run(t.layer->do_generate(prompt_options("hi")));
    return t.records().back().verdict->notes;
  };
  const std::string r22 =
      "stable prefix with zero claimed hits; route affinity unknown \u2014 likely cluster routing "
      "artifact, not a broken prefix (R-2.2 suppressed)";
  auto has = [&](const std::vector<std::string>& notes) {
    return std::find(notes.begin(), notes.end(), r22) != notes.end();
  };
  EXPECT_FALSE(has(call(true)));
  EXPECT_FALSE(has(call(true)));
  EXPECT_TRUE(has(call(true)));  // third call of the key, stable prefix, nothing claimed
  // The failure clears the remembered length but not the count of calls: the next success has
  // nothing to be stable against, and the one after it gets the note at once, without needing
  // three successes again.
  call(false);
  EXPECT_FALSE(has(call(true)));  // the failure left a length of 0 behind
  EXPECT_TRUE(has(call(true)));
  EXPECT_EQ(t.records().at(0).verdict->kind, Verdict::Trusted);
}

TEST(TraceLayer, CallsFromManyThreadsAreEachRecordedOnceAndVisibleToTheNextRead) {
  Traced t(false);
  t.inner->generate = answered(body_of(9000), 4000);
  constexpr int kThreads = 8;
  constexpr int kEach = 60;
  std::vector<std::thread> threads;
  // Misses are counted in an atomic and checked after the join, so the worker threads themselves
  // make no test assertions.
  std::atomic<int> unseen{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        CallOptions options = prompt_options("hi");
        options.call_id = "c" + std::to_string(i) + "-" + std::to_string(n);
        (void)run(t.layer->do_generate(options));
        // Reads straight after the thread's own call returned: its record has to be visible by
        // then, whatever the other threads are doing.
        const auto records = t.records();
        if (std::none_of(records.begin(), records.end(),
                         [&](const TraceRecord& r) { return r.call_id == *options.call_id; }))
          ++unseen;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(unseen.load(), 0);
  const auto records = t.records();
  // 8 * 60 = 480 calls. The count rules out lost records, and the set of ids below rules out a
  // record stored twice in place of another.
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> ids;
  for (const TraceRecord& r : records) {
    ids.insert(r.call_id);
    EXPECT_EQ(r.fingerprint.len_bytes, records[0].fingerprint.len_bytes);
  }
  EXPECT_EQ(ids.size(), records.size());
  // Every call after the first found the same body before it.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const TraceRecord& r) { return !r.lcp_token_upper; }),
            1);
}

// Yields its parts with a pause before the first text delta.
class SlowStream final : public PartStream {
 public:
  explicit SlowStream(std::vector<StreamItem> items) : items_(std::move(items)) {}
  Task<std::optional<StreamItem>> next() override {
    if (at_ == items_.size()) co_return std::nullopt;
    // The item is dereferenced to see which part it is, so the list must hold parts and not
    // errors. The flag keeps later deltas from pausing again.
    if (std::holds_alternative<StreamPart::TextDelta>(*items_[at_]) && !paused_) {
      paused_ = true;
      co_await sleep_for(std::chrono::milliseconds(300));
    }
    co_return items_[at_++];
  }

 private:
  std::vector<StreamItem> items_;
  std::size_t at_ = 0;
  bool paused_ = false;
};

Usage input(std::uint32_t total) {
  Usage u;
  u.input_tokens.total = total;
  return u;
}

TEST(TraceLayer, StreamRecordsTimeToFirstTokenAndTheLastFinish) {
  Traced t;
  t.inner->stream_request_body = body_of(100);
  // The start and metadata parts come before the pause. If either counted as the first token, the
  // time would be close to 0 instead of about 300 ms.
  t.inner->make_stream = [] {
    return std::make_unique<SlowStream>(std::vector<StreamItem>{
        StreamPart::StreamStart{},
        StreamPart::ResponseMetadata{},
        StreamPart::TextDelta{"t", "a", {}},
        StreamPart::Finish{FinishReason{}, input(1), {}},
        StreamPart::Finish{FinishReason{}, input(2), {}},
    });
  };
  auto started = run(t.layer->do_stream(prompt_options("hi")));
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->request_body);
  EXPECT_TRUE(t.records().empty());  // recorded at the end of the stream
  EXPECT_EQ(drain(std::move(started->stream)).size(), 5u);
  const auto records = t.records();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].ttft_ms);
  // The lower limit leaves 10 ms below the 300 ms pause, and the upper one leaves room for a busy
  // machine.
  EXPECT_GE(*records[0].ttft_ms, 290u);
  EXPECT_LT(*records[0].ttft_ms, 600u);
  // Two finish parts arrive, with totals 1 and 2, and the later one replaces the earlier.
  EXPECT_EQ(records[0].usage.input_total, 2u);
  EXPECT_FALSE(records[0].request_id);
}

TEST(TraceLayer, StreamErrorsAndDrops) {
  Traced t(false);
  // Errors come in two forms, a failed item and an Error part. The first one seen is kept,
  // whichever form follows.
  t.inner->items = {
      StreamPart::ToolInputDelta{"c", "{", {}},
      std::unexpected(failure("first")),
      StreamPart::Error{failure("second")},
  };
  auto started = run(t.layer->do_stream(prompt_options("hi")));
  ASSERT_TRUE(started);
  drain(std::move(started->stream));
  TraceRecord errored = t.records().back();
  EXPECT_EQ(errored.error, "first");
  EXPECT_FALSE(errored.ttft_ms);  // tool-input deltas are not a first token
  // No finish part arrived, so there is no input total and the audit stops at that rule.
  EXPECT_EQ(errored.verdict->violated, std::vector<std::string>{"R-5.1"});

  t.inner->items = {StreamPart::Finish{FinishReason{}, input(9), {}},
                    StreamPart::TextDelta{"t", "late", {}}};
  started = run(t.layer->do_stream(prompt_options("hi")));
  ASSERT_TRUE(started);
  auto item = run(started->stream->next());
  ASSERT_TRUE(item);
  // Destroying the stream is what writes the record here. The usage from the finish part already
  // read is kept beside the drop error.
  started->stream.reset();  // dropped half way
  TraceRecord dropped = t.records().back();
  EXPECT_EQ(dropped.error, "stream dropped before completion");
  EXPECT_EQ(dropped.usage.input_total, 9u);
  EXPECT_EQ(t.records().size(), 2u);

  // A stream that does not start leaves no stream object to write a record later, so do_stream has
  // to record the failure itself.
  t.inner->stream_error = failure("no start");
  EXPECT_FALSE(run(t.layer->do_stream(prompt_options("hi"))));
  EXPECT_EQ(t.records().back().error, "no start");
}

TEST(TraceLayer, AFailureAfterTheConsumerLetGoIsTheDrop) {
  // Letting go of a stream fires the call's abort signal, and the transfer ends at once with an
  // error of its own, or the stream never starts.
  const CoreError aborted = CoreError::invalid_response_data("stream error: request aborted");
  Traced t(false);
  CallOptions options = prompt_options("hi");
  options.abort_signal = AbortSignal();
  // Both forms of error are tried, as either can be what the transfer ends with after an abort.
  for (const StreamItem& end :
       {StreamItem(std::unexpected(aborted)), StreamItem(StreamPart::Error{aborted})}) {
    t.inner->items = {StreamPart::TextDelta{"t", "a", {}}, end};
    auto started = run(t.layer->do_stream(options));
    ASSERT_TRUE(started);
    ASSERT_TRUE(run(started->stream->next()));
    // The abort comes after one part was read and before the error is reached, so the error counts
    // as a result of the abort and the record names the drop instead.
    options.abort_signal->abort();
    drain(std::move(started->stream));
    EXPECT_EQ(t.records().back().error, "stream dropped before completion");
    // A fired signal stays fired, so the next round needs a new one.
    options.abort_signal = AbortSignal();
  }
  // Here the signal has fired before the call, and the refusal to start is also recorded as a
  // drop.
  options.abort_signal->abort();
  t.inner->stream_error = CoreError::aborted();
  EXPECT_FALSE(run(t.layer->do_stream(options)));
  EXPECT_EQ(t.records().back().error, "stream dropped before completion");
  EXPECT_EQ(t.records().size(), 3u);
}

}  // namespace
}  // namespace qelvo::core::testing
