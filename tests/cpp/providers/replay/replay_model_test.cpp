// The replay model answering from one recording: the recorded chat-completions body or event
// stream read as the live call read it (or, where the live reader refuses it, for what it holds of
// an answer), and the stream ended as the recorded call ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/runtime/runtime.hpp"
#include "core/types/model.hpp"
#include "providers/mistral/config.hpp"
#include "providers/replay/model.hpp"
#include "providers/xai/config.hpp"

namespace qelvo::providers::replay {
namespace {

using core::OutcomeStatus;

std::vector<core::LanguageModelPromptMessage> prompt() {
  return {core::LanguageModelPromptMessage{
      core::MessageRole::User, {core::ContentPart::text_part("hi")}, {}}};
}

core::Recording recorded(std::string body, OutcomeStatus status = OutcomeStatus::Success) {
  core::Recording r;
  r.call_id = "call-1";
  r.input.prompt = prompt();
  r.provider = core::ProviderRecord{"p", "m", std::nullopt, "unknown", std::nullopt, std::nullopt};
  core::HttpExchange e;
  e.response = core::ResponseRecord{200, {}, std::move(body), std::nullopt, std::nullopt};
  r.exchanges = {e};
  r.outcome.status = status;
  if (status == OutcomeStatus::Error) r.outcome.error = "API call error: overloaded";
  return r;
}

// A stream call's recording: the transport streamed its body.
core::Recording streamed(std::string body, OutcomeStatus status = OutcomeStatus::Success) {
  core::Recording r = recorded(std::move(body), status);
  r.exchanges[0].response->stream_chunks = 1;
  return r;
}

// A reply the live reader reads.
constexpr std::string_view kLiveReply =
    R"({"id":"r","object":"chat.completion","created":1714564800,"model":"g","choices":[)"
    R"({"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}]})";

core::CallOptions asking() {
  core::CallOptions o;
  o.prompt = prompt();
  return o;
}

core::Result<core::LanguageModelGenerateResult> generate(core::Recording recording) {
  core::LanguageModel model = new_replay_model("p", "m", {std::move(recording)});
  return core::block_on(model->do_generate(asking()));
}

// Every part of the replayed stream as JSON; the call's error when it refused to stream.
core::Result<std::vector<std::string>> stream(core::Recording recording,
                                              core::CallOptions options = asking()) {
  core::LanguageModel model = new_replay_model("p", "m", {std::move(recording)});
  return core::block_on([&]() -> core::Task<core::Result<std::vector<std::string>>> {
    auto result = co_await model->do_stream(options);
    if (!result) co_return std::unexpected(std::move(result.error()));
    std::vector<std::string> parts;
    while (auto item = co_await result->stream->next())
      parts.push_back(*item ? json::to_text(**item) : "error: " + item->error().to_string());
    co_return parts;
  }());
}

TEST(ReplayGenerate, MapsAChatCompletionBody) {
  auto result = generate(recorded(
      R"({"id":"r1","model":"g","created":1714564800,"choices":[{"message":{"role":"assistant",)"
      R"("content":"hi","reasoning_content":"think","tool_calls":[)"
      R"({"id":"t","function":{"name":"f","arguments":"{\"a\":1}"}},)"
      R"({"id":"u","function":{"name":"g","arguments":"not json"}}]},)"
      R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":3,"prompt_tokens_details":{"cached_tokens":1},)"
      R"("completion_tokens":2}})"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(
      json::write(core::generate_result_to_value(*result)),
      R"({"content":[{"Reasoning":{"text":"think","provider_metadata":null}},{"Text":{"text":"hi"}},)"
      R"({"ToolCall":{"tool_call_id":"t","tool_name":"f","input":{"a":1}}},)"
      R"({"ToolCall":{"tool_call_id":"u","tool_name":"g","input":"not json"}}],)"
      R"("finish_reason":{"unified":"tool-calls","raw":"tool_calls"},)"
      R"("usage":{"input_tokens":{"total":3,"no_cache":2,"cache_read":1},"output_tokens":{"total":2,"text":2,"reasoning":0},"raw":{"prompt_tokens":3,"prompt_tokens_details":{"cached_tokens":1},"completion_tokens":2}},)"
      R"("warnings":[],"provider_metadata":{"openai":{}},"response":{"id":"r1","timestamp":"2024-05-01T12:00:00+00:00","model_id":"g"},"request_body":null,"response_headers":null})");

  auto empty = generate(recorded(
      R"({"id":"r","model":"g","choices":[{"message":{"role":"assistant","content":null}}],"usage":{}})"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->content.empty());
  EXPECT_EQ(empty->finish_reason,
            (core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt}));
}

