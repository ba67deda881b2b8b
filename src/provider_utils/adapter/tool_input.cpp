/*
 * Reads a call's arguments text into a JSON value and shapes that value for APIs that take objects
 * only. Text that does not parse is no failure: it stays a string, which the second step wraps and
 * reports.
 */
#include "provider_utils/adapter/tool_input.hpp"

#include <fmt/format.h>

#include "core/json/parse.hpp"

namespace qelvo::adapter {

json::Value tool_input_from_arguments(const std::string& arguments) {
  if (arguments.empty()) return json::Value(json::Object{});
  if (json::Expected<json::Value> parsed = json::parse(arguments)) return std::move(*parsed);
  // Cut-short arguments such as `{"a":` come back as that text, which object_tool_input turns into
  // {"rawInvalidInput": "{\"a\":"}.
  return json::Value(arguments);
}

json::Value object_tool_input(std::string_view provider, const core::ContentPart::ToolCall& call,
                              std::size_t message_index, std::vector<core::Warning>& warnings) {
  if (call.input.is_object()) return call.input;
  warnings.push_back(core::Warning::compatibility(
      "tool_call", fmt::format("{} takes a tool call's input as a JSON object only: the input of "
                               "call `{}` in the assistant message at prompt index {} is no JSON "
                               "object, and is sent as {{\"rawInvalidInput\": <the input>}}",
                               provider, call.tool_call_id, message_index)));
  json::Object wrapped;
  wrapped.push_back("rawInvalidInput", call.input);
  return json::Value(std::move(wrapped));
}

}  // namespace qelvo::adapter
