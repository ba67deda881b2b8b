// Mistral reply records read from text and chunk records from values, and what they map to.

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/mistral/detail/mapping.hpp"
#include "providers/mistral/wire.hpp"

namespace qelvo::providers::mistral {
namespace {

// Turns a read into one comparable string: "ok" or the error's text. The tables can then list
// successes and failures side by side.
std::string reply_failure(std::string_view text) {
  auto read = read_chat_completion_response(text);
  return read ? std::string("ok") : read.error().to_string();
}

// The parse result is dereferenced unchecked, so every text given here must be valid JSON; only
// the step from value to record is under test.
std::string chunk_failure(std::string_view text) {
  auto read = read_stream_chunk(*json::parse(text));
  return read ? std::string("ok") : read.error().to_string();
}

// Reading a whole reply straight from text. This path is stricter than the chunk path below:
// `choices` is required and a repeated key is refused.
TEST(MistralWire, ReplyFromText) {
  struct Case {
    const char* text;
    const char* failure;  // a prefix: text-path failures end with the position
  };
  // Records may also come as arrays, with fields taken by place. `["i","m"]` ends before the
  // required `choices` at index 3, hence "invalid length 3", although `created` at index 2 may be
  // left out. `["i","m",0,[]]` reads without its fifth element, the usage. In the same way a
  // choice needs its message first, but not its finish reason.
  const Case cases[] = {
      {R"({"choices":[],"usage":{}})", "ok"},
      // No usage, or a null one: no counts, and the reply whole all the same.
      {R"({"choices":[]})", "ok"},
      {R"({"choices":[],"usage":null})", "ok"},
      {"{}", "missing field `choices`"},
      {R"({"model":"a","model":"b","choices":[],"usage":{}})", "duplicate field `model`"},
      {R"({"choices":[{"message":{"role":"a","content":null,"tool_calls":null},"finish_reason":null}],"usage":{}})",
       "ok"},
      {R"({"choices":[{"message":{"role":"a","tool_calls":[{"id":"c","function":{"name":"f"}}]}}],"usage":{}})",
       "ok"},
      {R"({"choices":[],"usage":{"prompt_tokens":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"choices":[],"usage":{"prompt_tokens":1.5}})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"created":-1,"choices":[],"usage":{}})", "invalid value: integer `-1`, expected u64"},
      {R"(["i","m"])", "invalid length 3, expected struct ChatCompletionResponse with 5 elements"},
      {R"(["i","m",0,[]])", "ok"},
      {R"({"choices":[[]],"usage":{}})",
       "invalid length 0, expected struct Choice with 3 elements"},
      {R"({"choices":[[{"role":"a"}]],"usage":{}})", "ok"},
      {R"({"choices":[],"usage":{}} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    const std::string failure = reply_failure(c.text);
    EXPECT_TRUE(failure.starts_with(c.failure)) << c.text << " -> " << failure;
    // The prefix match would hide a lost position, so failing cases are checked for one
    // separately.
    if (std::string_view(c.failure) != "ok") {
      EXPECT_NE(failure.find(" at line "), std::string::npos);
    }
  }
}

// Chunks are read from parsed values, and every top-level field may be absent. A null is not the
// same as absent here: `{}` reads, while a null `choices` or `delta` is refused.
TEST(MistralWire, ChunkFromValue) {
  struct Case {
    const char* text;
    const char* failure;
  };
  // A tool call needs its id and its arguments: an empty `arguments` string gets past that check,
  // a missing one does not. In array form five places are accepted and the sixth element is the
  // one refused.
  const Case cases[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"choices":[{}],"usage":null})", "ok"},
      {R"({"choices":null})", "invalid type: null, expected a sequence"},
      {R"({"choices":[{"delta":null}]})", "invalid type: null, expected struct Delta"},
      {R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"f","arguments":""}}]}}]})",
       "missing field `id`"},
      {R"({"choices":[{"delta":{"tool_calls":[{"id":"c","index":0,"type":"function","function":{"name":"f"}}]}}]})",
       "missing field `arguments`"},
      {"[null,null,null,[],null,null]", "invalid length 6, expected fewer elements in array"},
      {R"({"created":1.5})", "invalid type: floating point `1.5`, expected u64"},
  };
  // Compared whole, not by prefix, because errors on this path carry no position.
  for (const Case& c : cases)
    EXPECT_EQ(chunk_failure(c.text), c.failure) << c.text;
  // Parsing to a value keeps the last of two equal keys, so no duplicate is left for the record
  // reader to see; the text path above refuses the same pair.
  auto twice = read_stream_chunk(*json::parse(R"({"model":"a","model":"b"})"));
  EXPECT_EQ(twice->model, "b");
  // Content that is not a string does not fail the chunk; it is kept as the JSON value it was.
  auto number = read_stream_chunk(*json::parse(R"({"choices":[{"delta":{"content":42}}]})"));
  EXPECT_EQ(json::write(*number->choices[0].delta.content_items), "42");
}

