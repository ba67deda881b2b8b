/*
 * Reads and writes tools, tool choices and response formats as JSON. The plain functions at the
 * end enter the JSON framework, which comes back to the Reader and Emit specializations here. Each
 * emit template serves both Writer and ValueBuilder, so JSON text and document values keep the
 * same shape.
 */
#include "core/types/tool.hpp"

#include <array>
#include <utility>

namespace qelvo::core {
namespace {

// The object form of a tool choice before it is checked: {"type": ..., "toolName": ...}.
struct ToolChoiceObject {
  std::string type;
  // Optional so that a missing toolName gets past parsing and meets its own error message in the
  // reader.
  std::optional<std::string> tool_name;
};

}  // namespace
}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::ToolChoiceObject> {
  static constexpr std::string_view name = "ToolChoiceObject";
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{
      field("type", &core::ToolChoiceObject::type),
      field("toolName", &core::ToolChoiceObject::tool_name),
  };
};

namespace {

// Writes "type" first and then the tool's fields into the same object, giving
// {"type":"provider","id":...,"name":...,"args":...}. The tag is not a member of either record, so
// it has to be written by hand.
template <class W>
void emit_tool(W& w, const core::Tool& tool) {
  w.begin_object();
  if (const auto* function = std::get_if<core::FunctionTool>(&tool)) {
    w.key("type").value("function");
    emit_fields(w, *function);
  } else {
    w.key("type").value("provider");
    emit_fields(w, std::get<core::ProviderTool>(tool));
  }
  w.end_object();
}

// Three kinds become bare strings and ignore tool_name; Kind::Tool alone becomes an object, such
// as {"type":"tool","toolName":"search"}. There is no default case, so a new Kind needs a case
// here and a matching branch in the reader.
template <class W>
void emit_tool_choice(W& w, const core::ToolChoice& choice) {
  switch (choice.kind) {
    case core::ToolChoice::Kind::Auto:
      w.value("auto");
      return;
    case core::ToolChoice::Kind::None:
      w.value("none");
      return;
    case core::ToolChoice::Kind::Required:
      w.value("required");
      return;
    case core::ToolChoice::Kind::Tool:
      w.begin_object();
      w.key("type").value("tool");
      w.key("toolName").value(choice.tool_name);
      w.end_object();
      return;
  }
}

template <class W>
void emit_response_format(W& w, const core::ResponseFormat& format) {
  if (const auto* json_format = std::get_if<core::ResponseFormatJson>(&format)) {
    w.begin_object();
    w.key("Json");
    Emit<core::ResponseFormatJson>::emit(w, *json_format);
    w.end_object();
  } else {
    // The variant without data is written as a bare string, not as an object with one key.
    w.value("Text");
  }
}

}  // namespace

Expected<core::Tool> Reader<core::Tool>::read(Input in) {
  static constexpr std::array<Variant<core::Tool>, 2> variants{{
      {"function", VariantShape::Struct, &read_as<core::Tool, core::FunctionTool>},
      {"provider", VariantShape::Struct, &read_as<core::Tool, core::ProviderTool>},
  }};
  // The result is held rather than returned at once because a failure may get a hint appended
  // below. A nested OpenAI tool has a valid "type" but lacks the members beside it, so it fails
  // here first.
  Expected<core::Tool> tool = read_tagged(in, "type", "Tool", variants);
  // OpenAI's form nests the function's members under `function`; here they stand beside `type`.
  if (!tool && detail::key_watch() != nullptr && in.value().is_object() &&
      in.value().find("function") != nullptr)
    tool.error().message +=
        R"(; a tool in OpenAI's form {"type": "function", "function": {...}} is not taken: give )"
        R"(the function's `name`, `description` and `parameters` (as `input_schema`) beside )"
        R"(`type`)";
  return tool;
}

void Emit<core::Tool>::emit(Writer& w, const core::Tool& tool) {
  emit_tool(w, tool);
}
void Emit<core::Tool>::emit(ValueBuilder& w, const core::Tool& tool) {
  emit_tool(w, tool);
}