std::string generated(core::Recording recording) {
  auto result = generate(std::move(recording));
  return result ? json::write(core::generate_result_to_value(*result))
                : "error: " + result.error().to_string();
}

// A body the live reader refuses still replays when it holds choices[0].message: each member is
// read when it has its type. What holds no chat-completions answer fails as the live reader
// failed on it.
TEST(ReplayGenerate, ReadsWhatTheLiveReaderRefusesLeniently) {
  struct Case {
    std::string body;
    std::string expected;  // the result as JSON, or the error
  };
  const Case cases[] = {
      // Trimmed by hand: no id, model, role or usage.
      {R"({"choices":[{"message":{"content":"hi"}}]})",
       R"({"content":[{"Text":{"text":"hi"}}],"finish_reason":{"unified":"other","raw":null},)"
       R"("usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"warnings":[],)"
       R"("provider_metadata":null,"response":{"id":null,"timestamp":null,"model_id":null},)"
       R"("request_body":null,"response_headers":null})"},
      // A message that is null: no content, the rest read.
      {R"({"id":"r","choices":[{"message":null,"finish_reason":"stop"}],)"
       R"("usage":{"prompt_tokens":2,"completion_tokens":1}})",
       R"({"content":[],"finish_reason":{"unified":"stop","raw":"stop"},"usage":{"input_tokens":)"
       R"({"total":2},"output_tokens":{"total":1},"raw":{"prompt_tokens":2,"completion_tokens":1}},)"
       R"("warnings":[],"provider_metadata":null,"response":{"id":"r","timestamp":null,)"
       R"("model_id":null},"request_body":null,"response_headers":null})"},
      // Members of the wrong type are passed over.
      {R"({"model":"g","choices":[{"message":{"role":"assistant","content":7,"tool_calls":[)"
       R"({"function":{"name":"f"}},{"id":"u","function":{"name":"g","arguments":"not json"}}]},)"
       R"("finish_reason":"error"}],"usage":{"prompt_tokens":1.5,"completion_tokens":-2,)"
       R"("prompt_tokens_details":{"cached_tokens":1}}})",
       R"({"content":[{"ToolCall":{"tool_call_id":"","tool_name":"f","input":{}}},)"
       R"({"ToolCall":{"tool_call_id":"u","tool_name":"g","input":"not json"}}],)"
       R"("finish_reason":{"unified":"error","raw":"error"},"usage":{"input_tokens":{"total":null,)"
       R"("cache_read":1},"output_tokens":{"total":null},"raw":{"prompt_tokens":1.5,)"
       R"("completion_tokens":-2,"prompt_tokens_details":{"cached_tokens":1}}},"warnings":[],)"
       R"("provider_metadata":null,"response":{"id":null,"timestamp":null,"model_id":"g"},)"
       R"("request_body":null,"response_headers":null})"},
      {"<html>", "error: JSON parse error: expected value at line 1 column 1"},
      {R"({"id":"r","model":"g","choices":[],"usage":{}})",
       "error: invalid response data: no choices in response"},
      {R"({"choices":[{"text":"hi","finish_reason":"stop"}]})",
       "error: invalid response data: missing field `id`"},
      {R"({"id":"msg_1","type":"message","role":"assistant","model":"claude","content":[)"
       R"({"type":"text","text":"hi"}],"stop_reason":"end_turn","usage":{"input_tokens":1,)"
       R"("output_tokens":1}})",
       "error: invalid response data: missing field `choices`"},
      {R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":5000000000}})",
       "error: JSON parse error: mock replay: usage 'prompt_tokens' overflows u32: 5000000000"},
      // The counts are checked in a fixed order, the cached ones before the completion total.
      {R"({"choices":[{"message":{}}],"usage":{"completion_tokens":4294967296,)"
       R"("prompt_tokens_details":{"cached_tokens":4294967297}}})",
       "error: JSON parse error: mock replay: usage 'prompt_tokens_details.cached_tokens' "
       "overflows u32: 4294967297"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(generated(recorded(c.body)), c.expected) << c.body;
}

// A stream recording answers a generate call with the stream read whole; what keeps it from giving
// an answer names the recording as a stream, and the recorded call's own failure is its own.
TEST(ReplayGenerate, ReadsAStreamRecordingWhole) {
  const std::string body =
      "data: {\"id\":\"r\",\"model\":\"g\",\"choices\":[{\"delta\":{\"reasoning_content\":"
      "\"think\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"t\",\"function\":"
      "{\"name\":\"f\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\n";
  EXPECT_EQ(
      generated(recorded(body)),
      R"({"content":[{"Reasoning":{"text":"think","provider_metadata":null}},{"Text":{"text":"hi"}},)"
      R"({"ToolCall":{"tool_call_id":"t","tool_name":"f","input":{}}}],)"
      R"("finish_reason":{"unified":"tool-calls","raw":"tool_calls"},)"
      R"("usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"warnings":[],)"
      R"("provider_metadata":{"openai":{}},"response":{"id":"r","timestamp":null,"model_id":"g"},)"
      R"("request_body":null,"response_headers":null})");

  const std::string named = "mock replay: the matched recording \"call-1\" is a stream: ";
  auto cut = recorded(body);
  cut.exchanges[0].response->body_truncated = true;
  // Stream calls answered with one JSON document: a whole reply, a gateway's error.
  const std::string whole = R"({"choices":[{"message":{"content":"whole"}}]})";
  const std::string refused = R"({"error":{"message":"Rate limit exceeded","code":429}})";
  struct Case {
    core::Recording recording;
    std::string expected;
  };
  const Case cases[] = {
      // Read as the reply it is, or for what the reply reader says of it.
      {streamed(whole), generated(recorded(whole))},
      {streamed(refused), generated(recorded(refused))},
      {streamed(body, OutcomeStatus::Error), "error: API call error: overloaded"},
      // A generate call that failed read its body as a reply, and failed so; one whose reply
      // reads failed after it, with the error the recording keeps.
      {recorded(body, OutcomeStatus::Error),
       "error: JSON parse error: expected value at line 1 column 1"},
      {recorded(std::string(kLiveReply), OutcomeStatus::Error),
       "error: API call error: overloaded"},
      {recorded(body, OutcomeStatus::Incomplete),
       "error: invalid argument: " + named +
           "it ended before its finish (the call is recorded as incomplete)"},
      {cut, "error: invalid argument: " + named +
                "the recording was truncated (its response body was cut at the recording's size "
                "bound)"},
      // Another protocol's stream: what the live handler made of it.
      {recorded("data: {}\n\nevent: x\ndata: {\"type\":\"message_start\"}\n\n"),
       "error: API call error: connection closed before the stream completed"},
      {recorded("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5000000000}}\n\n"),
       "error: JSON parse error: " + named + "usage 'prompt_tokens' overflows u32: 5000000000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(generated(c.recording), c.expected) << *c.recording.exchanges[0].response->body;
}

TEST(ReplayStream, RebuildsTextReasoningAndToolCalls) {
  const std::string body =
      "data: "
      "{\"id\":\"r\",\"model\":\"g\",\"choices\":[{\"delta\":{\"reasoning_content\":\"think\"}}]}"
      "\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\r\n\r\n"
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
      "data: [DONE]\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"after the end\"}}]}\n\n";
  auto parts = stream(recorded(body));
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(
      *parts,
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
          // "[DONE]" ends the stream, as it ended the live one: what follows is not read.
          R"({"Finish":{"finish_reason":{"unified":"tool-calls","raw":"tool_calls"},"usage":{"input_tokens":{"total":null},"output_tokens":{"total":4,"text":4,"reasoning":0},"raw":{"completion_tokens":4}},"provider_metadata":{"openai":{}}}})",
      }));

  core::CallOptions raw = asking();
  raw.include_raw_chunks = true;
  auto with_raw =
      stream(recorded("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"), raw);
  ASSERT_TRUE(with_raw) << with_raw.error();
  EXPECT_EQ((*with_raw)[1], R"({"Raw":{"raw_value":{"choices":[{"delta":{"content":"a"}}]}}})");
}

