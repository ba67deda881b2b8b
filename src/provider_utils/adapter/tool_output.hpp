#pragma once
// A tool result's output read once, for every provider: what a typed output holds is its value,
// and the model is sent that value, never the wrapper around it.
//
// An output is typed when it is an object with a string "type" and a "value" member:
//   {"type": "text", "value": "42"}            the tool's text
//   {"type": "json", "value": {...}}           the tool's JSON value (any JSON)
//   {"type": "content", "value": [...]}        content items: {"type": "text", "text": ...},
//                                              files (core/types/tool_result_output.hpp), and
//                                              any other item as the tool's own JSON
//   {"type": "error-text", "value": "..."}     a failure, told in text
//   {"type": "error-json", "value": {...}}     a failure, told in JSON
//   {"type": "error", "value": ...}            a failure, read as a text output is
//   {"type": "execution-denied", "value": ...} a call the user refused to run: the reason given
//                                              as a string, else a sentence that says so
// A "content" output whose value is no list is read as a text output. Every other value (a
// string, a number, an object of another shape) is plain: the tool's JSON as given.
//
// A provider whose tool message carries text sends `text()`; one that takes a JSON value takes
// `value` of the JSON kinds; one that takes content items walks `items()`. Files keep their own
// rule (tool_result_file.hpp), applied before any of these.
//
// What every provider reads of an item is checked once, for every provider, before a body is built
// (`check_tool_outputs`, which the language runner calls): a text item of a content output
// without its words in a string "text" would go out as an empty text, a file's "filename" that is
// no string as a file without its name.

#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"
#include "core/types/error.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::adapter {

enum class ToolOutputKind { Text, Json, Content, Error, ErrorText, ErrorJson, Denied, Plain };

// A view of an output (which outlives it).
struct ToolOutput {
  ToolOutputKind kind = ToolOutputKind::Plain;
  // The typed output's "value"; for a plain output the output itself.
  const json::Value* value = nullptr;

  // The tool reported a failure (an "error", "error-text" or "error-json" output).
  [[nodiscard]] bool is_error() const noexcept;
  // The value is JSON to be read as such ("json", "error-json"), not text.
  [[nodiscard]] bool is_json() const noexcept;
  // The content items of a "content" output; nullptr for every other kind.
  [[nodiscard]] const json::Array* items() const noexcept;
  // The output as the model reads it in text: a string as itself, a JSON value as its compact
  // JSON text, content items one a line (a text item as its text, any other as its compact
  // JSON text), a denial as its reason.
  [[nodiscard]] std::string text() const;
};

[[nodiscard]] ToolOutput read_tool_output(const json::Value& output);

// The text a content item gives as a line of `ToolOutput::text`, or a text block of its own: a
// text item's "text" (empty when that is no string, which `check_tool_outputs` refuses before),
// any other item's compact JSON text.
[[nodiscard]] std::string content_item_text(const json::Value& item);

// The first item of `output` (a tool result's output, at `place` in the prompt:
// "prompt[2].content[0]") that no provider can send as given, refused with InvalidArgumentError
// naming its path, as a provider's member is refused:
//   a text item of a content output whose "text" is no string: "invalid type for
//     `prompt[2].content[0].result.value[1].text`: integer `4242`, expected a string";
//   one without it (or with it null, as an item written with "value" in its place): "missing
//     field `text` in `prompt[2].content[0].result.value[1]`";
//   a file item (core/types/tool_result_output.hpp) whose "filename" is no string.
// An item's other keys are left as given.
[[nodiscard]] std::optional<core::CoreError> check_tool_output(const json::Value& output,
                                                               std::string_view place);

// check_tool_output for every tool result of `prompt`, in order.
[[nodiscard]] std::optional<core::CoreError> check_tool_outputs(
    const std::vector<core::LanguageModelPromptMessage>& prompt);

// The result failed: the caller marked it `is_error`, or its output is an error output.
[[nodiscard]] bool tool_result_failed(const core::ContentPart::ToolResult& result);

}  // namespace qelvo::adapter
