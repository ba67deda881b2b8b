// The xAI reply mapping: content order, the prefill echo, url sources, finish reasons, usage.

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/xai/detail/mapping.hpp"
#include "providers/xai/wire.hpp"

namespace qelvo::providers::xai::detail {
namespace {

// Takes the reply through the dialect's reader and then the shared mapper. The sent messages
// matter because the mapper compares the reply with them to find a prefill echo; by default there
// are none.
core::LanguageModelGenerateResult map(std::string_view reply_text,
                                      std::string_view messages = "[]") {
  auto chat = kXaiDialect.read_reply(reply_text, 200);
  EXPECT_TRUE(chat.has_value());
  json::Value sent = *json::parse(messages);
  return chat_completions::map_chat_reply(*chat, kXaiDialect, sent.as_array());
}

// Goes through the serialised form of the whole result, so the tests also cover how content parts
// are written.
std::string content_json(const core::LanguageModelGenerateResult& result) {
  json::Value value = core::generate_result_to_value(result);
  return json::write(*value.find("content"));
}

// The prefix is 11 characters long, so "xai-source-1" gives 1. A part that is not a source makes
// std::get throw.
std::uint64_t source_number(const core::OutputContentPart& part) {
  const std::string& id = std::get<core::OutputContentPart::Source>(part).id;
  EXPECT_TRUE(id.starts_with("xai-source-")) << id;
  return std::stoull(id.substr(11));
}

TEST(XaiMapping, ContentInOrderWithSourcesNumberedByTheAnswer) {
  const auto result =
      map(R"({"id":"r","model":"grok-4","created":0,"citations":["https://a","https://b"],
      "choices":[{"message":{"role":"assistant","content":"Hi","reasoning_content":"why",
      "tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{\"a\":1}"}},
                    {"id":"c2","function":{"name":"g","arguments":""}},
                    {"id":"c3","function":{"name":"h","arguments":"{bad"}}]}}]})");
  // Seven parts: one reasoning, one text, three tool calls and two citations. The sources
  // therefore sit at indexes 5 and 6.
  ASSERT_EQ(result.content.size(), 7u);
  const std::string json = content_json(result);
  // The reasoning before the text, as the model wrote them.
  EXPECT_TRUE(json.starts_with(R"([{"Reasoning":{"text":"why","provider_metadata":null}},)"
                               R"({"Text":{"text":"Hi"}},)"))
      << json;
  // Tool arguments arrive as a string and are parsed into a JSON value. Blank arguments become an
  // empty object, and text that does not parse, such as "{bad", is kept as a string so that the
  // call is not lost.
  EXPECT_NE(json.find(R"("tool_call_id":"c1","tool_name":"f","input":{"a":1})"), std::string::npos);
  EXPECT_NE(json.find(R"("tool_call_id":"c2","tool_name":"g","input":{})"), std::string::npos);
  EXPECT_NE(json.find(R"("input":"{bad")"), std::string::npos);
  EXPECT_EQ(source_number(result.content[5]), 0u);
  EXPECT_EQ(source_number(result.content[6]), 1u);
  EXPECT_EQ(std::get<core::OutputContentPart::Source>(result.content[5]).url, "https://a");
  const auto next = map(R"({"citations":["https://c"],"choices":[{"message":{"role":"a"}}]})");
  // Each answer numbers its own sources from 0.
  EXPECT_EQ(source_number(next.content[0]), 0u);

  EXPECT_EQ(result.response.id, "r");
  EXPECT_EQ(result.response.model_id, "grok-4");
  // A created value of 0 is a real time, the epoch, and differs from a missing one, which leaves
  // the timestamp unset.
  EXPECT_EQ(result.response.timestamp, "1970-01-01T00:00:00+00:00");
  EXPECT_FALSE(next.response.timestamp.has_value());
  // The reply has no finish_reason: the unified reason is then Other and the raw one stays unset.
  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::Other);
  EXPECT_FALSE(result.finish_reason.raw.has_value());
}