TEST(ReplayStream, EndsTheWayTheRecordedCallEnded) {
  const std::string part = "data: {\"choices\":[{\"delta\":{\"content\":\"part\"}}]}\n\n";
  const std::string body = part + "data: [DONE]\n\n";
  auto finished = stream(recorded(body));
  ASSERT_TRUE(finished);
  EXPECT_EQ(
      finished->back(),
      R"({"Finish":{"finish_reason":{"unified":"stop","raw":null},"usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"provider_metadata":{"openai":{}}}})");
  const std::string overloaded = R"({"Error":{"error":{"Other":"API call error: overloaded"}}})";
  auto errored = stream(streamed(body, OutcomeStatus::Error));
  ASSERT_TRUE(errored);
  EXPECT_EQ(errored->back(), overloaded);
  // A generate call that failed after its reply read: streamed, the reply ends with that error.
  auto after_reply = stream(recorded(std::string(kLiveReply), OutcomeStatus::Error));
  ASSERT_TRUE(after_reply) << after_reply.error();
  EXPECT_EQ(after_reply->back(), overloaded);
  EXPECT_EQ((*after_reply)[after_reply->size() - 3], R"({"TextDelta":{"id":"0","delta":"hi"}})");
  auto incomplete = stream(recorded(body, OutcomeStatus::Incomplete));
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(incomplete->back(), R"({"TextEnd":{"id":"0"}})");

  // A piece that holds no JSON (a line torn by hand, say) is passed over.
  auto torn = stream(recorded(part + "data: {not json\n\n" + body));
  ASSERT_TRUE(torn);
  EXPECT_EQ(*torn, (std::vector<std::string>{R"({"StreamStart":{"warnings":[]}})",
                                             R"({"TextStart":{"id":"0"}})",
                                             R"({"TextDelta":{"id":"0","delta":"part"}})",
                                             R"({"TextDelta":{"id":"0","delta":"part"}})",
                                             R"({"TextEnd":{"id":"0"}})", finished->back()}));

  // The error event the call failed at ends the replay as it ended the call: with the provider's
  // report, not the recorded text of it, and the Finish that says so.
  auto event = stream(
      streamed(part + "data: {\"error\":{\"message\":\"overloaded\"}}\n\n", OutcomeStatus::Error));
  ASSERT_TRUE(event);
  EXPECT_EQ(
      *event,
      (std::vector<std::string>{
          R"({"StreamStart":{"warnings":[]}})", R"({"TextStart":{"id":"0"}})",
          R"({"TextDelta":{"id":"0","delta":"part"}})", R"({"TextEnd":{"id":"0"}})",
          R"({"Error":{"error":{"ApiCall":{"status_code":null,"provider_code":null,"message":"overloaded","response_body":"{\"error\":{\"message\":\"overloaded\"}}","request_id":null,"retry_after_ms":null,"is_retryable":false}}}})",
          R"({"Finish":{"finish_reason":{"unified":"error","raw":null},"usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"provider_metadata":{"openai":{}}}})"}));
}

