/*
 * Pairs plain value structs in qelvo::core with qelvo::json specialisations that fix their JSON
 * form. A Record lists key and member pairs: an empty optional marked omit_if_none loses its key,
 * while an unmarked one is written as null. Warning and OutputContentPart are variants over tagged
 * structs, and their Emit specialisations hand the whole variant to emit_external, with a Record
 * for the body of each alternative. A member added to a struct reaches the JSON only once its
 * Record lists it too.
 */
#pragma once

// The pieces every model call ends in: why it stopped, what it used, what the adapter could not
// honour, which response it was and what the model produced. All of them are only written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/file_payload.hpp"

namespace qelvo::core {

// The numeric values are positions in Enum<UnifiedFinishReason>::names, which finish_reason_name
// indexes: ContentFilter is 2 and names[2] is "content-filter". Reordering or inserting an
// enumerator means changing that array in the same way.
enum class UnifiedFinishReason : std::uint8_t {
  Stop,
  Length,
  ContentFilter,
  ToolCalls,
  Error,
  Other
};

// "stop", "length", "content-filter", "tool-calls", "error", "other".
std::string_view finish_reason_name(UnifiedFinishReason reason) noexcept;

// A default-constructed value already reads as Other with no raw reason. Equality includes `raw`,
// so two Stop reasons with different provider words are not equal.
struct FinishReason {
  UnifiedFinishReason unified = UnifiedFinishReason::Other;
  std::optional<std::string> raw;  // the provider's own reason, as received
  friend bool operator==(const FinishReason&, const FinishReason&) = default;
};

// One side's token counts. Absent means "not reported", which is not zero. The input side uses
// total, no_cache, cache_read and cache_write; the output side total, text and reasoning.
struct TokenUsage {
  // The counts are 32 bits wide and hold at most 4294967295; a wider integer assigned to one wraps
  // modulo 2^32, so the range has to be checked before storing. Nothing here derives `total` from
  // the parts or compares them.
  std::optional<std::uint32_t> total;
  std::optional<std::uint32_t> no_cache;
  std::optional<std::uint32_t> cache_read;
  std::optional<std::uint32_t> cache_write;
  std::optional<std::uint32_t> text;
  std::optional<std::uint32_t> reasoning;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Both sides share one type, so the compiler does not stop an output count such as `reasoning`
// from being set on the input side, and it would be written there.
struct Usage {
  TokenUsage input_tokens;
  TokenUsage output_tokens;
  std::optional<json::Value> raw;  // the provider's usage object, as received
  friend bool operator==(const Usage&, const Usage&) = default;
};

namespace warning {
// A setting or feature the adapter does not support.
struct Unsupported {
  // Being static, the tag takes no part in equality and needs no storage per warning. It is what
  // kind() returns, and it matches the `name` in this struct's Record.
  static constexpr std::string_view tag = "Unsupported";
  std::string feature;
  std::optional<std::string> details;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
// A feature served in a converted form.
struct Compatibility {
  // Has the same members as Unsupported, so the tag is what tells the two apart in JSON.
  static constexpr std::string_view tag = "Compatibility";
  std::string feature;
  std::optional<std::string> details;
  friend bool operator==(const Compatibility&, const Compatibility&) = default;
};
// Has no `details` member, which is what sends it to the `message` branch of Warning::text().
// Adding a member of that name would switch the branch, which then also needs a `feature`.
struct Deprecated {
  static constexpr std::string_view tag = "Deprecated";
  std::string setting;
  std::string message;
  friend bool operator==(const Deprecated&, const Deprecated&) = default;
};
struct Other {
  static constexpr std::string_view tag = "Other";
  std::string message;
  friend bool operator==(const Other&, const Other&) = default;
};
}  // namespace warning

// Externally tagged: {"Unsupported":{"feature":...,"details":...}} and so on.
struct Warning : std::variant<warning::Unsupported, warning::Compatibility, warning::Deprecated,
                              warning::Other> {
  using variant_type = std::variant<warning::Unsupported, warning::Compatibility,
                                    warning::Deprecated, warning::Other>;
  using Unsupported = warning::Unsupported;
  using Compatibility = warning::Compatibility;
  using Deprecated = warning::Deprecated;
  using Other = warning::Other;
  using variant_type::variant_type;

  // Strings are taken by value and moved on, so a caller that moves its string in avoids a copy.
  // Leaving `details` out stores nullopt: unsupported("seed") has the text "seed" and writes
  // "details" as null.
  static Warning unsupported(std::string feature, std::optional<std::string> details = {}) {
    return Warning(Unsupported{std::move(feature), std::move(details)});
  }
  static Warning compatibility(std::string feature, std::optional<std::string> details = {}) {
    return Warning(Compatibility{std::move(feature), std::move(details)});
  }
  // Both parameters are strings, so swapped arguments still compile; the setting comes first.
  static Warning deprecated(std::string setting, std::string message) {
    return Warning(Deprecated{std::move(setting), std::move(message)});
  }
  static Warning other(std::string message) { return Warning(Other{std::move(message)}); }

  // The name of its kind, as its JSON form tags it: "Unsupported", "Compatibility", ...
  [[nodiscard]] std::string_view kind() const noexcept {
    // The cast hands std::visit the std::variant base rather than the derived Warning. The
    // returned view refers to a static tag, so it stays valid after the warning is destroyed.
    return std::visit([](const auto& w) { return std::decay_t<decltype(w)>::tag; },
                      static_cast<const variant_type&>(*this));
  }

  // The words a person reads of it: the details (else the feature) of an Unsupported or
  // Compatibility warning, the message of the others.
  [[nodiscard]] std::string_view text() const noexcept {
    // The view points into a string owned by this warning, so it must not be used after the
    // warning is destroyed or changed. Calling this on a temporary is fine only within the same
    // full expression.
    return std::visit(
        [](const auto& w) -> std::string_view {
          // The branch is chosen at compile time by whether the alternative has a `details`
          // member, not by its type. A new alternative therefore needs either `details` and
          // `feature`, or `message`, to compile.
          if constexpr (requires { w.details; }) {
            // Only an absent `details` falls back to the feature; one that is present but empty is
            // returned as empty text.
            return w.details ? std::string_view(*w.details) : std::string_view(w.feature);
          } else {
            // For a Deprecated warning `setting` is not part of the result, so the message has to
            // name the setting itself if a reader is to see it.
            return w.message;
          }
        },
        static_cast<const variant_type&>(*this));
  }
};

struct ResponseMetadata {
  std::optional<std::string> id;
  std::optional<std::string> timestamp;  // RFC 3339, written by the adapters in UTC
  std::optional<std::string> model_id;   // as the provider reports it
  friend bool operator==(const ResponseMetadata&, const ResponseMetadata&) = default;
};

// A tool call the model requested. `input` is normally the parsed arguments; arguments that are
// not valid JSON are kept as a JSON string.
struct ToolCall {
  std::string tool_call_id;
  std::string tool_name;
  json::Value input;
  // This flag and `dynamic` have three states: unset drops the key from the JSON, while false and
  // true are both written.
  std::optional<bool> provider_executed;
  std::optional<bool> dynamic;
  std::optional<std::string> thought_signature;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// Unlike output_part::Source, this form leaves an unknown `url` or `title` out of the JSON instead
// of writing null.
struct Source {
  std::string id;
  std::string source_type;  // "url" or "document"
  std::optional<std::string> url;
  std::optional<std::string> title;
  // The provider's own record of the source (a citation's cited text and place, ...), keyed by
  // provider.
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const Source&, const Source&) = default;
};

// Carries the text alone; provider metadata for reasoning has a place only in
// output_part::Reasoning.
struct ReasoningOutput {
  std::string text;
  friend bool operator==(const ReasoningOutput&, const ReasoningOutput&) = default;
};

// Has no provider metadata, so turning an output_part::File into this type loses what that part
// holds there.
struct GeneratedFile {
  GeneratedFileData data;
  std::string media_type;
  friend bool operator==(const GeneratedFile&, const GeneratedFile&) = default;
};

namespace output_part {
struct Text {
  static constexpr std::string_view tag = "Text";
  std::string text;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const Text&, const Text&) = default;
};
// Within this namespace the name hides core::ToolCall. The members are the same plus
// `provider_metadata`, and the two are unrelated types, so a conversion has to copy member by
// member.
struct ToolCall {
  static constexpr std::string_view tag = "ToolCall";
  std::string tool_call_id;
  std::string tool_name;
  json::Value input;
  std::optional<bool> provider_executed;
  std::optional<bool> dynamic;
  std::optional<std::string> thought_signature;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
// Holds the same members as core::Source under a type of its own, which is what lets the two
// Records treat missing values differently.
struct Source {
  static constexpr std::string_view tag = "Source";
  std::string id;
  std::string source_type;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const Source&, const Source&) = default;
};
struct Reasoning {
  static constexpr std::string_view tag = "Reasoning";
  std::string text;
  std::optional<json::Value> provider_metadata;  // always written, null when absent
  friend bool operator==(const Reasoning&, const Reasoning&) = default;
};
struct File {
  static constexpr std::string_view tag = "File";
  GeneratedFileData data;
  std::string media_type;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const File&, const File&) = default;
};
// `is_error` is optional, so a reader must allow for three cases: unset, false and true. An unset
// flag does not appear in the JSON at all.
struct ToolResult {
  static constexpr std::string_view tag = "ToolResult";
  std::string tool_call_id;
  std::string tool_name;
  json::Value result;
  std::optional<bool> is_error;
  std::optional<bool> preliminary;
  std::optional<bool> dynamic;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};
}  // namespace output_part

// One piece of a model's output, in output order; externally tagged.
struct OutputContentPart
    : std::variant<output_part::Text, output_part::ToolCall, output_part::Source,
                   output_part::Reasoning, output_part::File, output_part::ToolResult> {
  using variant_type =
      std::variant<output_part::Text, output_part::ToolCall, output_part::Source,
                   output_part::Reasoning, output_part::File, output_part::ToolResult>;
  using Text = output_part::Text;
  using ToolCall = output_part::ToolCall;
  using Source = output_part::Source;
  using Reasoning = output_part::Reasoning;
  using File = output_part::File;
  using ToolResult = output_part::ToolResult;
  using variant_type::variant_type;
};

// The JSON values the generation core records as a call's outcome.
[[nodiscard]] json::Value finish_reason_to_value(UnifiedFinishReason reason);
// Gives one side on its own, in the same layout that usage_to_value nests under "input_tokens" and
// "output_tokens".
[[nodiscard]] json::Value token_usage_to_value(const TokenUsage& usage);
[[nodiscard]] json::Value usage_to_value(const Usage& usage);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Enum<core::UnifiedFinishReason> {
  // The array size is fixed at six: a seventh name fails to compile, while a missing one leaves an
  // empty string at the end. Two swapped names compile and silently mislabel both reasons.
  static constexpr std::array<std::string_view, 6> names{"stop",       "length", "content-filter",
                                                         "tool-calls", "error",  "other"};
};

// `raw` has no omit_if_none, so a Stop without a provider reason is written as
// {"unified":"stop","raw":null}.
template <>
struct Record<core::FinishReason> {
  static constexpr std::string_view name = "FinishReason";
  static constexpr auto fields = std::tuple{field("unified", &core::FinishReason::unified),
                                            field("raw", &core::FinishReason::raw)};
};

// "total" is always written (null when unknown); the other counts only when reported.
template <>
struct Record<core::TokenUsage> {
  static constexpr std::string_view name = "TokenUsage";
  using T = core::TokenUsage;
  // With only `text` set to 5 the result is {"total":null,"text":5}. A reported zero is kept as 0,
  // since only an empty optional is dropped.
  static constexpr auto fields = std::tuple{
      field("total", &T::total),
      field("no_cache", &T::no_cache, omit_if_none),
      field("cache_read", &T::cache_read, omit_if_none),
      field("cache_write", &T::cache_write, omit_if_none),
      field("text", &T::text, omit_if_none),
      field("reasoning", &T::reasoning, omit_if_none),
  };
};

// Both sides are always present, even when nothing was reported: a default Usage gives
// {"input_tokens":{"total":null},"output_tokens":{"total":null}}. `raw` is dropped when empty,
// unlike the `raw` of FinishReason.
template <>
struct Record<core::Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = std::tuple{field("input_tokens", &core::Usage::input_tokens),
                                            field("output_tokens", &core::Usage::output_tokens),
                                            field("raw", &core::Usage::raw, omit_if_none)};
};

