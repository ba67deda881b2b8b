#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/json/write.hpp"
#include "core/replay/replay_model.hpp"

namespace qelvo::core {
namespace {

LanguageModelPromptMessage message(MessageRole role, std::string text) {
  return LanguageModelPromptMessage{role, {ContentPart::text_part(std::move(text))}, {}};
}

Recording recorded(std::vector<LanguageModelPromptMessage> prompt, std::string body,
                   OutcomeStatus status = OutcomeStatus::Success) {
  Recording r;
  r.input.prompt = std::move(prompt);
  r.provider = ProviderRecord{"p", "m", std::nullopt, "unknown", std::nullopt, std::nullopt};
  HttpExchange e;
  e.response = ResponseRecord{200, {}, std::move(body), std::nullopt, std::nullopt};
  r.exchanges = {e};
  r.outcome.status = status;
  if (status == OutcomeStatus::Error) r.outcome.error = "API call error: overloaded";
  return r;
}

CallOptions asking(std::vector<LanguageModelPromptMessage> prompt) {
  CallOptions o;
  o.prompt = std::move(prompt);
  return o;
}

std::vector<std::string> part_texts(const std::vector<StreamItem>& items) {
  std::vector<std::string> out;
  for (const StreamItem& item : items)
    out.push_back(item ? json::to_text(*item) : "error: " + item.error().to_string());
  return out;
}

TEST(ScoringMatcher, ScoresEqualMessagesThenTheCommonPrefixThenTemperature) {
  const ScoringMatcher matcher("p", "m");
  const auto S = message(MessageRole::System, "S");
  const CallOptions call = asking({S, message(MessageRole::User, "hello world")});
  EXPECT_EQ(matcher.score(call, recorded({S, message(MessageRole::User, "hello there")}, "")),
            106u + 1);
  EXPECT_EQ(matcher.score(call, recorded({message(MessageRole::System, "S2"),
                                          message(MessageRole::User, "hello world")},
                                         "")),
            1u + 1);
  Recording other_model = recorded({S}, "");
  other_model.provider.model_id = "x";
  EXPECT_FALSE(matcher.score(call, other_model));
  EXPECT_FALSE(matcher.score(asking({}), recorded({S}, "")));

  Recording hot = recorded({S}, "hot");
  hot.input.options = json::parse(R"({"temperature":0.7})").value();
  const std::vector<Recording> both = {recorded({S}, "plain"), hot};
  CallOptions warm = asking({S});
  warm.temperature = 0.7;
  EXPECT_EQ((*matcher.find_best_recording(warm, both))->exchanges[0].response->body, "hot");
  EXPECT_EQ((*matcher.find_best_recording(asking({S}), both))->exchanges[0].response->body,
            "plain");
  const std::vector<Recording> twins = {recorded({S}, "first"), recorded({S}, "second")};
  EXPECT_EQ((*matcher.find_best_recording(asking({S}), twins))->exchanges[0].response->body,
            "first");
}

TEST(ReplaySelection, TakesTheLatestSuccessfulExchange) {
  Recording r = recorded({}, "ok");
  HttpExchange retry_failed;
  retry_failed.response = ResponseRecord{429, {}, "slow", std::nullopt, std::nullopt};
  retry_failed.error = "HTTP 429";
  r.exchanges.insert(r.exchanges.begin(), retry_failed);
  EXPECT_EQ(*select_replay_exchange(r), "ok");
  r.exchanges[1].finalized = false;
  EXPECT_EQ(select_replay_exchange(r).error().to_string(),
            "invalid argument: mock replay: recording has no successful (2xx, finalized, "
            "error-free) response");
  r.exchanges[1] = HttpExchange{};
  r.exchanges[1].response = ResponseRecord{200, {}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(select_replay_exchange(r).error().to_string(),
            "invalid argument: mock replay: response has no body");
  // A stream its consumer dropped before any finish is never replayed.
  Recording dropped = recorded({}, "data: {}", OutcomeStatus::Cancelled);
  dropped.exchanges[0].error = "abandoned";
  EXPECT_FALSE(select_replay_exchange(dropped));
}

TEST(ReplayGenerate, MapsAChatCompletionBody) {
  auto result = replay_generate(recorded(
      {},
      R"({"id":"r1","model":"g","choices":[{"message":{"content":"hi","tool_calls":[)"
      R"({"id":"t","function":{"name":"f","arguments":"{\"a\":1}"}},{"function":{"arguments":"not json"}}]},)"
      R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":3,"prompt_tokens_details":{"cached_tokens":1},)"
      R"("completion_tokens":-2}})"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(
      json::write(generate_result_to_value(*result)),
      R"({"content":[{"Text":{"text":"hi"}},)"
      R"({"ToolCall":{"tool_call_id":"t","tool_name":"f","input":{"a":1}}},)"
      R"({"ToolCall":{"tool_call_id":"","tool_name":"","input":"not json"}}],)"
      R"("finish_reason":{"unified":"tool-calls","raw":"tool_calls"},)"
      R"("usage":{"input_tokens":{"total":3,"cache_read":1},"output_tokens":{"total":null},"raw":{"prompt_tokens":3,"prompt_tokens_details":{"cached_tokens":1},"completion_tokens":-2}},)"
      R"("warnings":[],"provider_metadata":null,"response":{"id":"r1","timestamp":null,"model_id":"g"},"request_body":null,"response_headers":null})");
}

TEST(ReplayGenerate, RefusesBodiesItCannotRead) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"data: {}\n\n", "JSON parse error: mock replay: "},
      {R"({"choices":[]})",
       "unsupported functionality: mock replay: response is not an OpenAI chat.completions body "
       "(no choices[0].message)"},
      {R"({"choices":[{"message":null}],"usage":{"prompt_tokens":5000000000}})",
       "JSON parse error: mock replay: usage 'prompt_tokens' overflows u32: 5000000000"},
  };
  for (const Case& c : cases) {
    auto result = replay_generate(recorded({}, c.body));
    ASSERT_FALSE(result) << c.body;
    EXPECT_TRUE(result.error().to_string().starts_with(c.error)) << result.error();
  }
  auto null_message = replay_generate(recorded({}, R"({"choices":[{"message":null}]})"));
  ASSERT_TRUE(null_message);
  EXPECT_TRUE(null_message->content.empty());
  EXPECT_EQ(null_message->finish_reason, (FinishReason{UnifiedFinishReason::Other, std::nullopt}));
}