// A body cut at the recording's bound: the finish the call had is not in it. Marked by the flag,
// or, in lines from before the flag, by the capture's marker at the end of a streamed body.
TEST(ReplayStream, ABodyCutShortEndsAsCutNeverWithAFinish) {
  const std::string body =
      "data: {\"choices\":[{\"delta\":{\"content\":\"part\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"mo\xE2\x80\xA6(truncated)";
  const std::string truncated = std::string(R"({"Error":{"error":{"Other":")") +
                                std::string(core::kTruncatedReplayMessage) + "\"}}}";
  auto flagged = recorded(body);
  flagged.exchanges[0].response->body_truncated = true;
  auto legacy = recorded(body);
  legacy.exchanges[0].response->stream_chunks = 2;
  for (const core::Recording& r : {flagged, legacy}) {
    auto parts = stream(r);
    ASSERT_TRUE(parts) << parts.error();
    EXPECT_EQ(parts->back(), truncated);
    EXPECT_EQ((*parts)[parts->size() - 2], R"({"TextEnd":{"id":"0"}})");
    EXPECT_EQ((*parts)[parts->size() - 3], R"({"TextDelta":{"id":"0","delta":"part"}})");
  }
  // A call that failed ends with its own error, cut or not.
  auto errored = recorded(body, OutcomeStatus::Error);
  errored.exchanges[0].response->body_truncated = true;
  EXPECT_EQ(stream(errored)->back(),
            R"({"Error":{"error":{"Other":"API call error: overloaded"}}})");
  // The marker alone, in a body that was not streamed, is the body's own text.
  EXPECT_EQ(stream(recorded(body))->back().substr(0, 10), R"({"Finish":)");

  auto whole = recorded(
      R"({"id":"r","model":"g","choices":[{"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],"usage":{}})");
  ASSERT_TRUE(generate(whole)) << generate(whole).error();
  whole.exchanges[0].response->body_truncated = true;
  auto generated = generate(whole);
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().to_string(),
            "invalid argument: " + std::string(core::kTruncatedReplayMessage));
  // Streamed, the flagged whole reply gives what it holds and ends cut, not with its finish; so
  // does a stream call that the server answered with that reply.
  auto streamed_whole = whole;
  streamed_whole.exchanges[0].response->stream_chunks = 1;
  for (const core::Recording& r : {whole, streamed_whole}) {
    auto parts = stream(r);
    ASSERT_TRUE(parts) << parts.error();
    EXPECT_EQ(parts->back(), truncated);
    for (const std::string& part : *parts)
      EXPECT_EQ(part.find(R"({"Finish":)"), std::string::npos) << part;
    EXPECT_NE(std::find(parts->begin(), parts->end(), R"({"TextDelta":{"id":"0","delta":"hi"}})"),
              parts->end());
  }
}

