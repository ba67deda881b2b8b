#pragma once

// One typed piece of a message's content, tagged by its "type" key. Parts are read on two paths:
// the caller's prompt (where a numeric tag selects the variant by number) and the standardised
// prompt of a recording read back from text (where only the string tags are accepted).

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/file_payload.hpp"

namespace qelvo::core {

// A flag kept only when true: false reads as absent, so that it is never written back.
struct TrueFlag {
  static json::Expected<std::optional<bool>> read(json::Input in) {
    json::Expected<std::optional<bool>> flag = json::read<std::optional<bool>>(in);
    if (flag && *flag == false) return std::optional<bool>();
    return flag;
  }
};

namespace content_part {

struct Text {
  static constexpr std::string_view tag = "text";
  std::string text;
  std::optional<json::Value> provider_options;
  friend bool operator==(const Text&, const Text&) = default;
};

struct Image {
  static constexpr std::string_view tag = "image";
  Bytes image;
  std::string media_type;
  std::optional<json::Value> provider_options;
  friend bool operator==(const Image&, const Image&) = default;
};

struct File {
  static constexpr std::string_view tag = "file";
  Bytes data;
  std::string media_type;
  std::optional<std::string> filename;
  std::optional<json::Value> provider_options;
  friend bool operator==(const File&, const File&) = default;
};

// The content as base64 text, held as given less a data URL prefix and line breaks (never
// decoded; the prompt's check refuses text that is no base64 before a call is made).
struct FileBase64 {
  static constexpr std::string_view tag = "file_base64";
  std::string data;
  std::string media_type;
  std::optional<std::string> filename;
  std::optional<json::Value> provider_options;
  friend bool operator==(const FileBase64&, const FileBase64&) = default;
};

struct FileUrl {
  static constexpr std::string_view tag = "file_url";
  std::string url;
  std::string media_type;
  std::optional<json::Value> provider_options;
  friend bool operator==(const FileUrl&, const FileUrl&) = default;
};

// A file uploaded earlier; `reference` is by convention an object keyed by provider id whose
// values are that provider's file identifiers.
struct FileReference {
  static constexpr std::string_view tag = "file_reference";
  std::string media_type;
  json::Value reference;
  std::optional<std::string> filename;
  std::optional<json::Value> provider_options;
  friend bool operator==(const FileReference&, const FileReference&) = default;
};

struct Reasoning {
  static constexpr std::string_view tag = "reasoning";
  std::string text;
  std::optional<std::string> signature;  // always written, null when absent
  std::optional<json::Value> provider_options;
  friend bool operator==(const Reasoning&, const Reasoning&) = default;
};

// `provider_executed` marks a call the provider ran itself (a server tool): such a call and its
// result go back to the provider in the assistant turn they arose in, never to the caller's
// tools. It is held only when true, so that the caller's own parts keep the JSON they always had.
// Unlike the tool-call record of a result it has no `dynamic`.
struct ToolCall {
  static constexpr std::string_view tag = "tool_call";
  std::string tool_call_id;
  std::string tool_name;
  json::Value input;
  std::optional<std::string> thought_signature;
  std::optional<json::Value> provider_options;
  std::optional<bool> provider_executed;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// `result` is also read under the key "output", but always written as "result".
struct ToolResult {
  static constexpr std::string_view tag = "tool_result";
  std::string tool_call_id;
  json::Value result;
  std::optional<std::string> tool_name;
  std::optional<bool> is_error;
  std::optional<bool> preliminary;
  std::optional<bool> dynamic;
  std::optional<json::Value> provider_options;
  std::optional<bool> provider_executed;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

}  // namespace content_part

// The nine variants, in the order of their numeric tags 0 to 8.
struct ContentPart
    : std::variant<content_part::Text, content_part::Image, content_part::File,
                   content_part::FileBase64, content_part::FileUrl, content_part::FileReference,
                   content_part::Reasoning, content_part::ToolCall, content_part::ToolResult> {
  using variant_type =
      std::variant<content_part::Text, content_part::Image, content_part::File,
                   content_part::FileBase64, content_part::FileUrl, content_part::FileReference,
                   content_part::Reasoning, content_part::ToolCall, content_part::ToolResult>;
  using Text = content_part::Text;
  using Image = content_part::Image;
  using File = content_part::File;
  using FileBase64 = content_part::FileBase64;
  using FileUrl = content_part::FileUrl;
  using FileReference = content_part::FileReference;
  using Reasoning = content_part::Reasoning;
  using ToolCall = content_part::ToolCall;
  using ToolResult = content_part::ToolResult;
  using variant_type::variant_type;

  static ContentPart text_part(std::string text) { return ContentPart(Text{std::move(text), {}}); }

  // The value of the part's "type" key.
  std::string_view type_tag() const noexcept;
};

// Whether the part is a tool call or result the provider ran itself. A converter whose provider
// cannot take such parts back leaves them out: sent as the caller's own, a call would go without
// its result and the request would be refused.
[[nodiscard]] bool is_provider_executed(const ContentPart& part) noexcept;

// Whether the part is a file of any kind ("image", "file", "file_base64", "file_url",
// "file_reference"): the parts that carry a media type.
[[nodiscard]] bool is_file_part(const ContentPart& part) noexcept;

// The caller-side reader: from an already parsed value, a non-negative integer tag selects the
// variant by its number.
[[nodiscard]] json::Expected<ContentPart> read_content_part(const json::Value& value);
// From JSON text (a recording); only the string tags are accepted, failures are positioned.
[[nodiscard]] json::Expected<ContentPart> read_content_part_text(std::string_view text);
// The caller-side rule for a node of an enclosing reader.
[[nodiscard]] json::Expected<ContentPart> read_caller_content_part(json::Input in);

// Compact JSON text and the JSON value of a part (the same keys in the same order).
[[nodiscard]] std::string content_part_to_json(const ContentPart& part);
[[nodiscard]] json::Value content_part_to_value(const ContentPart& part);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::content_part::Text> {
  static constexpr std::string_view name = "ContentPart::Text";
  static constexpr std::string_view description = "struct variant ContentPart::Text";
  using T = core::content_part::Text;
  static constexpr auto fields = std::tuple{
      field("text", &T::text), field("provider_options", &T::provider_options, omit_if_none)};
};

template <>
struct Record<core::content_part::Image> {
  static constexpr std::string_view name = "ContentPart::Image";
  static constexpr std::string_view description = "struct variant ContentPart::Image";
  using T = core::content_part::Image;
  static constexpr auto fields =
      std::tuple{field("image", &T::image), field("media_type", &T::media_type),
                 field("provider_options", &T::provider_options, omit_if_none)};
};

template <>
struct Record<core::content_part::File> {
  static constexpr std::string_view name = "ContentPart::File";
  static constexpr std::string_view description = "struct variant ContentPart::File";
  using T = core::content_part::File;
  static constexpr auto fields =
      std::tuple{field("data", &T::data), field("media_type", &T::media_type),
                 field("filename", &T::filename, omit_if_none),
                 field("provider_options", &T::provider_options, omit_if_none)};
};

// The data of a base64 part, which the written value holds: a long one may be left out of a
// writer's text.
struct HeldBase64Data {
  static Expected<std::string> read(Input in) { return Reader<std::string>::read(in); }
  template <class W>
  static void emit(W& w, const std::string& data) {
    emit_held_string(w, data);
  }
};

template <>
struct Record<core::content_part::FileBase64> {
  static constexpr std::string_view name = "ContentPart::FileBase64";
  static constexpr std::string_view description = "struct variant ContentPart::FileBase64";
  using T = core::content_part::FileBase64;
  static constexpr auto fields =
      std::tuple{field_with<HeldBase64Data>("data", &T::data), field("media_type", &T::media_type),
                 field("filename", &T::filename, omit_if_none),
                 field("provider_options", &T::provider_options, omit_if_none)};
};

template <>
struct Record<core::content_part::FileUrl> {
  static constexpr std::string_view name = "ContentPart::FileUrl";
  static constexpr std::string_view description = "struct variant ContentPart::FileUrl";
  using T = core::content_part::FileUrl;
  static constexpr auto fields =
      std::tuple{field("url", &T::url), field("media_type", &T::media_type),
                 field("provider_options", &T::provider_options, omit_if_none)};
};

template <>
struct Record<core::content_part::FileReference> {
  static constexpr std::string_view name = "ContentPart::FileReference";
  static constexpr std::string_view description = "struct variant ContentPart::FileReference";
  using T = core::content_part::FileReference;
  static constexpr auto fields =
      std::tuple{field("media_type", &T::media_type), field("reference", &T::reference),
                 field("filename", &T::filename, omit_if_none),
                 field("provider_options", &T::provider_options, omit_if_none)};
};

template <>
struct Record<core::content_part::Reasoning> {
  static constexpr std::string_view name = "ContentPart::Reasoning";
  static constexpr std::string_view description = "struct variant ContentPart::Reasoning";
  using T = core::content_part::Reasoning;
  // The signature is always written, and the array form must give it (null allowed).
  static constexpr auto fields =
      std::tuple{field("text", &T::text), field("signature", &T::signature, array_required),
                 field("provider_options", &T::provider_options, omit_if_none)};
};

template <>
struct Record<core::content_part::ToolCall> {
  static constexpr std::string_view name = "ContentPart::ToolCall";
  static constexpr std::string_view description = "struct variant ContentPart::ToolCall";
  using T = core::content_part::ToolCall;
  static constexpr auto fields = std::tuple{
      field("tool_call_id", &T::tool_call_id),
      field("tool_name", &T::tool_name),
      field("input", &T::input),
      field("thought_signature", &T::thought_signature, omit_if_none),
      field("provider_options", &T::provider_options, omit_if_none),
      field_with<core::TrueFlag>("provider_executed", &T::provider_executed, omit_if_none)};
};

template <>
struct Record<core::content_part::ToolResult> {
  static constexpr std::string_view name = "ContentPart::ToolResult";
  static constexpr std::string_view description = "struct variant ContentPart::ToolResult";
  using T = core::content_part::ToolResult;
  static constexpr auto fields = std::tuple{
      field("tool_call_id", &T::tool_call_id),
      field("result", &T::result).with_alias("output"),
      field("tool_name", &T::tool_name, omit_if_none),
      field("is_error", &T::is_error, omit_if_none),
      field("preliminary", &T::preliminary, omit_if_none),
      field("dynamic", &T::dynamic, omit_if_none),
      field("provider_options", &T::provider_options, omit_if_none),
      field_with<core::TrueFlag>("provider_executed", &T::provider_executed, omit_if_none)};
};

// The standardised-prompt rule: string tags only.
template <>
struct Reader<core::ContentPart> {
  static Expected<core::ContentPart> read(Input in);
};

// {"type": "<tag>", <the variant's fields in order>}.
template <>
struct Emit<core::ContentPart> {
  template <class W>
  static void emit(W& w, const core::ContentPart& part) {
    std::visit(
        [&w](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          w.begin_object();
          w.key("type");
          w.value(Alt::tag);
          emit_fields(w, alt);
          w.end_object();
        },
        static_cast<const core::ContentPart::variant_type&>(part));
  }
};

}  // namespace qelvo::json