template <>
struct Record<core::warning::Unsupported> {
  static constexpr std::string_view name = "Unsupported";
  // `details` is unmarked, so its key is there, as null, even when the warning has none.
  static constexpr auto fields = std::tuple{field("feature", &core::warning::Unsupported::feature),
                                            field("details", &core::warning::Unsupported::details)};
};
template <>
struct Record<core::warning::Compatibility> {
  static constexpr std::string_view name = "Compatibility";
  static constexpr auto fields =
      std::tuple{field("feature", &core::warning::Compatibility::feature),
                 field("details", &core::warning::Compatibility::details)};
};
template <>
struct Record<core::warning::Deprecated> {
  static constexpr std::string_view name = "Deprecated";
  static constexpr auto fields = std::tuple{field("setting", &core::warning::Deprecated::setting),
                                            field("message", &core::warning::Deprecated::message)};
};
// A single field still makes an object, so Warning::other("slow") is written as
// {"Other":{"message":"slow"}} and not as a bare string.
template <>
struct Record<core::warning::Other> {
  static constexpr std::string_view name = "Other";
  static constexpr auto fields = std::tuple{field("message", &core::warning::Other::message)};
};

template <>
struct Record<core::ResponseMetadata> {
  static constexpr std::string_view name = "ResponseMetadata";
  // None of the three is marked omit_if_none, so the keys are always there and an empty metadata
  // object is three nulls.
  static constexpr auto fields = std::tuple{field("id", &core::ResponseMetadata::id),
                                            field("timestamp", &core::ResponseMetadata::timestamp),
                                            field("model_id", &core::ResponseMetadata::model_id)};
};