// Every piece that a blank line ends and that holds a chunk is read (what no blank line ends is a
// piece the body cut, which the live reader dropped); a whole reply is read as the chunks a live
// stream brings it in; a chunk the live reader refuses is read for what it holds of one.
TEST(ReplayStream, ReadsEveryPieceThatHoldsAChunk) {
  struct Case {
    std::string body;
    std::vector<std::string> parts;  // after the StreamStart
  };
  const Case cases[] = {
      // A whole reply, as a generate call recorded it: the parts a live stream of it gives.
      {R"({"id":"x","object":"chat.completion","created":1714564800,"model":"g","choices":[)"
       R"({"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"length"}],)"
       R"("usage":{"prompt_tokens":3,"completion_tokens":1}})",
       {R"({"ResponseMetadata":{"id":"x","timestamp":"2024-05-01T12:00:00+00:00","model_id":"g"}})",
        R"({"TextStart":{"id":"0"}})", R"({"TextDelta":{"id":"0","delta":"hi"}})",
        R"({"TextEnd":{"id":"0"}})",
        R"({"Finish":{"finish_reason":{"unified":"length","raw":"length"},"usage":{"input_tokens":{"total":3,"no_cache":3,"cache_read":0},"output_tokens":{"total":1,"text":1,"reasoning":0},"raw":{"prompt_tokens":3,"completion_tokens":1}},"provider_metadata":{"openai":{}}}})"}},
      // A comment and an event name on the way, and a last piece the body cut.
      {": keep-alive\n\nevent: chunk\ndata: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"b\"},\"finish_reason\":\"stop\"}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"c",
       {R"({"TextStart":{"id":"0"}})", R"({"TextDelta":{"id":"0","delta":"a"}})",
        R"({"TextDelta":{"id":"0","delta":"b"}})", R"({"TextEnd":{"id":"0"}})",
        R"({"Finish":{"finish_reason":{"unified":"stop","raw":"stop"},"usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"provider_metadata":{"openai":{}}}})"}},
      {"data: {\"choices\":[]}\r\n\r\ndata: {\"choices\":[]}\r\n\r\ndata: [DONE]\r\n\r\n",
       {R"({"Finish":{"finish_reason":{"unified":"stop","raw":null},"usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"provider_metadata":{"openai":{}}}})"}},
      // Chunks made by hand that the live reader refuses: an id that is no text, a role that is
      // none, a negative tool-call index, a fractional count.
      {"data: {\"id\":7,\"choices\":[{\"delta\":{\"role\":5,\"content\":\"hi\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":-1,\"id\":\"t\",\"function\":"
       "{\"name\":\"f\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"tool_calls\"}],"
       "\"usage\":{\"prompt_tokens\":1.5,\"completion_tokens\":2}}\n\n",
       {R"({"TextStart":{"id":"0"}})", R"({"TextDelta":{"id":"0","delta":"hi"}})",
        R"({"ToolInputStart":{"id":"t","tool_name":"f"}})",
        R"({"ToolInputDelta":{"id":"t","delta":"{}"}})", R"({"TextEnd":{"id":"0"}})",
        R"({"ToolInputEnd":{"id":"t"}})",
        R"({"ToolCall":{"tool_call_id":"t","tool_name":"f","input":{}}})",
        R"({"Finish":{"finish_reason":{"unified":"tool-calls","raw":"tool_calls"},"usage":{"input_tokens":{"total":null},"output_tokens":{"total":2,"text":2,"reasoning":0},"raw":{"completion_tokens":2}},"provider_metadata":{"openai":{}}}})"}},
  };
  for (const Case& c : cases) {
    auto parts = stream(recorded(c.body));
    ASSERT_TRUE(parts) << c.body << parts.error();
    EXPECT_EQ(std::vector<std::string>(parts->begin() + 1, parts->end()), c.parts) << c.body;
  }
}