// Text and reasoning are drawn from the same content by two functions, each joining its own kind
// of part in order with nothing between: "x" and "y" give "xy", the thinking parts "ab".
TEST(MistralMapping, ContentTextAndReasoning) {
  struct Case {
    const char* content;
    const char* text;
    const char* reasoning;
  };
  // A null expectation means no text at all, which is also the result for an empty string. In the
  // last case each item is passed over for its own reason: text that is a number, no type,
  // thinking that is not a list, an item that is no object, and empty text. A lone part outside an
  // array is not read either.
  const Case cases[] = {
      {R"([{"type":"thinking","thinking":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},
          {"type":"text","text":"x"},{"type":"text","text":"y"}])",
       "xy", "ab"},
      {R"("plain")", "plain", nullptr},
      {R"("")", nullptr, nullptr},
      {R"({"type":"text","text":"x"})", nullptr, nullptr},
      {"null", nullptr, nullptr},
      {R"([{"type":"text","text":5},{"text":"n"},{"type":"thinking","thinking":"s"},7,
          {"type":"text","text":""}])",
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<json::Value> content = *json::parse(c.content);
    // Makes the null case test an empty optional instead of one that holds a JSON null.
    if (content->is_null()) content.reset();
    EXPECT_EQ(detail::mistral_message_text(content),
              c.text ? std::optional<std::string>(c.text) : std::nullopt)
        << c.content;
    EXPECT_EQ(detail::mistral_message_reasoning(content),
              c.reasoning ? std::optional<std::string>(c.reasoning) : std::nullopt)
        << c.content;
  }
}

// Finish reasons go through the shared mapping with Mistral's dialect, where "model_length" counts
// as a length stop and "error" falls under Other.
TEST(MistralMapping, FinishReasonsAndUsage) {
  EXPECT_EQ(chat_completions::map_finish_reason_in(detail::kMistralDialect, "model_length").unified,
            core::UnifiedFinishReason::Length);
  EXPECT_EQ(chat_completions::map_finish_reason_in(detail::kMistralDialect, "error").unified,
            core::UnifiedFinishReason::Other);
  // The raw reason keeps the spelling it came with, capitals included.
  EXPECT_EQ(chat_completions::map_finish_reason_in(detail::kMistralDialect, "STOP").raw, "STOP");
  EXPECT_EQ(chat_completions::map_finish_reason_in(detail::kMistralDialect, "tool_calls").unified,
            core::UnifiedFinishReason::ToolCalls);
  EXPECT_EQ(
      chat_completions::map_finish_reason_in(detail::kMistralDialect, "content_filter").unified,
      core::UnifiedFinishReason::ContentFilter);

  struct Case {
    const char* usage;
    const char* input;
  };
  // The cached count is taken from the first field that is present, `num_cached_tokens` before
  // either details object: 30 wins over 40, leaving 100 - 30 = 70 uncached. A zero there also
  // wins, so the 40 is ignored and no cache_read is written. With 30 cached out of 10 the uncached
  // count stops at 0, since an unsigned subtraction would wrap to a huge number.
  const Case cases[] = {
      {R"({"prompt_tokens":100,"num_cached_tokens":30,"prompt_tokens_details":{"cached_tokens":40}})",
       R"({"total":100,"no_cache":70,"cache_read":30})"},
      {R"({"prompt_tokens":100,"prompt_tokens_details":null,"prompt_token_details":{"cached_tokens":40}})",
       R"({"total":100,"no_cache":60,"cache_read":40})"},
      {R"({"prompt_tokens":100,"num_cached_tokens":0,"prompt_tokens_details":{"cached_tokens":40}})",
       R"({"total":100,"no_cache":100})"},
      {R"({"prompt_tokens":10,"num_cached_tokens":30})",
       R"({"total":10,"no_cache":0,"cache_read":30})"},
      {"{}", R"({"total":null})"},  // not reported, which is not zero
  };
  for (const Case& c : cases) {
    auto usage = read_usage(*json::parse(c.usage));
    const core::Usage converted = detail::convert_mistral_usage(*usage);
    EXPECT_EQ(json::write(core::token_usage_to_value(converted.input_tokens)), c.input) << c.usage;
  }
  // An empty details object is present but has no count. The raw usage keeps that difference: the
  // absent plural field is written as null, the singular one as an object with a null count.
  auto empty = read_usage(*json::parse(R"({"prompt_token_details":{}})"));
  const core::Usage converted = detail::convert_mistral_usage(*empty);
  EXPECT_EQ(json::write(core::token_usage_to_value(converted.output_tokens)), R"({"total":null})");
  EXPECT_EQ(
      json::write(*converted.raw),
      R"({"prompt_tokens":null,"completion_tokens":null,"total_tokens":null,)"
      R"("num_cached_tokens":null,"prompt_tokens_details":null,"prompt_token_details":{"cached_tokens":null}})");
}

}  // namespace
}  // namespace qelvo::providers::mistral
