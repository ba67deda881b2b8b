#pragma once

// What sets one chat-completions endpoint apart from another: the dialect switches a registry row
// (or a registered entry) carries, or a protocol with a dialect of its own (xAI, Mistral) states,
// and the request builder, the reply mapping and the stream handler obey.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/output.hpp"

namespace qelvo::providers::chat_completions {

struct ProviderProfile {
  // The body key of the output-token limit ("max_tokens" or "max_completion_tokens"); absent,
  // or any other text, leaves the choice to the request builder's reasoning rule.
  std::optional<std::string> max_tokens_key;
  bool supports_tools = true;
  bool supports_response_format = true;
  bool supports_top_k = true;
  // The member of a stream chunk under which the endpoint sends usage; absent means "usage".
  std::optional<std::string> stream_usage_key;

  // The member of the call's provider options read before "openai": a setting missing there is
  // looked up under "openai". Absent: only "openai" is read.
  std::optional<std::string> provider_options_key;
  // A stream request asks for the usage with "stream_options": {"include_usage": true}.
  bool supports_stream_options = true;
  // The option "reasoningFormat" is sent as "reasoning_format".
  bool reasoning_format_option = false;
  // The option "serviceTier" is sent as given. Otherwise only a text is sent, and "flex" and
  // "priority" only for the OpenAI models that offer them.
  bool service_tier_as_given = false;
  // The options "structuredOutputs" and "strictJsonSchema" may turn the JSON-schema format and
  // its strictness off (anything but a JSON false leaves them on).
  bool structured_output_options = false;
  // An assistant message carries its text as one string "content", beside tool calls too, and
  // its reasoning as "reasoning"; its other parts are left out. Otherwise the content beside tool
  // calls is the text or null, without them it takes the form of a user message's, and the
  // reasoning is "reasoning_content".
  bool text_assistant_messages = false;
  // The id of the provider-defined tool sent as {"type": "browser_search"}, on the models of
  // `browser_search_models` only. With it set, every other provider-defined tool is left out with
  // a warning; without it, provider-defined tools are left out silently.
  std::optional<std::string> browser_search_tool;
  std::vector<std::string> browser_search_models;

  // Which members of a message or a delta hold its reasoning: "reasoning_content", else
  // "reasoning"; only "reasoning_content"; or neither (the endpoint's own reader finds it).
  enum class ReasoningMembers { both, reasoning_content, none };
  ReasoningMembers reasoning_members = ReasoningMembers::both;
  // Finish reasons beyond "stop", "length", "content_filter" and "tool_calls", each with what it
  // means (any other is "other").
  std::vector<std::pair<std::string, core::UnifiedFinishReason>> extra_finish_reasons;
  // The member under which the stream's Finish carries provider metadata: "openai" holds the
  // logprobs and prediction counts (and the generate result carries it too), any other member an
  // empty object. Absent: none.
  std::optional<std::string> metadata_key = std::string("openai");
  // The chunk's top-level "citations" (URLs) become url sources, right after the response
  // metadata, with ids "<prefix><n>" from one process-wide counter. Absent: not read.
  std::optional<std::string> citation_source_prefix;
  // Text that only repeats the request's closing assistant message (a prefill the model echoes)
  // is dropped.
  bool drop_prefill_echo = false;
  // An empty text delta is no text: it opens nothing and ends no reasoning.
  bool empty_text_is_none = false;
  // A generate result lists the reasoning before the text (otherwise after it).
  bool reply_reasoning_first = false;

  // How a stream opens and closes its blocks. By default one text block ("0") and one reasoning
  // block ("reasoning-0") serve the whole stream, a chunk's reasoning goes before its text, text
  // or a tool call ends the reasoning, and a finish reason ends every block.
  // `response_blocks`: each response has its own blocks ("text-<id>", "reasoning-<id>", the chunk
  // id or else the choice's index), a chunk's text goes before its reasoning, an empty tool-call
  // list ends no reasoning, a reasoning delta that repeats the block's last one is dropped, a
  // finish reason emits only the pending tool calls (the blocks stay open until the stream ends,
  // then close in the order they opened), and the Finish is lenient: without a finish reason it
  // says "other", a failed stream still reports the last reason and usage, and no usage at all is
  // every count 0.
  bool response_blocks = false;
  // `alternating_blocks`: text and reasoning are never open at once, so a reasoning block ends the
  // text, and each reasoning block has a fresh id ("rc-<nanoseconds since the epoch>"); every tool
  // call arrives whole in one chunk, is emitted there and ends nothing.
  bool alternating_blocks = false;

  friend bool operator==(const ProviderProfile&, const ProviderProfile&) = default;
};

// {"supports_top_k", "supports_tools", "supports_response_format", "stream_usage_key",
//  "max_tokens_key"} in that order, an absent key as null: the profile of a provider record.
[[nodiscard]] json::Value provider_profile_to_value(const ProviderProfile& profile);

}  // namespace qelvo::providers::chat_completions
