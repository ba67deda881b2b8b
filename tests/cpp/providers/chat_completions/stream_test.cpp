// The chat stream decoder fed scripted event streams: which parts come out, in which order.

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/frame_source.hpp"
#include "provider_utils/http/body_stream.hpp"
#include "providers/chat_completions/stream.hpp"
#include "testing/part_label.hpp"
#include "testing/scripted_chunks.hpp"

namespace qelvo::providers::chat_completions {
namespace {

using http::testing::run_task;
using http::testing::ScriptedChunks;

// "data: <event>\n\n" for each event.
std::string sse(std::initializer_list<std::string_view> events) {
  std::string out;
  for (std::string_view e : events) {
    out += "data: ";
    out += e;
    out += "\n\n";
  }
  return out;
}

struct Options {
  std::optional<std::string> usage_key;
  bool include_raw = false;
  std::vector<core::Warning> warnings;
};

// Sources show their id, link and title: "Source annotation-1 https://x X".
std::string label(const core::StreamPart& part) {
  return qelvo::testing::part_label(
      part, {.source = qelvo::testing::PartLabelStyle::Source::IdUrlAndTitle});
}

struct Decoded {
  std::vector<std::string> labels;
  std::vector<core::StreamPart> parts;
};

Decoded decode(std::deque<http::ChunkItem> chunks, Options options = {}) {
  return run_task([&]() -> core::Task<Decoded> {
    auto source = std::make_unique<adapter::SseFrameSource>(
        std::make_unique<ScriptedChunks>(std::move(chunks)));
    std::optional<core::Result<http::SseEvent>> first = co_await source->next();
    core::PartStreamPtr stream =
        openai_stream_generator(std::move(first), std::move(source), std::move(options.warnings),
                                options.usage_key, options.include_raw);
    Decoded out;
    while (std::optional<core::StreamItem> item = co_await stream->next()) {
      EXPECT_TRUE(item->has_value()) << "the decoder never fails as a stream";
      if (!item->has_value()) break;
      out.labels.push_back(label(**item));
      out.parts.push_back(std::move(**item));
    }
    // Once ended, it stays ended.
    EXPECT_FALSE(co_await stream->next());
    co_return out;
  }());
}

Decoded decode(std::string body, Options options = {}) {
  std::deque<http::ChunkItem> chunks;
  chunks.emplace_back(std::move(body));
  return decode(std::move(chunks), std::move(options));
}

const core::StreamPart::Finish& finish_of(const Decoded& d) {
  return std::get<core::StreamPart::Finish>(d.parts.back());
}

using Labels = std::vector<std::string>;

TEST(ChatStream, EmptyStreamsStartAndFinish) {
  const std::string start = R"({"StreamStart":{"warnings":[]}})";
  // "[DONE]" first: no Raw part for it even with raw chunks on.
  Decoded d = decode(sse({"[DONE]"}), {.include_raw = true});
  EXPECT_EQ(d.labels, (Labels{start, "Finish stop -"}));
  EXPECT_EQ(
      core::stream_part_to_json(d.parts.back()),
      R"({"Finish":{"finish_reason":{"unified":"stop","raw":null},"usage":{"input_tokens":)"
      R"({"total":null},"output_tokens":{"total":null}},"provider_metadata":{"openai":{}}}})");

  // The warnings of request building open the stream.
  d = decode(sse({"[DONE]"}), {.warnings = {core::Warning::unsupported("topK", "no")}});
  EXPECT_EQ(d.labels.front(),
            R"({"StreamStart":{"warnings":[{"Unsupported":{"feature":"topK","details":"no"}}]}})");
}

TEST(ChatStream, TextReasoningAndMetadataInProtocolOrder) {
  Decoded d = decode(sse({
      R"({"id":"c1","model":"m","created":1714564800,"choices":[{"delta":{"role":"assistant",)"
      R"("content":""}}]})",
      R"({"id":"c2","choices":[{"delta":{"reasoning_content":"think","reasoning":"no"}}]})",
      R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"ignored"}}]})",
      R"({"choices":[{"delta":{"reasoning":"more","content":"Hi"}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"length"}]})",
      "[DONE]",
      R"({"choices":[{"delta":{"content":"after the end"}}]})",
  }));
  EXPECT_EQ(d.labels,
            (Labels{R"({"StreamStart":{"warnings":[]}})",
                    R"({"ResponseMetadata":{"id":"c1","timestamp":"2024-05-01T12:00:00+00:00",)"
                    R"("model_id":"m"}})",
                    // The empty content opens no text.
                    "ReasoningStart reasoning-0", "ReasoningDelta reasoning-0 think",
                    "ReasoningDelta reasoning-0 more", "ReasoningEnd reasoning-0", "TextStart 0",
                    "TextDelta 0 Hi", "TextEnd 0", "Finish length length"}));
}