TEST(ReplayStream, RebuildsTextReasoningAndToolCalls) {
  const std::string body =
      "data: "
      "{\"id\":\"r\",\"model\":\"g\",\"choices\":[{\"delta\":{\"reasoning_content\":\"think\"}}]}"
      "\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n"
      "data: [DONE]\n\n"
      "data: "
      "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"t\",\"function\":{\"name\":"
      "\"f\",\"arguments\":\"\"}}]}}]}\n\n"
      "data: "
      "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{"
      "\\\"a\\\"\"}}]}}]}\n\n"
      "data: "
      "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\":1}\"}}"
      "]}}]}\n\n"
      "data: "
      "{\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}],\"usage\":{\"completion_"
      "tokens\":4}}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"cut";
  auto items = replay_stream(recorded({}, body));
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(
      part_texts(*items),
      (std::vector<std::string>{
          R"({"StreamStart":{"warnings":[]}})",
          R"({"ResponseMetadata":{"id":"r","timestamp":null,"model_id":"g"}})",
          R"({"ReasoningStart":{"id":"reasoning-0","provider_metadata":null}})",
          R"({"ReasoningDelta":{"id":"reasoning-0","delta":"think","provider_metadata":null}})",
          R"({"ReasoningEnd":{"id":"reasoning-0","provider_metadata":null}})",
          R"({"TextStart":{"id":"0"}})",
          R"({"TextDelta":{"id":"0","delta":"hi"}})",
          R"({"ToolInputStart":{"id":"t","tool_name":"f"}})",
          R"({"ToolInputDelta":{"id":"t","delta":"{\"a\""}})",
          R"({"ToolInputDelta":{"id":"t","delta":":1}"}})",
          R"({"TextEnd":{"id":"0"}})",
          R"({"ToolInputEnd":{"id":"t"}})",
          R"({"ToolCall":{"tool_call_id":"t","tool_name":"f","input":{"a":1}}})",
          R"({"Finish":{"finish_reason":{"unified":"tool-calls","raw":"tool_calls"},"usage":{"input_tokens":{"total":null},"output_tokens":{"total":4},"raw":{"completion_tokens":4}},"provider_metadata":null}})",
      }));
}