// A body with no chunk of the protocol replays as the live handler read it: its end alone is an
// empty answer, anything else a stream that ended before it completed.
TEST(ReplayStream, ReadsWhatIsNoChatCompletionsStreamAsTheLiveHandlerDid) {
  const std::string closed =
      R"({"Error":{"error":{"ApiCall":{"status_code":null,"provider_code":null,"message":)"
      R"("connection closed before the stream completed","response_body":null,"request_id":null,)"
      R"("retry_after_ms":null,"is_retryable":true}}}})";
  const std::string finish = R"({"Finish":{"finish_reason":{"unified":"stop","raw":null},)"
                             R"("usage":{"input_tokens":{"total":null},"output_tokens":{"total":)"
                             R"(null}},"provider_metadata":{"openai":{}}}})";
  const std::string failed = R"({"Finish":{"finish_reason":{"unified":"error","raw":null},)"
                             R"("usage":{"input_tokens":{"total":null},"output_tokens":{"total":)"
                             R"(null}},"provider_metadata":{"openai":{}}}})";
  struct Case {
    std::string body;
    std::vector<std::string> parts;  // after the StreamStart
  };
  const Case cases[] = {
      {"data: [DONE]\n\n", {finish}},
      {"data: {\"id\":\"x\",\"model\":\"g\"}\n\ndata: {\"choices\":{}}",
       {R"({"ResponseMetadata":{"id":"x","timestamp":null,"model_id":"g"}})", closed, failed}},
      // Another protocol's stream.
      {"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\"}}\n\n"
       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":"
       "\"hi\"}}\n\n",
       {closed, failed}},
  };
  for (const Case& c : cases) {
    auto parts = stream(recorded(c.body));
    ASSERT_TRUE(parts) << c.body << parts.error();
    EXPECT_EQ(std::vector<std::string>(parts->begin() + 1, parts->end()), c.parts) << c.body;
  }
  auto overflow =
      stream(recorded("data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n"
                      "data: {\"choices\":[],\"usage\":{\"completion_tokens\":5000000000}}\n\n"));
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().to_string(),
            "JSON parse error: mock replay: usage 'completion_tokens' overflows u32: 5000000000");
}

// A replay keeps to the caller's deadline as a live call does: an abort signal fired, or a total
// spent, fails the call with the transport's errors, by generate and by stream alike.
TEST(ReplayDeadline, AnAbortOrASpentTotalEndsTheReplay) {
  const std::string body = R"({"choices":[{"message":{"content":"hi"}}]})";
  core::CallOptions aborted = asking();
  aborted.abort_signal = core::AbortSignal();
  aborted.abort_signal->abort();
  core::CallOptions spent = asking();
  spent.timeout = core::TimeoutConfiguration{0, std::nullopt, std::nullopt};
  for (const auto& [options, kind] : {std::pair{aborted, core::CoreErrorKind::Aborted},
                                      std::pair{spent, core::CoreErrorKind::Timeout}}) {
    core::LanguageModel model = new_replay_model("p", "m", {recorded(body)});
    auto generated = core::block_on(model->do_generate(options));
    ASSERT_FALSE(generated);
    EXPECT_TRUE(generated.error().is(kind)) << generated.error().to_string();
    auto streamed = stream(recorded(body), options);
    ASSERT_FALSE(streamed);
    EXPECT_TRUE(streamed.error().is(kind)) << streamed.error().to_string();
  }
  // With time enough, the same replay answers.
  core::CallOptions ample = asking();
  ample.timeout = core::TimeoutConfiguration{60000, std::nullopt, std::nullopt};
  EXPECT_TRUE(stream(recorded(body), ample));
}