TEST(ChatStream, ToolCallsJoinByIndexAndEndInFirstSeenOrder) {
  Decoded d = decode(sse({
      R"({"choices":[{"delta":{"reasoning":"plan"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"g",)"
      R"("arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"x\""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"other","function":{"name":"h",)"
      R"("arguments":""}},{"index":0,"function":{"arguments":":1}"}}]}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c","function":{"name":"k",)"
      R"("arguments":"[1,"}}]}}]})",
      "[DONE]",
  }));
  EXPECT_EQ(d.labels,
            (Labels{R"({"StreamStart":{"warnings":[]}})", "ReasoningStart reasoning-0",
                    "ReasoningDelta reasoning-0 plan", "ReasoningEnd reasoning-0",
                    // The opening delta's empty fragment is no input; a later empty one is.
                    "ToolInputStart b g",
                    // A first delta without id and name gives empty ones for good.
                    "ToolInputStart  ", "ToolInputDelta  {\"x\"", "ToolInputDelta b ",
                    "ToolInputDelta  :1}", "ToolInputEnd b", "ToolCall b g {}", "ToolInputEnd ",
                    "ToolCall   {\"x\":1}",
                    // After a finish reason an index starts a new call; cut-off arguments stay
                    // text.
                    "ToolInputStart c k", "ToolInputDelta c [1,", "ToolInputEnd c",
                    "ToolCall c k \"[1,\"", "Finish tool-calls tool_calls"}));
}

TEST(ChatStream, ChoicesShareOneTextBlockAndAnnotationsCountOverTheStream) {
  // Annotations number on from delta to delta, as in the whole message, so that two sources
  // never share an id.
  Decoded d = decode(sse({
      R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})",
      R"({"choices":[{"delta":{"annotations":[{"type":"file_citation"},{"type":"url_citation",)"
      R"("url_citation":{"url":"https://x","title":"X"}}]}}]})",
      R"({"choices":[{"delta":{"annotations":[{"type":"url_citation","url_citation":{"url":5}}]}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"stop"}]})",
  }));
  EXPECT_EQ(d.labels, (Labels{R"({"StreamStart":{"warnings":[]}})", "TextStart 0", "TextDelta 0 a",
                              "TextDelta 0 b", "Source annotation-1 https://x X",
                              "Source annotation-2 - -", "TextEnd 0", "Finish stop stop"}));
}