// The value is first taken as a string or a {type, toolName} object (anything else gets the
// generic untagged failure), then checked, so that the common mistakes get a message that says
// what is accepted.
Expected<core::ToolChoice> Reader<core::ToolChoice>::read(Input in) {
  // A tag of another type is refused at the tag, as a tagged record's is, rather than as a value
  // that fits neither form.
  if (in.value().is_object()) {
    // A missing "type" is let through here; only one that is present and not a string is refused.
    if (Value* type = in.value().as_object().find("type"); type != nullptr && !type->is_string()) {
      // Must be in scope while the error is built, so that the failure is placed at "type".
      detail::PathStep step("type");
      return std::unexpected(in.child(*type).invalid_type("a string"));
    }
  }
  using Repr = std::variant<std::string, core::ToolChoiceObject>;
  Expected<Repr> repr = read_untagged<Repr, std::string, core::ToolChoiceObject>(in, "Repr");
  if (!repr) return std::unexpected(std::move(repr.error()));
  if (auto* text = std::get_if<std::string>(&*repr)) {
    // The match is exact, so "Auto" falls through to the error that lists the accepted forms.
    if (*text == "auto") return core::ToolChoice::automatic();
    if (*text == "none") return core::ToolChoice::none();
    if (*text == "required") return core::ToolChoice::required();
    return std::unexpected(
        in.custom("unknown toolChoice '" + *text +
                  "' (expected auto/none/required or {type:\"tool\",toolName})"));
  }
  // The string branch returns on every path, so only the object form can reach this point.
  auto& object = std::get<core::ToolChoiceObject>(*repr);
  // Checked before toolName, so {"type":"auto"} is reported as an unknown type and not as a
  // missing name.
  if (object.type != "tool") {
    return std::unexpected(
        in.custom("unknown toolChoice type '" + object.type + "' (expected \"tool\")"));
  }
  // Only absence is refused; an empty toolName passes and is kept.
  if (!object.tool_name) {
    return std::unexpected(in.custom("toolChoice {type:\"tool\"} requires a toolName field"));
  }
  return core::ToolChoice::tool(std::move(*object.tool_name));
}

void Emit<core::ToolChoice>::emit(Writer& w, const core::ToolChoice& choice) {
  emit_tool_choice(w, choice);
}
void Emit<core::ToolChoice>::emit(ValueBuilder& w, const core::ToolChoice& choice) {
  emit_tool_choice(w, choice);
}

// Dispatches on the variant name. "Text" carries no data, so its reader ignores the input and
// returns an empty record, while "Json" reads its members through the field table.
Expected<core::ResponseFormat> Reader<core::ResponseFormat>::read(Input in) {
  static constexpr std::array<Variant<core::ResponseFormat>, 2> variants{{
      {"Text", VariantShape::Unit,
       [](Input) -> Expected<core::ResponseFormat> { return core::ResponseFormatText{}; }},
      {"Json", VariantShape::Struct, &read_as<core::ResponseFormat, core::ResponseFormatJson>},
  }};
  return read_external(in, variants);
}

void Emit<core::ResponseFormat>::emit(Writer& w, const core::ResponseFormat& format) {
  emit_response_format(w, format);
}
void Emit<core::ResponseFormat>::emit(ValueBuilder& w, const core::ResponseFormat& format) {
  emit_response_format(w, format);
}

}  // namespace qelvo::json

namespace qelvo::core {

json::Expected<Tool> read_tool(std::string_view text) {
  return json::from_text<Tool>(text);
}

json::Expected<ToolChoice> read_tool_choice(std::string_view text) {
  return json::from_text<ToolChoice>(text);
}

json::Expected<ResponseFormat> read_response_format(std::string_view text) {
  return json::from_text<ResponseFormat>(text);
}

json::Value tool_to_value(const Tool& tool) {
  return json::to_value(tool);
}

// The result is a string value for auto, none and required, and an object for a named tool.
json::Value tool_choice_to_value(const ToolChoice& choice) {
  return json::to_value(choice);
}

// A Json format with nothing set still gives
// {"Json":{"schema":null,"name":null,"description":null}}, which keeps it distinct from "Text".
json::Value response_format_to_value(const ResponseFormat& format) {
  return json::to_value(format);
}

}  // namespace qelvo::core
