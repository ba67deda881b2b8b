#pragma once

// Pieces of a chat-completions request body that an endpoint with a body builder of its own
// writes as the protocol does: a function tool, an assistant's tool call, a JSON response
// format, the warnings for what these records hold that the protocol has no field for, and the
// message each prompt part goes in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "core/types/tool.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/file_part.hpp"
#include "provider_utils/adapter/part_placement.hpp"

namespace qelvo::providers::chat_completions {

// {"type": "function", "function": {"name", "parameters", "description"?, "strict"?}}, with
// `parameters` as the tool's input schema.
[[nodiscard]] json::Value function_tool_json(const core::FunctionTool& tool,
                                             json::Value parameters);
[[nodiscard]] json::Value function_tool_json(const core::FunctionTool& tool);

// An assistant message's tool call: {"type": "function", "id", "function": {"name",
// "arguments"}}, the arguments the input as JSON text ("{}" for a null input); with `id_first`
// the id goes before the type.
[[nodiscard]] json::Value tool_call_json(const core::content_part::ToolCall& call,
                                         bool id_first = false);

// A JSON response format: {"type": "json_object"} without a schema, else {"type": "json_schema",
// "json_schema": {"schema", "name" ("response" by default), "description"?, "strict": `strict`}}.
[[nodiscard]] json::Value json_response_format(const core::ResponseFormatJson& format, bool strict);

// The log-probabilities asked for: "logprobs": true when `logprobs` is true or a count of
// `top_logprobs` is given (the count needs the switch), then "top_logprobs". Nothing is written
// for `logprobs` false alone, which is what the endpoint does without it.
void add_logprobs(std::optional<bool> logprobs, std::optional<std::uint64_t> top_logprobs,
                  json::Object& body);

// The warnings for what a function tool holds that the chat-completions tool has no field for
// (its `input_examples`), appended to `warnings`; `provider` names the API in the details.
void warn_unsent_tool_fields(const core::FunctionTool& tool, std::string_view provider,
                             std::vector<core::Warning>& warnings);

// The warning for a failed tool result (marked `is_error`, or an error output), which a
// chat-completions tool message has no field for: the output goes without the mark. Nothing for
// a result that did not fail.
void warn_unsent_result_fields(const core::content_part::ToolResult& result,
                               std::string_view provider, std::vector<core::Warning>& warnings);

namespace detail {

// The steps of place_messages (below): the tool messages of `message`'s results, each where
// `slots` puts it for a user or assistant message, at the end of `out` for a tool message.
[[nodiscard]] core::Result<void> append_tool_messages(
    const core::LanguageModelPromptMessage& message, std::size_t index, std::string_view provider,
    bool id_first, adapter::ToolResultSlots& slots, json::Array& out,
    std::vector<core::Warning>& warnings);

}  // namespace detail

// The chat-completions messages of a prompt, in order, each part where it goes in messages whose
// only place for a tool result is a tool message and whose user messages have no form for what
// the model said. `convert` ((message, index, out) -> core::Result<void>) writes a system, user
// or assistant message itself into `out`, without its tool results; `index` is the message's
// place in the prompt, which the texts name.
// - A tool message's results become tool messages.
// - What no provider takes where it stands (a user message's tool calls and reasoning, a system
//   message's parts other than text) fails the call before anything is sent
//   (adapter::refuse_misplaced_parts), and so does a file in an assistant message, whose content
//   is text in every form.
// - A user message's results go as tool messages before it (they answer the calls of the
//   assistant turn before), an assistant message's after it, and either right after the
//   message with its call where that is an earlier one (adapter::ToolResultSlots), each warned
//   about by name (Compatibility "tool_result"); such a message that holds nothing else is not
//   written.
// A tool message is {"role": "tool", "content", "tool_call_id"} (`id_first`: the id before the
// content), the content the output's text (adapter::ToolOutput::text: a typed output's value,
// never its wrapper), and the warnings of warn_unsent_result_fields; a file in the result, which
// text would turn into base64 letters, fails the call (unsupported functionality naming `provider`
// and the file).
template <class Convert>
[[nodiscard]] core::Result<json::Array> place_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt, std::string_view provider,
    bool id_first, std::vector<core::Warning>& warnings, Convert&& convert) {
  using core::MessageRole;
  json::Array out;
  out.reserve(prompt.size());
  adapter::ToolResultSlots slots(prompt, provider, "tool message");
  std::vector<std::size_t> files_left_out;
  const auto place = [&](const core::LanguageModelPromptMessage& given,
                         std::size_t index) -> core::Result<void> {
    slots.begin(index, out.size());
    std::optional<core::LanguageModelPromptMessage> without_files;
    if (given.role == MessageRole::Assistant) without_files = adapter::without_file_parts(given);
    if (without_files) files_left_out.push_back(index);
    const core::LanguageModelPromptMessage& message = without_files ? *without_files : given;
    if (message.role == MessageRole::Tool)
      return detail::append_tool_messages(message, index, provider, id_first, slots, out, warnings);
    if (core::Result<void> refused = adapter::refuse_misplaced_parts(provider, message, index);
        !refused)
      return refused;
    if (message.role == MessageRole::User) {
      if (core::Result<void> placed = detail::append_tool_messages(message, index, provider,
                                                                   id_first, slots, out, warnings);
          !placed)
        return placed;
    }
    if (message.role == MessageRole::System || !adapter::only_tool_results(message.content)) {
      if (core::Result<void> converted = convert(message, index, out); !converted) return converted;
    }
    if (message.role == MessageRole::Assistant)
      return detail::append_tool_messages(message, index, provider, id_first, slots, out, warnings);
    return {};
  };
  for (std::size_t index = 0; index < prompt.size(); ++index)
    if (core::Result<void> placed = place(prompt[index], index); !placed)
      return std::unexpected(std::move(placed.error()));
  if (!files_left_out.empty())
    warnings.push_back(adapter::unsent_assistant_files(provider, files_left_out));
  return out;
}

}  // namespace qelvo::providers::chat_completions