template <>
struct Record<core::ToolCall> {
  static constexpr std::string_view name = "ToolCall";
  using T = core::ToolCall;
  // The first three keys are always written; the optional ones appear only when set, so `dynamic`
  // set to false still shows.
  static constexpr auto fields = std::tuple{
      field("tool_call_id", &T::tool_call_id),
      field("tool_name", &T::tool_name),
      field("input", &T::input),
      field("provider_executed", &T::provider_executed, omit_if_none),
      field("dynamic", &T::dynamic, omit_if_none),
      field("thought_signature", &T::thought_signature, omit_if_none),
  };
};

// The stand-alone source leaves out an unknown url and title, and metadata it has none of ...
template <>
struct Record<core::Source> {
  static constexpr std::string_view name = "Source";
  using T = core::Source;
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("source_type", &T::source_type),
                 field("url", &T::url, omit_if_none), field("title", &T::title, omit_if_none),
                 field("provider_metadata", &T::provider_metadata, omit_if_none)};
};

template <>
struct Record<core::ReasoningOutput> {
  static constexpr std::string_view name = "ReasoningOutput";
  // Written as an object with one key, {"text":...}, not as a plain string.
  static constexpr auto fields = std::tuple{field("text", &core::ReasoningOutput::text)};
};

template <>
struct Record<core::GeneratedFile> {
  static constexpr std::string_view name = "GeneratedFile";
  static constexpr auto fields = std::tuple{field("data", &core::GeneratedFile::data),
                                            field("media_type", &core::GeneratedFile::media_type)};
};