// The usage is the last one reported; each chunk's logprobs are those of its own tokens, so the
// stream's are all of them.
TEST(ChatStream, UsageIsTheLastObjectUnderTheProfilesKey) {
  const std::string events =
      sse({R"({"choices":[{"delta":{"content":"a"},"logprobs":{"content":[1]}}],)"
           R"("usage":{"prompt_tokens":100}})",
           R"({"choices":[{"delta":{},"finish_reason":"stop","logprobs":{"content":[2]}}],)"
           R"("usage":{"prompt_tokens":10,"cached_tokens":4,"completion_tokens":3,)"
           R"("completion_tokens_details":{"reasoning_tokens":1,"accepted_prediction_tokens":2}}})",
           R"({"choices":[],"usage":null})",
           R"({"choices":[],"x_groq":{"usage":{"prompt_tokens":9}}})", "[DONE]"});
  Decoded d = decode(events);
  const core::StreamPart::Finish& f = finish_of(d);
  EXPECT_EQ(f.usage.input_tokens, (core::TokenUsage{10, 6, 4, std::nullopt, {}, {}}));
  EXPECT_EQ(f.usage.output_tokens, (core::TokenUsage{3, {}, {}, {}, 2, 1}));
  EXPECT_EQ(
      json::write(*f.usage.raw),
      R"({"prompt_tokens":10,"cached_tokens":4,"completion_tokens":3,)"
      R"("completion_tokens_details":{"reasoning_tokens":1,"accepted_prediction_tokens":2}})");
  EXPECT_EQ(json::write(*f.provider_metadata),
            R"({"openai":{"logprobs":[1,2],"acceptedPredictionTokens":2}})");

  // Under "x_groq" only that member counts; a top-level usage is then not consulted.
  d = decode(events, {.usage_key = "x_groq"});
  EXPECT_EQ(finish_of(d).usage.input_tokens.total, 9u);
  d = decode(
      sse({R"({"usage":{"prompt_tokens":1},"choices":[{"delta":{},"finish_reason":"stop"}]})"}),
      {.usage_key = "x_groq"});
  EXPECT_FALSE(finish_of(d).usage.input_tokens.total);
}

TEST(ChatStream, FailuresEndTheOpenBlocksThenBecomeOneErrorAndAnErrorFinish) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {sse({R"({"choices":[{"delta":{"content":"a"}}]})", " [DONE]"}), "Error json_parse"},
      {sse({R"({"choices":[{"delta":{"content":"a"}}]})", R"({"error":"quota","code":429})"}),
       "Error api_call API call error: HTTP 429: quota"},
      {sse({R"({"choices":[{"delta":{"content":"a"}}]})", R"({"error":{"message":"m"}})"}),
       "Error api_call API call error: m"},
      {sse({R"({"choices":[{"delta":{"content":"a"}}]})", R"({"choices":null})"}),
       "Error invalid_response_data invalid response data: invalid type: null, expected a "
       "sequence"},
      // A frame the event reader refuses.
      {sse({R"({"choices":[{"delta":{"content":"a"}}]})"}) + "data: \xff\n\n",
       "Error invalid_response_data invalid response data: utf-8 decode error"},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.body);
    ASSERT_EQ(d.labels.size(), 6u) << c.error;
    EXPECT_EQ(d.labels[3], "TextEnd 0");
    EXPECT_EQ(d.labels[4].substr(0, c.error.size()), c.error);
    EXPECT_EQ(d.labels[5], "Finish error -");
  }
  // A chunk that carries `"error": null` beside its content reports nothing.
  EXPECT_EQ(decode(sse({R"({"choices":[{"delta":{"content":"a"}}]})",
                        R"({"error":null,"choices":[{"delta":{},"finish_reason":"stop"}]})"}))
                .labels.back(),
            "Finish stop stop");

  // Pending tool calls still end, and usage that arrived before the error is dropped.
  Decoded d =
      decode(sse({R"({"usage":{"prompt_tokens":3},"choices":[{"delta":{"tool_calls":[{"id":"t",)"
                  R"("function":{"name":"f","arguments":"{}"}}]}}]})",
                  R"({"error":{"message":"overloaded","type":"server_error"}})"}));
  EXPECT_EQ(
      (Labels(d.labels.end() - 4, d.labels.end() - 1)),
      (Labels{"ToolInputEnd t", "ToolCall t f {}", "Error api_call API call error: overloaded"}));
  EXPECT_EQ(d.labels.back(), "Finish error -");
  EXPECT_EQ(finish_of(d).usage, core::Usage{});
  EXPECT_EQ(json::write(*finish_of(d).provider_metadata), R"({"openai":{}})");
}

