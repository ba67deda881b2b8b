/*
 * Sorts a tool result's output into a kind and a pointer to the value that matters, so that
 * rendering it as text, listing its items and telling failure from success all start from one
 * reading. The reading copies nothing, so the JSON passed in has to outlive the view. The checks
 * use it to refuse malformed text items, then go over the files, and stop at the first error.
 */
#include "provider_utils/adapter/tool_output.hpp"

#include <fmt/format.h>

#include <string_view>
#include <variant>

#include "core/json/write.hpp"
#include "core/types/tool_result_output.hpp"
#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::adapter {

namespace {

// What the providers read of a content item.
constexpr auto kTextItem = member_table(keys::string("text").required());
// Not required, unlike `text`: a file without a name passes, and a name that is no string is
// refused.
constexpr auto kFileItem = member_table(keys::string("filename"));

struct Tag {
  std::string_view type;
  ToolOutputKind kind;
};

constexpr Tag kTags[] = {
    {"text", ToolOutputKind::Text},
    {"json", ToolOutputKind::Json},
    {"content", ToolOutputKind::Content},
    {"error", ToolOutputKind::Error},
    {"error-text", ToolOutputKind::ErrorText},
    {"error-json", ToolOutputKind::ErrorJson},
    {"execution-denied", ToolOutputKind::Denied},
};

// A string goes out without its JSON quotes: the value "42" gives 42.
std::string as_text(const json::Value& value) {
  return value.is_string() ? value.as_string() : json::write(value);
}

}  // namespace

ToolOutput read_tool_output(const json::Value& output) {
  const json::Value* type = output.find("type");
  const json::Value* value = output.find("value");
  if (type == nullptr || !type->is_string() || value == nullptr)
    return {ToolOutputKind::Plain, &output};
  for (const Tag& tag : kTags) {
    if (tag.type != type->as_string()) continue;
    // Content is a list of items; any other "value" is still what the tool answered, as text.
    if (tag.kind == ToolOutputKind::Content && !value->is_array())
      return {ToolOutputKind::Text, value};
    return {tag.kind, value};
  }
  // An unknown type such as "image" keeps its wrapper: the whole object counts as the tool's JSON.
  return {ToolOutputKind::Plain, &output};
}

bool ToolOutput::is_error() const noexcept {
  return kind == ToolOutputKind::Error || kind == ToolOutputKind::ErrorText ||
         kind == ToolOutputKind::ErrorJson;
}

bool ToolOutput::is_json() const noexcept {
  return kind == ToolOutputKind::Json || kind == ToolOutputKind::ErrorJson;
}

// as_array relies on read_tool_output, which gives the Content kind only to a value that is an
// array.
const json::Array* ToolOutput::items() const noexcept {
  return kind == ToolOutputKind::Content ? &value->as_array() : nullptr;
}

std::string content_item_text(const json::Value& item) {
  const json::Value* type = item.find("type");
  if (type == nullptr || !type->is_string() || type->as_string() != "text")
    return json::write(item);
  const json::Value* text = item.find("text");
  return text != nullptr && text->is_string() ? text->as_string() : std::string();
}

std::string ToolOutput::text() const {
  switch (kind) {
    case ToolOutputKind::Json:
    case ToolOutputKind::ErrorJson:
      return json::write(*value);
    case ToolOutputKind::Content: {
      // One item a line: joined without a break, two texts would run into one word.
      std::string out;
      for (const json::Value& item : value->as_array()) {
        // Comparing addresses finds the first item, so the loop must go by reference; items a and
        // b give "a\nb", and an empty list gives an empty text.
        if (&item != &value->as_array().front()) out += '\n';
        out += content_item_text(item);
      }
      return out;
    }
    case ToolOutputKind::Denied:
      return value->is_string() ? value->as_string() : std::string("Tool call execution denied.");
    // Text can hold a non-string here, since a content output whose value is no list arrives as
    // Text: {"a":1} is then written as JSON.
    default:
      return as_text(*value);
  }
}

std::optional<core::CoreError> check_tool_output(const json::Value& output,
                                                 std::string_view place) {
  // The array belongs to `output`, not to the temporary ToolOutput, so the pointer stays valid
  // through the loop.
  if (const json::Array* items = read_tool_output(output).items()) {
    for (std::size_t i = 0; i < items->size(); ++i) {
      const json::Value& item = (*items)[i];
      const std::string* type = item.find_string("type");
      if (type == nullptr || *type != "text") continue;
      if (std::optional<core::CoreError> refused =
              check_declared_keys(item, kTextItem, fmt::format("{}.result.value[{}]", place, i)))
        return refused;
    }
  }
  // Runs for every kind of output and after the text items, so a bad text item is reported even
  // when a bad file precedes it.
  for (const core::ToolResultFile& file : core::tool_result_files(output)) {
    if (file.block) continue;  // Anthropic's own block, whose keys are Anthropic's
    if (std::optional<core::CoreError> refused =
            check_declared_keys(*file.item, kFileItem, fmt::format("{}.{}", place, file.place)))
      return refused;
  }
  return std::nullopt;
}

std::optional<core::CoreError> check_tool_outputs(
    const std::vector<core::LanguageModelPromptMessage>& prompt) {
  for (std::size_t m = 0; m < prompt.size(); ++m) {
    const std::vector<core::ContentPart>& parts = prompt[m].content;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const auto* result = std::get_if<core::ContentPart::ToolResult>(&parts[p]);
      if (result == nullptr) continue;
      if (std::optional<core::CoreError> refused =
              check_tool_output(result->result, fmt::format("prompt[{}].content[{}]", m, p)))
        return refused;
    }
  }
  return std::nullopt;
}

bool tool_result_failed(const core::ContentPart::ToolResult& result) {
  // Either sign is enough: an explicit false in `is_error` does not override an error output.
  return result.is_error.value_or(false) || read_tool_output(result.result).is_error();
}

}  // namespace qelvo::adapter