TEST(XaiMapping, PrefillEchoDropsOnlyTheText) {
  const std::string reply =
      R"({"choices":[{"message":{"role":"assistant","content":"Sure","reasoning_content":"r"}}]})";
  struct Case {
    const char* messages;
    bool text;
  };
  // The text goes when the last sent message is from the assistant and its plain string content
  // equals the reply's. A different text, a user message with the same text, or content given as
  // an array of parts keeps it.
  const Case cases[] = {
      {R"([{"role":"user","content":"x"},{"role":"assistant","content":"Sure"}])", false},
      {R"([{"role":"assistant","content":"Sure!"}])", true},
      {R"([{"role":"user","content":"Sure"}])", true},
      {R"([{"role":"assistant","content":[{"type":"text","text":"Sure"}]}])", true},
      {"[]", true},
  };
  for (const Case& c : cases) {
    const auto result = map(reply, c.messages);
    // The reasoning part survives in each case, so the count is 2 with the text and 1 without.
    EXPECT_EQ(result.content.size(), c.text ? 2u : 1u) << c.messages;
  }
  EXPECT_TRUE(map(R"({"choices":[{"message":{"role":"a","content":"","reasoning_content":""}}]})")
                  .content.empty());
}

TEST(XaiMapping, FinishReasons) {
  struct Case {
    const char* raw;
    core::UnifiedFinishReason unified;
  };
  // Matching is case-sensitive, so "STOP" is unknown and maps to Other. The older function_call
  // counts as a tool call, and the raw reason is kept exactly as sent whether or not it is known.
  const Case cases[] = {{"stop", core::UnifiedFinishReason::Stop},
                        {"length", core::UnifiedFinishReason::Length},
                        {"content_filter", core::UnifiedFinishReason::ContentFilter},
                        {"tool_calls", core::UnifiedFinishReason::ToolCalls},
                        {"function_call", core::UnifiedFinishReason::ToolCalls},
                        {"STOP", core::UnifiedFinishReason::Other},
                        {"", core::UnifiedFinishReason::Other}};
  for (const Case& c : cases) {
    const core::FinishReason reason = chat_completions::map_finish_reason_in(kXaiDialect, c.raw);
    EXPECT_EQ(reason.unified, c.unified) << c.raw;
    EXPECT_EQ(reason.raw, c.raw);
  }
}