TEST(ChatStream, ABodyThatEndsBeforeItsFinalEventIsAnError) {
  // No finish reason and no "[DONE]": the connection was cut, the answer is incomplete.
  Decoded d = decode(sse({R"({"choices":[{"delta":{"content":"a"}}]})"}));
  EXPECT_EQ((Labels(d.labels.begin() + 3, d.labels.end())),
            (Labels{"TextEnd 0",
                    "Error api_call API call error: connection closed before the stream completed",
                    "Finish error -"}));
  EXPECT_TRUE(std::get<core::StreamPart::Error>(d.parts[4]).error.api_call_error()->is_retryable);

  // A read failure of the body is reported as the reader gives it; a time limit stays a timeout.
  for (const auto& [failure, label] :
       {std::pair{http::body_read_error("connection reset"),
                  "Error invalid_response_data invalid response data:"},
        std::pair{core::CoreError::timeout("chunk idle timeout"),
                  "Error timeout request timed out: chunk idle timeout"}}) {
    std::deque<http::ChunkItem> chunks;
    chunks.emplace_back(sse({R"({"choices":[{"delta":{"content":"a"}}]})"}));
    chunks.emplace_back(std::unexpected(failure));
    d = decode(std::move(chunks));
    EXPECT_TRUE(d.labels[4].starts_with(label)) << d.labels[4];
    EXPECT_EQ(d.labels.back(), "Finish error -");
  }

  // A finish reason without "[DONE]" is a complete answer.
  d = decode(sse({R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})"}));
  EXPECT_EQ(d.labels.back(), "Finish stop stop");
}

TEST(ChatStream, RawChunksComeBeforeTheirParts) {
  Decoded d = decode(sse({R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})"}),
                     {.include_raw = true});
  EXPECT_EQ(
      d.labels[1],
      R"({"Raw":{"raw_value":{"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]}}})");
  EXPECT_EQ(d.labels[2], "TextStart 0");
}

// Azure opens with a chunk of prompt-filter verdicts whose id and model are empty: the metadata
// is the next chunk's. OpenAI's fingerprint and service tier reach the Finish from the last chunk.
TEST(ChatStream, AzuresFilterChunkIsNoMetadataAndTheServingSystemIsKept) {
  Decoded d = decode(sse({
      R"({"choices":[],"created":0,"id":"","model":"","object":"","prompt_filter_results":)"
      R"([{"prompt_index":0,"content_filter_results":{"hate":{"filtered":false,"severity":"safe"}}}]})",
      R"({"choices":[{"content_filter_results":{},"delta":{"content":"","role":"assistant"},)"
      R"("finish_reason":null,"index":0,"logprobs":null}],"created":1714564800,"id":"chatcmpl-az",)"
      R"("model":"gpt-4o-2024-08-06","object":"chat.completion.chunk","system_fingerprint":"fp_1"})",
      R"({"choices":[{"delta":{"content":"Hi"},"finish_reason":"stop","index":0}],"id":"chatcmpl-az"})",
      R"({"choices":[],"id":"chatcmpl-az","system_fingerprint":"fp_2","service_tier":"default",)"
      R"("usage":{"prompt_tokens":3,"completion_tokens":1,"total_tokens":4}})",
      "[DONE]",
  }));
  EXPECT_EQ(d.labels[1], R"({"ResponseMetadata":{"id":"chatcmpl-az","timestamp":)"
                         R"("2024-05-01T12:00:00+00:00","model_id":"gpt-4o-2024-08-06"}})");
  EXPECT_EQ(json::write(*finish_of(d).provider_metadata),
            R"({"openai":{"systemFingerprint":"fp_2","serviceTier":"default"}})");
}

}  // namespace
}  // namespace qelvo::providers::chat_completions