template <>
struct Record<core::output_part::Text> {
  static constexpr std::string_view name = "Text";
  using T = core::output_part::Text;
  // Without metadata the body is just {"text":...}; no null is written for it.
  static constexpr auto fields = std::tuple{
      field("text", &T::text), field("provider_metadata", &T::provider_metadata, omit_if_none)};
};

template <>
struct Record<core::output_part::ToolCall> {
  static constexpr std::string_view name = "ToolCall";
  using T = core::output_part::ToolCall;
  // Repeats the keys of the stand-alone ToolCall and adds `provider_metadata` last. A key renamed
  // in one has to be renamed in the other if the two forms are to stay alike.
  static constexpr auto fields = std::tuple{
      field("tool_call_id", &T::tool_call_id),
      field("tool_name", &T::tool_name),
      field("input", &T::input),
      field("provider_executed", &T::provider_executed, omit_if_none),
      field("dynamic", &T::dynamic, omit_if_none),
      field("thought_signature", &T::thought_signature, omit_if_none),
      field("provider_metadata", &T::provider_metadata, omit_if_none),
  };
};

// ... while the source output part writes them as null.
template <>
struct Record<core::output_part::Source> {
  static constexpr std::string_view name = "Source";
  using T = core::output_part::Source;
  // Only `url` and `title` differ from the stand-alone form; empty `provider_metadata` is left out
  // in both.
  static constexpr auto fields = std::tuple{
      field("id", &T::id), field("source_type", &T::source_type), field("url", &T::url),
      field("title", &T::title), field("provider_metadata", &T::provider_metadata, omit_if_none)};
};