// Cached tokens normally count as part of the prompt: 100 with 30 cached leaves 70 uncached. A
// prompt smaller than its cached count is taken to exclude it, so 20 and 30 add up to 50, while
// equal counts of 30 are still inclusive and leave 0. Reasoning tokens are added on top of the
// completion: 5 and 7 make 12. In the last case 5 plus 4294967295 would wrap to 4 in 32 bits.
TEST(XaiMapping, Usage) {
  // A null input or output means that side is not checked for the case.
  struct Case {
    const char* usage;
    const char* input;
    const char* output;
  };
  // total, no_cache, cache_read, cache_write, text, reasoning
  const Case cases[] = {
      {R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":30}})",
       R"({"total":100,"no_cache":70,"cache_read":30})", R"({"total":0,"text":0,"reasoning":0})"},
      {R"({"prompt_tokens":20,"prompt_tokens_details":{"cached_tokens":30}})",
       R"({"total":50,"no_cache":20,"cache_read":30})", nullptr},
      {R"({"prompt_tokens":30,"prompt_tokens_details":{"cached_tokens":30}})",
       R"({"total":30,"no_cache":0,"cache_read":30})", nullptr},
      {R"({"completion_tokens":5,"completion_tokens_details":{"reasoning_tokens":7}})", nullptr,
       R"({"total":12,"text":5,"reasoning":7})"},
      // Sums saturate instead of wrapping around.
      {R"({"prompt_tokens":5,"prompt_tokens_details":{"cached_tokens":4294967295},
          "completion_tokens":4294967295,"completion_tokens_details":{"reasoning_tokens":9}})",
       R"({"total":4294967295,"no_cache":5,"cache_read":4294967295})",
       R"({"total":4294967295,"text":4294967295,"reasoning":9})"},
  };
  for (const Case& c : cases) {
    auto usage = read_xai_usage(*json::parse(c.usage));
    ASSERT_TRUE(usage.has_value());
    const core::Usage converted = convert_xai_usage(*usage);
    if (c.input) {
      EXPECT_EQ(json::write(core::token_usage_to_value(converted.input_tokens)), c.input);
    }
    if (c.output) {
      EXPECT_EQ(json::write(core::token_usage_to_value(converted.output_tokens)), c.output);
    }
  }

  // What the record does not hold follows as sent: among it what xAI bills for its server-side
  // tools and live search, which the provider metadata carries too (a null count is none).
  const auto only_prompt = map(
      R"({"usage":{"num_sources_used":3,"prompt_tokens":10,"extra":{"a":[1]},)"
      R"("server_side_tool_usage_details":{"web_search_calls":2},"num_server_side_tools_used":null},)"
      R"("choices":[{"message":{"role":"a"}}]})");
  // The known token members come first, null where missing, and the others follow in the order
  // sent. So prompt_tokens moves ahead of num_sources_used, and the null tool count is still
  // written.
  EXPECT_EQ(json::write(*only_prompt.usage.raw),
            R"({"prompt_tokens":10,"completion_tokens":null,"total_tokens":null,)"
            R"("prompt_tokens_details":null,"completion_tokens_details":null,)"
            R"("num_sources_used":3,"extra":{"a":[1]},)"
            R"("server_side_tool_usage_details":{"web_search_calls":2},)"
            R"("num_server_side_tools_used":null})");
  // The metadata renames the outer keys to camel case but leaves the keys inside the details
  // object alone. The null count is left out here, though the raw usage above keeps it.
  EXPECT_EQ(json::write(*only_prompt.provider_metadata),
            R"({"xai":{"numSourcesUsed":3,"serverSideToolUsageDetails":{"web_search_calls":2}}})");
  // With neither sources nor server-side tools reported there is no metadata at all, not an empty
  // xai object.
  EXPECT_FALSE(map(R"({"usage":{"prompt_tokens":1},"choices":[{"message":{"role":"a"}}]})")
                   .provider_metadata.has_value());
  auto details = read_xai_usage(*json::parse(
      R"({"prompt_tokens_details":{"cached_tokens":1},"completion_tokens_details":{}})"));
  // A details object that was sent is written back with its missing members as null, even when it
  // was empty. One that was not sent is written as a plain null, as in the raw usage above.
  EXPECT_EQ(
      json::write(serialize_xai_usage(*details)),
      R"({"prompt_tokens":null,"completion_tokens":null,"total_tokens":null,)"
      R"("prompt_tokens_details":{"text_tokens":null,"audio_tokens":null,"image_tokens":null,)"
      R"("cached_tokens":1},"completion_tokens_details":{"reasoning_tokens":null,)"
      R"("audio_tokens":null,"accepted_prediction_tokens":null,"rejected_prediction_tokens":null}})");

  // A reply without usage gets the shared zero counts but no raw usage, so a caller can tell it
  // from a reply that reported zeros. The unset no_cache on the output side shows that a count
  // which does not apply there stays unset and is not 0.
  const auto none = map(R"({"choices":[{"message":{"role":"a"}}]})");
  EXPECT_EQ(json::write(core::usage_to_value(none.usage)),
            json::write(core::usage_to_value(chat_completions::zero_usage())));
  EXPECT_FALSE(none.usage.raw.has_value());
  EXPECT_EQ(none.usage.input_tokens.cache_write, 0u);
  EXPECT_FALSE(none.usage.output_tokens.no_cache.has_value());
}

}  // namespace
}  // namespace qelvo::providers::xai::detail
