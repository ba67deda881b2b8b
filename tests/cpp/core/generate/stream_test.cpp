/*
 * Checks streamed generation layer by layer: the wrapper that puts warnings first,
 * RecordingStream, the set-up in run_stream_text, the StreamAggregator, and consume_stream, which
 * goes from model to aggregated result. Items come from make_part_stream or a FakeModel and are
 * pulled with drain, which returns them for comparison. What the recorder was told is read back as
 * an ordered list of event names plus the outcomes. The order of destruction matters in these
 * tests, since dropping a stream early is itself an event to be recorded.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/generate/aggregate.hpp"
#include "core/generate/fake_model.hpp"
#include "core/generate/generate.hpp"
#include "core/generate/leading_warnings.hpp"
#include "core/generate/recording_stream.hpp"
#include "core/generate/text_call.hpp"
#include "core/json/parse.hpp"

namespace qelvo::core {
namespace {

using testing::api_error;
using testing::FakeModel;
using testing::finish;
using testing::InstalledRecorder;
using testing::reasoning_delta;
using testing::run;
using testing::text_delta;

// The result is dereferenced without a check, so the text must be valid JSON.
json::Value parse(std::string_view text) {
  return *json::parse(text);
}

// Takes up to `limit` items (all when negative), then drops the stream.
std::vector<StreamItem> drain(PartStream& stream, int limit = -1) {
  // The stream stays the caller's: stopping at the limit leaves it alive, and it counts as dropped
  // only when the caller destroys it.
  std::vector<StreamItem> out;
  // The limit is tested before next() is called, so with a limit of 1 the stream is asked once and
  // its end is not seen. The cancellation rows depend on that.
  while (limit < 0 || static_cast<int>(out.size()) < limit) {
    std::optional<StreamItem> item = run(stream.next());
    // This tests the optional, not the item inside it: an error item is collected like a part, and
    // only an empty optional ends the loop.
    if (!item) break;
    out.push_back(std::move(*item));
  }
  return out;
}

// A stream whose release is observed, to check what the recorder held at that moment.
class ObservedStream final : public PartStream {
 public:
  ObservedStream(std::vector<StreamItem> items, std::function<void()> on_release)
      : inner_(make_part_stream(std::move(items))), on_release_(std::move(on_release)) {}
  // The body of a destructor runs before the members are destroyed, so the callback sees the
  // moment at which the release begins, with inner_ still alive. Whatever the callback refers to
  // must outlive this object.
  ~ObservedStream() override { on_release_(); }
  Task<std::optional<StreamItem>> next() override { return inner_->next(); }

 private:
  PartStreamPtr inner_;
  std::function<void()> on_release_;
};

// The kinds of the items, and the warnings' features of the StreamStart parts among them.
std::string shape(const std::vector<StreamItem>& items) {
  std::string out;
  for (const StreamItem& item : items) {
    if (!out.empty()) out += " ";
    // Here the test is on the item itself: false means it holds an error instead of a part.
    if (!item) {
      out += "error";
      continue;
    }
    if (const auto* start = std::get_if<StreamPart::StreamStart>(&*item)) {
      out += "start(";
      // std::get throws on another kind of warning, so a StreamStart passed to shape may hold only
      // Unsupported ones. Two of them give "start(max_tokens;topK;)".
      for (const Warning& warning : start->warnings)
        out += std::get<Warning::Unsupported>(warning).feature + ";";
      out += ")";
    } else {
      // The cast picks the variant that StreamPart is built on, so that std::visit works on the
      // alternatives directly; each of them has to offer a tag.
      out += std::visit([](const auto& part) { return std::string(part.tag); },
                        static_cast<const StreamPart::variant_type&>(*item));
    }
  }
  return out;
}

// The noticed warning goes ahead of those the model put in its own StreamStart, and no second
// start part appears. Where the first item is something else, an error, or nothing at all, a start
// part is made, so the warning still reaches the reader before a failure does.
TEST(LeadingWarnings, GoFirstInTheStreamStartPartOrInOneMadeForThem) {
  const std::vector<Warning> noticed = {Warning::unsupported("max_tokens")};
  struct Case {
    const char* what;
    std::vector<StreamItem> items;
    const char* shape;
  };
  const std::vector<Case> cases = {
      {"before the model's own",
       {StreamPart(StreamPart::StreamStart{{Warning::unsupported("topK")}}), text_delta("a"),
        finish()},
       "start(max_tokens;topK;) TextDelta Finish"},
      {"a stream that starts otherwise",
       {text_delta("a"), finish()},
       "start(max_tokens;) TextDelta Finish"},
      {"an empty stream", {}, "start(max_tokens;)"},
      {"a failure first", {std::unexpected(api_error("boom"))}, "start(max_tokens;) error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PartStreamPtr stream = with_leading_warnings(make_part_stream(c.items), noticed);
    EXPECT_EQ(shape(drain(*stream)), c.shape);
    // One more call after the end shows that the made part is handed out once, which matters most
    // for the empty stream, where it is the only item.
    EXPECT_FALSE(run(stream->next()));  // and stays ended
  }
}

// Whichever terminal event comes first settles the outcome: a finish followed by an error part
// stays a Success, and an error part followed by a finish stays an Error. Without either, reading
// to the end gives Incomplete and dropping the stream earlier gives Cancelled.
TEST(RecordingStream, RecordsTheFirstTerminalEventOnce) {
  const CoreError boom = api_error("boom");
  Usage usage;
  usage.output_tokens.total = 7;
  struct Case {
    const char* what;
    std::vector<StreamItem> items;
    int take;  // items taken before the stream is dropped; -1 for all
    OutcomeRecord expected;
  };
  const std::vector<Case> cases = {
      {"end without finish", {text_delta("a")}, -1, {OutcomeStatus::Incomplete, {}, {}, {}}},
      {"finish, then an error part",
       {text_delta("a"), finish(UnifiedFinishReason::Length, "max", usage),
        StreamPart::Error{boom}},
       -1,
       {OutcomeStatus::Success,
        "length",
        {},
        parse(R"({"input_tokens":{"total":null},"output_tokens":{"total":7}})")}},
      {"error part, then finish",
       {StreamPart::Error{boom}, finish()},
       -1,
       {OutcomeStatus::Error, {}, boom.to_string(), {}}},
      {"error item",
       {text_delta("a"), std::unexpected(boom)},
       -1,
       {OutcomeStatus::Error, {}, boom.to_string(), {}}},
      {"dropped before the end",
       {text_delta("a"), text_delta("b"), finish()},
       1,
       {OutcomeStatus::Cancelled, {}, {}, {}}},
      {"dropped after the finish",
       {finish(), text_delta("late")},
       1,
       {OutcomeStatus::Success,
        "stop",
        {},
        parse(R"({"input_tokens":{"total":null},"output_tokens":{"total":null}})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto recorder = std::make_shared<MemoryRecorder>();
    std::vector<StreamItem> passed;
    {
      // The inner block destroys the stream before the recorder is read. For the row that takes
      // one of three items, that destruction is what produces the Cancelled outcome.
      RecordingStream stream("call-1", make_part_stream(c.items), recorder);
      passed = drain(stream, c.take);
    }
    // Items pass unchanged.
    const std::size_t taken = c.take < 0 ? c.items.size() : static_cast<std::size_t>(c.take);
    EXPECT_EQ(passed, std::vector<StreamItem>(c.items.begin(), c.items.begin() + taken));
    auto call = *recorder->call("call-1");
    EXPECT_EQ(call.events, (std::vector<std::string>{"set_outcome", "close_transport"}));
    // The size is asserted because the next line indexes the list, and because a later terminal
    // event must not add a second outcome.
    ASSERT_EQ(call.outcomes.size(), 1u);
    EXPECT_EQ(call.outcomes[0], c.expected);
  }
}

TEST(RecordingStream, AFailureAfterTheConsumerLetGoIsTheCancellation) {
  // Letting go of a stream fires the call's abort signal, and the transfer ends at once with an
  // error of its own: that is no failure of the call's.
  const CoreError aborted = CoreError::invalid_response_data("stream error: request aborted");
  const std::vector<std::vector<StreamItem>> ends = {{text_delta("a"), std::unexpected(aborted)},
                                                     {text_delta("a"), StreamPart::Error{aborted}}};
  // The same error is passed as an error item and as an error part, each with the signal fired and
  // not fired. Since the error is equal in both runs, the outcome must be decided by the signal
  // and not by the error's text.
  for (const std::vector<StreamItem>& items : ends) {
    for (const bool fired : {true, false}) {
      auto recorder = std::make_shared<MemoryRecorder>();
      AbortSignal abort;
      // The signal is fired before the stream is built, so it is already set when the error comes
      // through.
      if (fired) abort.abort();
      {
        RecordingStream stream("c", make_part_stream(items), recorder, abort);
        // The items are of no interest here; draining just brings the stream to its error.
        drain(stream);
      }
      const OutcomeRecord outcome = recorder->call("c")->outcomes.at(0);
      EXPECT_EQ(outcome.status, fired ? OutcomeStatus::Cancelled : OutcomeStatus::Error);
      // A cancellation carries no error text, even though an error did pass through the stream.
      EXPECT_EQ(outcome.error, fired ? std::nullopt : std::optional(aborted.to_string()));
    }
  }
}

TEST(RecordingStream, RecordsTheCancellationBeforeReleasingTheInnerStream) {
  auto recorder = std::make_shared<MemoryRecorder>();
  // The start value differs from 0 and 1 so that a callback that did not run cannot be taken for a
  // right or a wrong count.
  std::size_t outcomes_at_release = 99;
  {
    // The callback captures by reference, so the recorder and the counter are declared outside the
    // block in which the stream dies.
    auto inner = std::make_unique<ObservedStream>(std::vector<StreamItem>{text_delta("a")}, [&] {
      outcomes_at_release = recorder->call("c")->outcomes.size();
    });
    // Nothing is read from this stream: it goes from construction straight to destruction, and
    // that alone has to record one outcome before the inner stream is let go.
    RecordingStream stream("c", std::move(inner), recorder);
  }
  EXPECT_EQ(outcomes_at_release, 1u);
}

TEST(StreamSetUp, WrapsTheModelStreamAndRecordsInOrder) {
  InstalledRecorder installed;
  // Tagging needs a session store as well as a session id; without the store the tag_session event
  // below would not appear.
  testing::InstalledSessionStore sessions;
  auto model = std::make_shared<FakeModel>();
  model->items = {StreamPart::StreamStart{{}}, text_delta("hi"), finish()};
  GenerateTextOptions options;
  options.session_id = "s";
  Result<LanguageModelStreamResult> result =
      run(run_stream_text(model, ModelPrompt("q"), std::move(options)));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->request_body, json::Value("body"));  // the rest of the result passes through
  // The drained items equal the model's own, so with no warnings to report the set-up adds no part
  // and repeats none.
  EXPECT_EQ(drain(*result->stream), model->items);
  // The stream is released before the record is read, so the events include whatever the release
  // itself reports.
  result->stream.reset();

  auto call = installed.only_call();
  // The transport is closed twice: once during set-up, before the session is tagged, and once
  // after the outcome, which is known only when the stream is over.
  EXPECT_EQ(call.events,
            (std::vector<std::string>{"start_call", "set_provider", "close_transport",
                                      "tag_session", "set_outcome", "close_transport"}));
  EXPECT_EQ(model->seen->call_id, installed.recorder->call_ids().front());
}

// When set-up fails there is no stream to finish, so the outcome comes right after the one close.
// The caller gets the model's error unchanged.
TEST(StreamSetUp, AFailedSetUpRecordsTheErrorWithoutASecondClose) {
  InstalledRecorder installed;
  auto model = std::make_shared<FakeModel>();
  model->stream_error = api_error("refused");
  Result<LanguageModelStreamResult> result = run(run_stream_text(model, ModelPrompt("q"), {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), *model->stream_error);
  auto call = installed.only_call();
  EXPECT_EQ(call.events, (std::vector<std::string>{"start_call", "set_provider", "close_transport",
                                                   "set_outcome"}));
  EXPECT_EQ(call.outcomes[0].status, OutcomeStatus::Error);
}

TEST(StreamSetUp, ASetUpEndedByTheConsumerLettingGoIsRecordedAsCancelled) {
  InstalledRecorder installed;
  auto model = std::make_shared<FakeModel>();
  model->stream_error = CoreError::aborted();
  GenerateTextOptions options;
  // The signal is fired before the call, and the model fails with the aborted error. The caller
  // still receives a failure, but the record says Cancelled and holds no error text.
  options.abort_signal = AbortSignal();
  options.abort_signal->abort();
  ASSERT_FALSE(run(run_stream_text(model, ModelPrompt("q"), std::move(options))));
  auto call = installed.only_call();
  EXPECT_EQ(call.outcomes.at(0), (OutcomeRecord{OutcomeStatus::Cancelled, {}, {}, {}}));
}

// The error item comes through as an item: set-up succeeds, and the failure shows only when the
// stream is read.
TEST(StreamSetUp, WithoutARecorderTheStreamYieldsWhatTheModelYields) {
  auto model = std::make_shared<FakeModel>();
  model->items = {text_delta("a"), std::unexpected(api_error("x"))};
  Result<LanguageModelStreamResult> result = run(run_stream_text(model, ModelPrompt("q"), {}));
  ASSERT_TRUE(result);
  EXPECT_EQ(drain(*result->stream), model->items);
  EXPECT_FALSE(model->seen->call_id);
  EXPECT_FALSE(model->seen->recorder);
}

// Feeds the parts in order and expects add to report nothing for each of them, so an error part
// has no place in these lists. The aggregator is given up to finish(), which makes that the last
// call on it.
StreamTextResultAggregated aggregate(std::vector<StreamPart> parts) {
  StreamAggregator aggregator;
  for (StreamPart& part : parts)
    EXPECT_FALSE(aggregator.add(std::move(part)));
  return std::move(aggregator).finish();
}

// Returns a reference into the result, so the result must be a named object that outlives its use.
// It throws when there is no response message, or when the content is not held as a list of parts.
const std::vector<ContentPart>& message_content(const StreamTextResultAggregated& result) {
  return std::get<std::vector<ContentPart>>(result.response_messages.at(0).content);
}

// The joined text is the whole text; in the message, reasoning the model did between two texts
// (interleaved thinking) splits them, as a whole reply lists them.
TEST(Aggregation, JoinsTextAndKeepsReasoningWhereItCame) {
  // X and Y arrive without a ReasoningStart and still form one segment, which the end of r0 closes
  // as "XY". Z opens its own segment, so the message reads T, XY, U, Z while the plain text is
  // "TU".
  auto result = aggregate({text_delta("T", "a"), reasoning_delta("X"), reasoning_delta("Y"),
                           StreamPart::ReasoningEnd{"r0", {}}, text_delta("U", "b"),
                           StreamPart::ReasoningStart{"r1", {}}, reasoning_delta("Z"),
                           StreamPart::ReasoningEnd{"r1", {}}, finish()});
  EXPECT_EQ(result.text, "TU");
  EXPECT_EQ(result.reasoning, (std::vector<ReasoningOutput>{{"XY"}, {"Z"}}));
  EXPECT_EQ(result.reasoning_text, "XYZ");
  EXPECT_EQ(message_content(result),
            (std::vector<ContentPart>{
                ContentPart::text_part("T"), ContentPart(ContentPart::Reasoning{"XY", {}, {}}),
                ContentPart::text_part("U"), ContentPart(ContentPart::Reasoning{"Z", {}, {}})}));
}

TEST(Aggregation, ClosesReasoningAtEndAndFinishAndDropsAnOpenSegment) {
  json::Value signed_meta = parse(R"({"amazonBedrock":{"signature":"s"}})");
  // An end without text leaves a trace only if it has metadata: r1 becomes an empty reasoning part
  // in the message, and r2 becomes nothing. The finish closes "B" although no end came for it;
  // "lost" arrives after the finish, and with nothing to close it, it is dropped.
  auto result = aggregate({
      reasoning_delta("A"),
      StreamPart::ReasoningEnd{"r0", signed_meta},
      StreamPart::ReasoningEnd{"r1", parse(R"({"anthropic":{}})")},  // empty, with metadata
      StreamPart::ReasoningEnd{"r2", {}},                            // empty: nothing
      reasoning_delta("B"),
      finish(),
      reasoning_delta("lost"),
  });
  // The two lists differ on purpose: reasoning holds the two segments with text, while the message
  // holds three parts, because the metadata of the empty one has to be kept too.
  EXPECT_EQ(result.reasoning, (std::vector<ReasoningOutput>{{"A"}, {"B"}}));
  EXPECT_EQ(result.reasoning_text, "AB");
  EXPECT_EQ(message_content(result),
            (std::vector<ContentPart>{
                ContentPart(ContentPart::Reasoning{"A", "s", signed_meta}),
                ContentPart(ContentPart::Reasoning{"", {}, parse(R"({"anthropic":{}})")}),
                ContentPart(ContentPart::Reasoning{"B", {}, {}}),
            }));
}

TEST(Aggregation, KeepsTheLastStartFinishAndMetadata) {
  Usage first;
  first.input_tokens.total = 1;
  Usage second;
  second.input_tokens.total = 2;
  // A later part replaces the earlier one as a whole and is not merged with it. The second
  // ResponseMetadata has no model id, so "m1" is gone, and the second Finish has no metadata, so
  // {"a":1} is gone.
  auto result = aggregate({
      StreamPart::StreamStart{{Warning::other("w1")}},
      StreamPart::StreamStart{{Warning::other("w2")}},
      StreamPart::ResponseMetadata{"r1", {}, "m1"},
      StreamPart::ResponseMetadata{"r2", {}, {}},
      StreamPart::Finish{FinishReason{UnifiedFinishReason::Length, "len"}, first,
                         parse(R"({"a":1})")},
      StreamPart::Finish{FinishReason{UnifiedFinishReason::Other, "odd"}, second, {}},
  });
  EXPECT_EQ(result.warnings, (std::vector<Warning>{Warning::other("w2")}));
  EXPECT_EQ(result.response, (ResponseMetadata{"r2", {}, {}}));
  EXPECT_EQ(result.finish_reason, (FinishReason{UnifiedFinishReason::Other, "odd"}));
  EXPECT_EQ(result.raw_finish_reason, "odd");
  EXPECT_EQ(result.usage, second);
  // The total is the last usage and not a sum: 1 and then 2 input tokens give 2, not 3.
  EXPECT_EQ(result.total_usage, second);
  EXPECT_FALSE(result.provider_metadata);
  // None of these parts is content, so no assistant message is made at all.
  EXPECT_TRUE(result.response_messages.empty());
}

// A call the provider ran keeps that mark, so that the caller does not run it again; dynamic goes.
// In the message, every call and the provider's results keep their place among the text, which
// they split, as the model wrote them and a whole reply lists them. Every call keeps its metadata
// as its provider options, which name the maker of its signature.
TEST(Aggregation, KeepsEveryCallInPlaceAmongTheText) {
  json::Value meta = parse(R"({"anthropic":{"k":1}})");
  // The tool input parts and the raw part leave nothing in the result: the call's input is taken
  // from the ToolCall part, {"a":1}, and not from the streamed "{}".
  auto result = aggregate({
      text_delta("A"),
      StreamPart::ToolInputStart{"c1", "f", {}, {}, {}, {}},
      StreamPart::ToolInputDelta{"c1", "{}", {}},
      StreamPart::ToolCall{"c1", "f", parse(R"({"a":1})"), true, true, "ts", meta},
      StreamPart::ToolResult{"c1", "f", json::Value(1), {}, {}, true, meta},
      StreamPart::Raw{json::Value(1)},
      text_delta("T"),
      StreamPart::ToolCall{"c2", "g", parse("{}"), {}, {}, {}, meta},
      text_delta("U"),
      StreamPart::Source{"s", "url", "http://u", "t", {}},
  });
  EXPECT_EQ(result.text, "ATU");
  // Of the two flags on c1 the first, the provider's mark, stays and the second becomes nullopt.
  // The entries have no place for the metadata, which is checked in the message instead.
  EXPECT_EQ(result.tool_calls,
            (std::vector<ToolCall>{{"c1", "f", parse(R"({"a":1})"), true, std::nullopt, "ts"},
                                   {"c2", "g", parse("{}"), {}, {}, {}}}));
  // The source is listed here only; the message expected below has no part for it.
  EXPECT_EQ(result.sources, (std::vector<SourceOutput>{{"s", "url", "http://u", "t"}}));
  EXPECT_EQ(
      message_content(result),
      (std::vector<ContentPart>{
          ContentPart::text_part("A"),
          ContentPart(ContentPart::ToolCall{"c1", "f", parse(R"({"a":1})"), "ts", meta, true}),
          ContentPart(ContentPart::ToolResult{"c1", json::Value(1), "f", {}, {}, true, meta, true}),
          ContentPart::text_part("T"),
          ContentPart(ContentPart::ToolCall{"c2", "g", parse("{}"), {}, meta}),
          ContentPart::text_part("U"),
      }));
}

// Text that nothing splits is one part however many deltas and blocks it came in; the calls after
// it follow in their order.
TEST(Aggregation, KeepsOneTextPartAheadOfTheCallsAfterIt) {
  auto result = aggregate({
      text_delta("A"),
      text_delta("B"),
      StreamPart::ToolCall{"c1", "f", parse("{}"), {}, {}, {}, {}},
      StreamPart::ToolCall{"c2", "g", parse("{}"), {}, {}, {}, {}},
      finish(),
  });
  EXPECT_EQ(message_content(result),
            (std::vector<ContentPart>{
                ContentPart::text_part("AB"),
                ContentPart(ContentPart::ToolCall{"c1", "f", parse("{}"), {}, {}}),
                ContentPart(ContentPart::ToolCall{"c2", "g", parse("{}"), {}, {}})}));
}

// In a model's own form, the parts give the result that a text call assembles alike: the
// response message's parts in their order, the sources and files among them, and the rest.
TEST(Aggregation, GivesTheModelResultATextCallAssemblesTheSame) {
  json::Value meta = parse(R"({"anthropic":{"signature":"sig"}})");
  Usage usage;
  usage.output_tokens.total = 3;
  const std::vector<StreamPart> parts = {
      StreamPart::StreamStart{{Warning::other("w")}},
      StreamPart::ResponseMetadata{"id", "2024-05-01T12:00:00+00:00", "m"},
      reasoning_delta("X"),
      StreamPart::ReasoningEnd{"r0", meta},
      text_delta("A"),
      StreamPart::Source{"s", "url", "http://u", "t", {}},
      StreamPart::ToolCall{"c1", "f", parse(R"({"a":1})"), true, {}, {}, meta},
      StreamPart::ToolResult{"c1", "f", json::Value(1), {}, {}, true, meta},
      text_delta("B"),
      StreamPart::ToolCall{"c2", "g", parse("{}"), {}, {}, "ts", {}},
      StreamPart::File{GeneratedFileData(file_data::Text{"x"}), "text/plain", {}},
      StreamPart::Finish{FinishReason{UnifiedFinishReason::ToolCalls, "tool_calls"}, usage,
                         parse(R"({"p":1})")},
  };
  // The parts are added as copies, because both aggregators need the same input and each is used
  // up by the call that reads its result.
  const auto add_all = [&](StreamAggregator& aggregator) {
    for (const StreamPart& part : parts)
      EXPECT_FALSE(aggregator.add(part));
  };
  StreamAggregator streamed;
  add_all(streamed);
  StreamAggregator modelled;
  add_all(modelled);
  const StreamTextResultAggregated a = std::move(streamed).finish();
  // This is the path of a call that does not stream: the parts become a model result first, and
  // assemble_text_result builds the final result from it. A change to one path alone shows up as a
  // difference below.
  const GenerateTextResult b = assemble_text_result(std::move(modelled).model_result());
  EXPECT_EQ(b.text, a.text);
  EXPECT_EQ(b.tool_calls, a.tool_calls);
  EXPECT_EQ(b.reasoning, a.reasoning);
  EXPECT_EQ(b.reasoning_text, a.reasoning_text);
  EXPECT_EQ(b.sources, a.sources);
  EXPECT_EQ(b.files, a.files);
  EXPECT_EQ(b.response_messages, a.response_messages);
  EXPECT_EQ(b.finish_reason, a.finish_reason);
  EXPECT_EQ(b.usage, a.usage);
  EXPECT_EQ(b.warnings, a.warnings);
  EXPECT_EQ(b.provider_metadata, a.provider_metadata);
  // The streamed result holds its response as an optional, empty when no metadata part came; this
  // list has one, so it may be dereferenced.
  EXPECT_EQ(b.response, *a.response);
  // Reasoning, the source, the text before the provider's call, the call and its result, the file,
  // the rest of the text and the caller's call.
  EXPECT_EQ(b.raw.content.size(), 8u);
}

// The whole text is compared, so the names, their order and the nulls are all fixed. Without a
// finish part the reason defaults to "stop" with a null raw value, and with no content
// response_messages is an empty list.
TEST(Aggregation, WritesAnEmptyStreamWithNullResponse) {
  EXPECT_EQ(
      *write_json(aggregate({})),
      R"({"text":"","reasoning":[],"reasoning_text":"","tool_calls":[],"sources":[],"files":[],"finish_reason":{"unified":"stop","raw":null},"raw_finish_reason":null,"usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"total_usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"warnings":[],"provider_metadata":null,"response":null,"response_messages":[]})");
}

// An error part makes the call fail even when a finish follows it, and the "a" read before it is
// not returned.
TEST(ConsumeStream, FailsWithTheFirstErrorAndReturnsNothingPartial) {
  const CoreError boom = api_error("boom");
  struct Case {
    const char* what;
    std::vector<StreamItem> items;
  };
  const std::vector<Case> cases = {
      {"error part", {text_delta("a"), StreamPart::Error{boom}, finish()}},
      {"error item", {text_delta("a"), std::unexpected(boom)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop, so each row has a recorder of its own and only_call finds just
    // that row's call.
    InstalledRecorder installed;
    auto model = std::make_shared<FakeModel>();
    model->items = c.items;
    Result<StreamTextResultAggregated> result = run(consume_stream(model, ModelPrompt("q"), {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), boom);
    auto call = installed.only_call();
    ASSERT_EQ(call.outcomes.size(), 1u);
    EXPECT_EQ(call.outcomes[0].status, OutcomeStatus::Error);
  }
}

// A stream that ends without a finish is no error for the caller, who gets the text and the
// default reason "stop". Only the recorded outcome tells that the reply was incomplete.
TEST(ConsumeStream, AggregatesAStreamWithoutFinishAsIncomplete) {
  InstalledRecorder installed;
  auto model = std::make_shared<FakeModel>();
  model->items = {text_delta("A"), text_delta("B")};
  Result<StreamTextResultAggregated> result = run(consume_stream(model, ModelPrompt("q"), {}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "AB");
  EXPECT_EQ(result->finish_reason, (FinishReason{UnifiedFinishReason::Stop, std::nullopt}));
  EXPECT_EQ(message_content(*result), (std::vector<ContentPart>{ContentPart::text_part("AB")}));
  EXPECT_EQ(installed.only_call().outcomes.at(0).status, OutcomeStatus::Incomplete);
}

}  // namespace
}  // namespace qelvo::core