template <>
struct Record<core::output_part::Reasoning> {
  static constexpr std::string_view name = "Reasoning";
  using T = core::output_part::Reasoning;
  // The one output part whose `provider_metadata` lacks omit_if_none. Adding the marker for
  // uniformity would remove a key that is otherwise always present.
  static constexpr auto fields =
      std::tuple{field("text", &T::text), field("provider_metadata", &T::provider_metadata)};
};

template <>
struct Record<core::output_part::File> {
  static constexpr std::string_view name = "File";
  using T = core::output_part::File;
  static constexpr auto fields =
      std::tuple{field("data", &T::data), field("media_type", &T::media_type),
                 field("provider_metadata", &T::provider_metadata, omit_if_none)};
};

template <>
struct Record<core::output_part::ToolResult> {
  static constexpr std::string_view name = "ToolResult";
  using T = core::output_part::ToolResult;
  // `result` is always written, whatever the flags say, so a failed call differs only by its
  // "is_error" key and the content of the result.
  static constexpr auto fields = std::tuple{
      field("tool_call_id", &T::tool_call_id),
      field("tool_name", &T::tool_name),
      field("result", &T::result),
      field("is_error", &T::is_error, omit_if_none),
      field("preliminary", &T::preliminary, omit_if_none),
      field("dynamic", &T::dynamic, omit_if_none),
      field("provider_metadata", &T::provider_metadata, omit_if_none),
  };
};

// Warning derives from std::variant, and a template specialisation for std::variant does not match
// a derived class, so the type needs an Emit of its own.
template <>
struct Emit<core::Warning> {
  template <class W>
  static void emit(W& w, const core::Warning& v) {
    core::detail::emit_external(w, v);
  }
};

// Needed for the same reason as the one for Warning. A new kind of part should bring a `tag` and a
// Record, as the six present ones do.
template <>
struct Emit<core::OutputContentPart> {
  template <class W>
  static void emit(W& w, const core::OutputContentPart& v) {
    core::detail::emit_external(w, v);
  }
};

}  // namespace qelvo::json