// A recording replays in the dialect of the provider that made the call, which its provider record
// names, and reads a stream's usage where that endpoint's recorded profile puts it: the metadata
// and usage are those the live call gave.
TEST(ReplayDialects, TheRecordedProviderDecides) {
  const std::string usage = R"("usage":{"prompt_tokens":3,"completion_tokens":1})";
  const std::string reply =
      R"({"id":"r","created":1,"model":"m","choices":[{"message":{"role":"assistant","content":null,"refusal":"no"},)"
      R"("finish_reason":"stop"}],"system_fingerprint":"fp",)" +
      usage + "}";
  const std::string plain =
      R"({"id":"r","created":1,"model":"m","choices":[{"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],)" +
      usage + "}";
  // The usage where Groq sends it, in a last chunk that says what served the answer.
  const std::string chunks =
      "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"},\"finish_reason\":\"stop\"}]}\n\n"
      "data: {\"choices\":[],\"system_fingerprint\":\"fp\",\"x_groq\":{" +
      usage + "}}\n\n";
  const struct {
    std::string_view provider;
    std::string_view profile;  // the recorded profile, when the provider record has one
    std::string body;
    std::string_view generated;  // the generate result's provider metadata
    std::string_view streamed;   // the stream Finish's provider metadata
    std::string_view streamed_input_tokens;
  } cases[] = {
      {"openai", "", reply, R"({"openai":{"refusal":"no","systemFingerprint":"fp"}})",
       R"({"openai":{"systemFingerprint":"fp"}})", "null"},
      {"groq", R"({"stream_usage_key":"x_groq"})", plain, R"({"openai":{}})",
       R"({"openai":{"systemFingerprint":"fp"}})", "3"},
      // xAI counts a usage it was not sent as none.
      {xai::kXaiProviderId, "", reply, R"({"xai":{"refusal":"no"}})", "null", "0"},
      {xai::kXaiProviderId, "", plain, "null", "null", "0"},
      // Mistral names its member whole and streamed alike.
      {mistral::kMistralProviderId, "", plain, R"({"mistral":{}})", R"({"mistral":{}})", "null"},
  };
  for (const auto& c : cases) {
    const std::string provider(c.provider);
    auto record = [&](std::string body) {
      core::Recording r = recorded(std::move(body));
      r.provider.provider = provider;
      if (!c.profile.empty()) r.provider.profile = *json::parse(c.profile);
      return r;
    };
    core::LanguageModel model = new_replay_model(provider, "m", {record(c.body)});
    auto result = core::block_on(model->do_generate(asking()));
    ASSERT_TRUE(result) << provider << ": " << result.error();
    EXPECT_EQ(result->provider_metadata ? json::write(*result->provider_metadata) : "null",
              c.generated)
        << provider << " " << c.body;

    model = new_replay_model(provider, "m", {record(chunks)});
    auto parts = core::block_on([&]() -> core::Task<std::optional<json::Value>> {
      auto streamed = co_await model->do_stream(asking());
      std::optional<json::Value> finish;
      if (!streamed) co_return finish;
      while (auto item = co_await streamed->stream->next()) {
        if (*item) finish = *json::parse(json::to_text(**item));
      }
      co_return finish;
    }());
    ASSERT_TRUE(parts && parts->find("Finish")) << provider;
    const json::Value& finish = *parts->find("Finish");
    EXPECT_EQ(json::write(*finish.find("provider_metadata")), c.streamed) << provider;
    const json::Value* input = finish.find("usage")->find("input_tokens")->find("total");
    EXPECT_EQ(json::write(*input), c.streamed_input_tokens) << provider;
  }
}

}  // namespace
}  // namespace qelvo::providers::replay
