/*
 * Builds JSON pieces of a chat request body and turns the tool results in a prompt message into
 * tool messages. The builders keep no state: each works from its arguments and returns a value or
 * adds to the object it is given, with unset optional fields left out. The tool-message step does
 * share state, since `place_messages` hands it the same `slots`, `out` and `warnings` for message
 * after message. It may therefore insert among messages written earlier, and has to report each
 * insertion to `slots` before the next position is asked for.
 */
#include "providers/chat_completions/body.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <variant>

#include "core/json/write.hpp"
#include "provider_utils/adapter/tool_output.hpp"
#include "provider_utils/adapter/tool_result_file.hpp"

namespace qelvo::providers::chat_completions {

json::Value function_tool_json(const core::FunctionTool& tool, json::Value parameters) {
  json::Object function;
  function.push_back("name", tool.name);
  function.push_back("parameters", std::move(parameters));
  if (tool.description) function.push_back("description", *tool.description);
  // Tests whether the field is set, not its value, so an explicit false is still written.
  if (tool.strict) function.push_back("strict", *tool.strict);
  json::Object out;
  out.push_back("type", "function");
  out.push_back("function", json::Value(std::move(function)));
  return json::Value(std::move(out));
}

json::Value function_tool_json(const core::FunctionTool& tool) {
  // The schema is copied into the by-value parameter, which leaves `tool` intact for other uses.
  return function_tool_json(tool, tool.input_schema);
}

json::Value tool_call_json(const core::content_part::ToolCall& call, bool id_first) {
  json::Object function;
  function.push_back("name", call.tool_name);
  // The arguments are a string holding JSON, not a nested object: an input of {"a": 1} is sent as
  // the text "{\"a\":1}". Without the null case, a call with no input would carry the text "null",
  // which is no object.
  function.push_back("arguments",
                     call.input.is_null() ? std::string("{}") : json::write(call.input));
  json::Object out;
  if (id_first) out.push_back("id", call.tool_call_id);
  out.push_back("type", "function");
  if (!id_first) out.push_back("id", call.tool_call_id);
  out.push_back("function", json::Value(std::move(function)));
  return json::Value(std::move(out));
}

void add_logprobs(std::optional<bool> logprobs, std::optional<std::uint64_t> top_logprobs,
                  json::Object& body) {
  // A given count outweighs an explicit false: `logprobs` false with `top_logprobs` 3 writes true
  // and 3. A count of 0 is given too, so it also turns the switch on.
  if (logprobs.value_or(false) || top_logprobs) body.push_back("logprobs", true);
  if (top_logprobs) body.push_back("top_logprobs", *top_logprobs);
}

json::Value json_response_format(const core::ResponseFormatJson& format, bool strict) {
  json::Object out;
  // `strict`, the name and the description have no place without a schema, so they are dropped
  // here.
  if (!format.schema) {
    out.push_back("type", "json_object");
    return json::Value(std::move(out));
  }
  json::Object schema;
  schema.push_back("schema", *format.schema);
  schema.push_back("name", format.name ? *format.name : std::string("response"));
  if (format.description) schema.push_back("description", *format.description);
  schema.push_back("strict", strict);
  out.push_back("type", "json_schema");
  out.push_back("json_schema", json::Value(std::move(schema)));
  return json::Value(std::move(out));
}

void warn_unsent_tool_fields(const core::FunctionTool& tool, std::string_view provider,
                             std::vector<core::Warning>& warnings) {
  if (tool.input_examples && !tool.input_examples->empty())
    warnings.push_back(core::Warning::unsupported(
        "input_examples",
        fmt::format("{} has no field for a tool's input examples; those of tool `{}` are not sent",
                    provider, tool.name)));
}

void warn_unsent_result_fields(const core::content_part::ToolResult& result,
                               std::string_view provider, std::vector<core::Warning>& warnings) {
  if (adapter::tool_result_failed(result))
    warnings.push_back(core::Warning::unsupported(
        "is_error", fmt::format("{} has no field for a tool result's error flag; the result of "
                                "call `{}` is sent without it",
                                provider, result.tool_call_id)));
}

namespace detail {

// Results are handled one by one, and a refused file stops the loop at once: messages and warnings
// added for earlier results stay in `out` and `warnings`, so the caller must drop `out` on an
// error, as `place_messages` does.
core::Result<void> append_tool_messages(const core::LanguageModelPromptMessage& message,
                                        std::size_t index, std::string_view provider, bool id_first,
                                        adapter::ToolResultSlots& slots, json::Array& out,
                                        std::vector<core::Warning>& warnings) {
  const bool misplaced = message.role != core::MessageRole::Tool;
  for (const core::ContentPart& part : message.content) {
    const auto* result = std::get_if<core::content_part::ToolResult>(&part);
    if (result == nullptr) continue;
    if (core::Result<void> none = adapter::refuse_tool_result_files(
            provider, *result,
            "a tool message carries the result as text; give the file in a user message");
        !none)
      return none;
    // Read anew for each result, because `out` grows with every pass; for a tool message this
    // makes the insert below an append, which keeps the results in their order.
    std::size_t position = out.size();
    if (misplaced) {
      adapter::ToolResultSlots::Slot slot = slots.slot(*result, index, out.size());
      position = slot.position;
      warnings.push_back(std::move(slot.warning));
    }
    warn_unsent_result_fields(*result, provider, warnings);
    json::Value content(adapter::read_tool_output(result->result).text());
    json::Object tool;
    tool.push_back("role", "tool");
    if (id_first) tool.push_back("tool_call_id", result->tool_call_id);
    tool.push_back("content", std::move(content));
    if (!id_first) tool.push_back("tool_call_id", result->tool_call_id);
    // With three messages in `out` and position 1, the new one becomes index 1 and the old 1 and 2
    // move to 2 and 3.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(position), json::Value(std::move(tool)));
    // Reported for appended messages too, so that `slots` hears of every tool message added here.
    slots.inserted(position);
  }
  return {};
}

}  // namespace detail

}  // namespace qelvo::providers::chat_completions