TEST(ReplayStream, EndsTheWayTheRecordedCallEnded) {
  const std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"part\"}}]}\n\n";
  auto finished = replay_stream(recorded({}, body));
  ASSERT_TRUE(finished);
  EXPECT_EQ(
      part_texts(*finished).back(),
      R"({"Finish":{"finish_reason":{"unified":"stop","raw":null},"usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"provider_metadata":null}})");
  auto errored = replay_stream(recorded({}, body, OutcomeStatus::Error));
  ASSERT_TRUE(errored);
  EXPECT_EQ(part_texts(*errored).back(),
            R"({"Error":{"error":{"Other":"API call error: overloaded"}}})");
  auto incomplete = replay_stream(recorded({}, body, OutcomeStatus::Incomplete));
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(part_texts(*incomplete).back(), R"({"TextEnd":{"id":"0"}})");
}

// A body cut at the recording's bound: the finish the call had is not in it. Marked by the flag,
// or, in lines from before the flag, by the capture's marker at the end of a streamed body.
TEST(ReplayStream, ABodyCutShortEndsAsCutNeverWithAFinish) {
  const std::string body =
      "data: {\"choices\":[{\"delta\":{\"content\":\"part\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"mo\xE2\x80\xA6(truncated)";
  const std::string truncated = std::string(R"({"Error":{"error":{"Other":")") +
                                std::string(kTruncatedReplayMessage) + "\"}}}";
  auto flagged = recorded({}, body);
  flagged.exchanges[0].response->body_truncated = true;
  auto legacy = recorded({}, body);
  legacy.exchanges[0].response->stream_chunks = 2;
  for (const Recording& r : {flagged, legacy}) {
    auto items = replay_stream(r);
    ASSERT_TRUE(items) << items.error();
    const auto texts = part_texts(*items);
    EXPECT_EQ(texts.back(), truncated);
    EXPECT_EQ(texts[texts.size() - 2], R"({"TextEnd":{"id":"0"}})");
    EXPECT_EQ(texts[texts.size() - 3], R"({"TextDelta":{"id":"0","delta":"part"}})");
  }
  // A call that failed ends with its own error, cut or not.
  auto errored = recorded({}, body, OutcomeStatus::Error);
  errored.exchanges[0].response->body_truncated = true;
  EXPECT_EQ(part_texts(*replay_stream(errored)).back(),
            R"({"Error":{"error":{"Other":"API call error: overloaded"}}})");
  // The marker alone, in a body that was not streamed, is the body's own text.
  EXPECT_EQ(part_texts(*replay_stream(recorded({}, body))).back().substr(0, 10), R"({"Finish":)");

  auto whole = recorded({}, R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop"}]})");
  whole.exchanges[0].response->body_truncated = true;
  auto generated = replay_generate(whole);
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().to_string(),
            "invalid argument: " + std::string(kTruncatedReplayMessage));
}

TEST(ReplayStream, RefusesWhatIsNoChatCompletionsStream) {
  auto crlf =
      replay_stream(recorded({}, "data: {\"choices\":[]}\r\n\r\ndata: {\"choices\":[]}\r\n\r\n"));
  ASSERT_FALSE(crlf);
  EXPECT_EQ(crlf.error().to_string(),
            "unsupported functionality: mock replay: response is not an OpenAI chat.completions "
            "SSE stream");
  auto plain = replay_stream(recorded(
      {}, R"({"id":"x","choices":[{"message":{"content":"hi"},"finish_reason":"length"}]})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 3u);  // start, metadata, finish
}

TEST(RecordingsJsonl, CountsEveryLineAndRefusesEmptyText) {
  EXPECT_EQ(read_recordings_jsonl(" \n\r\n").error().to_string(),
            "invalid argument: no recordings");
  auto bad = read_recordings_jsonl("\n\n{\"schema\":\n[]");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("invalid argument: recordings line 3: "))
      << bad.error();
}

TEST(RecordingsJsonl, SkipsAndCountsLinesThatDoNotParse) {
  const std::string good = serialize_recording(recorded({message(MessageRole::User, "a")}, "x"));
  const std::string torn = good.substr(0, good.size() / 2);
  SkippedLines skipped;
  auto read =
      read_recordings_jsonl(good + "\n\n" + torn + good + "\n" + torn + "\n" + good, &skipped);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), 2u);
  EXPECT_EQ(skipped.count, 2u);
  EXPECT_EQ(skipped.first_line, 3u);
  EXPECT_NE(skipped.first_error.find(" at line 1 column "), std::string::npos)
      << skipped.first_error;
}

}  // namespace
}  // namespace qelvo::core
