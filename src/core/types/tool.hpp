#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"

namespace qelvo::core {

// A per-provider settings map (keyed by provider id). It keeps no order of its own; a key that
// a JSON object repeats keeps its later value.
using ProviderOptionsMap = std::map<std::string, json::Value, std::less<>>;

// A tool the caller implements; the model calls it with JSON arguments.
struct FunctionTool {
  std::string name;
  std::optional<std::string> description;
  json::Value input_schema;  // required, JSON null being a value
  std::optional<bool> strict;
  std::optional<ProviderOptionsMap> provider_options;
  std::optional<std::vector<json::Value>> input_examples;

  friend bool operator==(const FunctionTool&, const FunctionTool&) = default;
};

// A tool the provider runs itself; `id` is "<provider id>.<the provider's tool identifier>".
struct ProviderTool {
  std::string id;
  std::string name;
  json::Value args;

  friend bool operator==(const ProviderTool&, const ProviderTool&) = default;
};

// Told apart by the "type" key: "function" or "provider".
using Tool = std::variant<FunctionTool, ProviderTool>;

struct ToolChoice {
  enum class Kind : std::uint8_t { Auto, None, Required, Tool };

  Kind kind = Kind::Auto;
  std::string tool_name;  // only meaningful for Kind::Tool

  static ToolChoice automatic() { return {}; }
  static ToolChoice none() { return {Kind::None, {}}; }
  static ToolChoice required() { return {Kind::Required, {}}; }
  static ToolChoice tool(std::string name) { return {Kind::Tool, std::move(name)}; }

  friend bool operator==(const ToolChoice&, const ToolChoice&) = default;
};

struct ResponseFormatText {
  friend bool operator==(const ResponseFormatText&, const ResponseFormatText&) = default;
};

struct ResponseFormatJson {
  std::optional<json::Value> schema;
  std::optional<std::string> name;
  std::optional<std::string> description;

  friend bool operator==(const ResponseFormatJson&, const ResponseFormatJson&) = default;
};

// Externally tagged: "Text" / {"Text": null}, or {"Json": {...}}.
using ResponseFormat = std::variant<ResponseFormatText, ResponseFormatJson>;

// Readers from JSON text (each element of "tools", the "tool_choice" and "response_format"
// options); failures end with the position in the text.
[[nodiscard]] json::Expected<Tool> read_tool(std::string_view text);
[[nodiscard]] json::Expected<ToolChoice> read_tool_choice(std::string_view text);
[[nodiscard]] json::Expected<ResponseFormat> read_response_format(std::string_view text);

// Writers to JSON document values, the form recordings hold inside the call options. Reading a
// written form gives back an equal record.
[[nodiscard]] json::Value tool_to_value(const Tool& tool);
[[nodiscard]] json::Value tool_choice_to_value(const ToolChoice& choice);
[[nodiscard]] json::Value response_format_to_value(const ResponseFormat& format);

}  // namespace qelvo::core

// The tables and codecs behind the readers and writers above; records that hold these types
// (the call options) read and write them through the JSON framework.
namespace qelvo::json {

template <>
struct Record<core::FunctionTool> {
  static constexpr std::string_view name = "FunctionTool";
  static constexpr auto fields = std::tuple{
      field("name", &core::FunctionTool::name),
      field("description", &core::FunctionTool::description, omit_if_none),
      field("input_schema", &core::FunctionTool::input_schema),
      field("strict", &core::FunctionTool::strict, omit_if_none),
      field("provider_options", &core::FunctionTool::provider_options, omit_if_none),
      field("input_examples", &core::FunctionTool::input_examples, omit_if_none),
  };
};

template <>
struct Record<core::ProviderTool> {
  static constexpr std::string_view name = "ProviderTool";
  static constexpr auto fields = std::tuple{
      field("id", &core::ProviderTool::id),
      field("name", &core::ProviderTool::name),
      field("args", &core::ProviderTool::args),
  };
};

template <>
struct Record<core::ResponseFormatJson> {
  static constexpr std::string_view name = "ResponseFormatJson";
  static constexpr std::string_view description = "struct variant ResponseFormat::Json";
  // Written with every key, null for an absent one; the array form must give all three.
  static constexpr auto fields = std::tuple{
      field("schema", &core::ResponseFormatJson::schema, array_required),
      field("name", &core::ResponseFormatJson::name, array_required),
      field("description", &core::ResponseFormatJson::description, array_required),
  };
};

template <>
struct Reader<core::Tool> {
  static Expected<core::Tool> read(Input in);
};
template <>
struct Emit<core::Tool> {
  static void emit(Writer& w, const core::Tool& tool);
  static void emit(ValueBuilder& w, const core::Tool& tool);
};

template <>
struct Reader<core::ToolChoice> {
  static Expected<core::ToolChoice> read(Input in);
};
template <>
struct Emit<core::ToolChoice> {
  static void emit(Writer& w, const core::ToolChoice& choice);
  static void emit(ValueBuilder& w, const core::ToolChoice& choice);
};

template <>
struct Reader<core::ResponseFormat> {
  static Expected<core::ResponseFormat> read(Input in);
};
template <>
struct Emit<core::ResponseFormat> {
  static void emit(Writer& w, const core::ResponseFormat& format);
  static void emit(ValueBuilder& w, const core::ResponseFormat& format);
};

}  // namespace qelvo::json
