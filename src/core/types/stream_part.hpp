#pragma once

// One element of a streamed text call. A stream carries, in this order: StreamStart, then
// ResponseMetadata when the provider announces the response, text and reasoning in blocks
// (Start, Deltas with the same id, End), tool calls (optionally preceded by ToolInput parts;
// the ToolCall part always holds the complete call), tool results, files, sources and raw
// chunks as they come, and Finish last when the stream completes. An Error part reports an
// error the provider sent inside the stream; an error that ends the stream is no part.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/error.hpp"
#include "core/types/error_json.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/output.hpp"

namespace qelvo::core {

namespace stream_part {

struct TextStart {
  static constexpr std::string_view tag = "TextStart";
  std::string id;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const TextStart&, const TextStart&) = default;
};
struct TextDelta {
  static constexpr std::string_view tag = "TextDelta";
  std::string id;
  std::string delta;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
struct TextEnd {
  static constexpr std::string_view tag = "TextEnd";
  std::string id;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const TextEnd&, const TextEnd&) = default;
};
// The warnings the adapter collected while preparing the request.
struct StreamStart {
  static constexpr std::string_view tag = "StreamStart";
  std::vector<Warning> warnings;
  friend bool operator==(const StreamStart&, const StreamStart&) = default;
};
struct Finish {
  static constexpr std::string_view tag = "Finish";
  FinishReason finish_reason;
  Usage usage;
  std::optional<json::Value> provider_metadata;  // always written, null when absent
  friend bool operator==(const Finish&, const Finish&) = default;
};
struct Error {
  static constexpr std::string_view tag = "Error";
  CoreError error;
  friend bool operator==(const Error&, const Error&) = default;
};
// `id` is the tool call's id.
struct ToolInputStart {
  static constexpr std::string_view tag = "ToolInputStart";
  std::string id;
  std::string tool_name;
  std::optional<bool> provider_executed;
  std::optional<bool> dynamic;
  std::optional<std::string> title;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const ToolInputStart&, const ToolInputStart&) = default;
};
// `delta` is the next fragment of the call's input as JSON text.
struct ToolInputDelta {
  static constexpr std::string_view tag = "ToolInputDelta";
  std::string id;
  std::string delta;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const ToolInputDelta&, const ToolInputDelta&) = default;
};
struct ToolInputEnd {
  static constexpr std::string_view tag = "ToolInputEnd";
  std::string id;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const ToolInputEnd&, const ToolInputEnd&) = default;
};
// The same record as the output part of that name.
using ToolCall = output_part::ToolCall;
// The same record as the output part of that name.
using ToolResult = output_part::ToolResult;
// The same record as the output part of that name.
using File = output_part::File;
// The reasoning parts always write "provider_metadata", null when absent.
struct ReasoningStart {
  static constexpr std::string_view tag = "ReasoningStart";
  std::string id;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const ReasoningStart&, const ReasoningStart&) = default;
};
struct ReasoningDelta {
  static constexpr std::string_view tag = "ReasoningDelta";
  std::string id;
  std::string delta;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const ReasoningDelta&, const ReasoningDelta&) = default;
};
struct ReasoningEnd {
  static constexpr std::string_view tag = "ReasoningEnd";
  std::string id;
  std::optional<json::Value> provider_metadata;
  friend bool operator==(const ReasoningEnd&, const ReasoningEnd&) = default;
};
struct ResponseMetadata {
  static constexpr std::string_view tag = "ResponseMetadata";
  std::optional<std::string> id;
  std::optional<std::string> timestamp;
  std::optional<std::string> model_id;
  friend bool operator==(const ResponseMetadata&, const ResponseMetadata&) = default;
};
// The same record as the output part of that name.
using Source = output_part::Source;
// One provider event as received, parsed as JSON.
struct Raw {
  static constexpr std::string_view tag = "Raw";
  json::Value raw_value;
  friend bool operator==(const Raw&, const Raw&) = default;
};

}  // namespace stream_part

struct StreamPart
    : std::variant<stream_part::TextStart, stream_part::TextDelta, stream_part::TextEnd,
                   stream_part::StreamStart, stream_part::Finish, stream_part::Error,
                   stream_part::ToolInputStart, stream_part::ToolInputDelta,
                   stream_part::ToolInputEnd, stream_part::ToolCall, stream_part::ToolResult,
                   stream_part::File, stream_part::ReasoningStart, stream_part::ReasoningDelta,
                   stream_part::ReasoningEnd, stream_part::ResponseMetadata, stream_part::Source,
                   stream_part::Raw> {
  using variant_type =
      std::variant<stream_part::TextStart, stream_part::TextDelta, stream_part::TextEnd,
                   stream_part::StreamStart, stream_part::Finish, stream_part::Error,
                   stream_part::ToolInputStart, stream_part::ToolInputDelta,
                   stream_part::ToolInputEnd, stream_part::ToolCall, stream_part::ToolResult,
                   stream_part::File, stream_part::ReasoningStart, stream_part::ReasoningDelta,
                   stream_part::ReasoningEnd, stream_part::ResponseMetadata, stream_part::Source,
                   stream_part::Raw>;
  using TextStart = stream_part::TextStart;
  using TextDelta = stream_part::TextDelta;
  using TextEnd = stream_part::TextEnd;
  using StreamStart = stream_part::StreamStart;
  using Finish = stream_part::Finish;
  using Error = stream_part::Error;
  using ToolInputStart = stream_part::ToolInputStart;
  using ToolInputDelta = stream_part::ToolInputDelta;
  using ToolInputEnd = stream_part::ToolInputEnd;
  using ToolCall = stream_part::ToolCall;
  using ToolResult = stream_part::ToolResult;
  using File = stream_part::File;
  using ReasoningStart = stream_part::ReasoningStart;
  using ReasoningDelta = stream_part::ReasoningDelta;
  using ReasoningEnd = stream_part::ReasoningEnd;
  using ResponseMetadata = stream_part::ResponseMetadata;
  using Source = stream_part::Source;
  using Raw = stream_part::Raw;
  using variant_type::variant_type;

  // The variant name, the one key of the JSON form ("TextDelta", ...).
  std::string_view name() const noexcept;
};

// The compact JSON text of a part: {"<variant name>":{<fields in order>}}. Writing has no failure
// path; appending to `out` lets a caller reuse one buffer.
void write_stream_part(std::string& out, const StreamPart& part);
[[nodiscard]] std::string stream_part_to_json(const StreamPart& part);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::stream_part::TextStart> {
  static constexpr std::string_view name = "TextStart";
  using T = core::stream_part::TextStart;
  static constexpr auto fields = std::tuple{
      field("id", &T::id), field("provider_metadata", &T::provider_metadata, omit_if_none)};
};
template <>
struct Record<core::stream_part::TextDelta> {
  static constexpr std::string_view name = "TextDelta";
  using T = core::stream_part::TextDelta;
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("delta", &T::delta),
                 field("provider_metadata", &T::provider_metadata, omit_if_none)};
};
template <>
struct Record<core::stream_part::TextEnd> {
  static constexpr std::string_view name = "TextEnd";
  using T = core::stream_part::TextEnd;
  static constexpr auto fields = std::tuple{
      field("id", &T::id), field("provider_metadata", &T::provider_metadata, omit_if_none)};
};
template <>
struct Record<core::stream_part::StreamStart> {
  static constexpr std::string_view name = "StreamStart";
  static constexpr auto fields =
      std::tuple{field("warnings", &core::stream_part::StreamStart::warnings)};
};
template <>
struct Record<core::stream_part::Finish> {
  static constexpr std::string_view name = "Finish";
  using T = core::stream_part::Finish;
  static constexpr auto fields =
      std::tuple{field("finish_reason", &T::finish_reason), field("usage", &T::usage),
                 field("provider_metadata", &T::provider_metadata)};
};
template <>
struct Record<core::stream_part::Error> {
  static constexpr std::string_view name = "Error";
  static constexpr auto fields = std::tuple{field("error", &core::stream_part::Error::error)};
};
template <>
struct Record<core::stream_part::ToolInputStart> {
  static constexpr std::string_view name = "ToolInputStart";
  using T = core::stream_part::ToolInputStart;
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("tool_name", &T::tool_name),
      field("provider_executed", &T::provider_executed, omit_if_none),
      field("dynamic", &T::dynamic, omit_if_none),
      field("title", &T::title, omit_if_none),
      field("provider_metadata", &T::provider_metadata, omit_if_none),
  };
};
template <>
struct Record<core::stream_part::ToolInputDelta> {
  static constexpr std::string_view name = "ToolInputDelta";
  using T = core::stream_part::ToolInputDelta;
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("delta", &T::delta),
                 field("provider_metadata", &T::provider_metadata, omit_if_none)};
};
template <>
struct Record<core::stream_part::ToolInputEnd> {
  static constexpr std::string_view name = "ToolInputEnd";
  using T = core::stream_part::ToolInputEnd;
  static constexpr auto fields = std::tuple{
      field("id", &T::id), field("provider_metadata", &T::provider_metadata, omit_if_none)};
};
template <>
struct Record<core::stream_part::ReasoningStart> {
  static constexpr std::string_view name = "ReasoningStart";
  using T = core::stream_part::ReasoningStart;
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("provider_metadata", &T::provider_metadata)};
};
template <>
struct Record<core::stream_part::ReasoningDelta> {
  static constexpr std::string_view name = "ReasoningDelta";
  using T = core::stream_part::ReasoningDelta;
  static constexpr auto fields = std::tuple{field("id", &T::id), field("delta", &T::delta),
                                            field("provider_metadata", &T::provider_metadata)};
};
template <>
struct Record<core::stream_part::ReasoningEnd> {
  static constexpr std::string_view name = "ReasoningEnd";
  using T = core::stream_part::ReasoningEnd;
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("provider_metadata", &T::provider_metadata)};
};
template <>
struct Record<core::stream_part::ResponseMetadata> {
  static constexpr std::string_view name = "ResponseMetadata";
  using T = core::stream_part::ResponseMetadata;
  static constexpr auto fields = std::tuple{field("id", &T::id), field("timestamp", &T::timestamp),
                                            field("model_id", &T::model_id)};
};
template <>
struct Record<core::stream_part::Raw> {
  static constexpr std::string_view name = "Raw";
  static constexpr auto fields = std::tuple{field("raw_value", &core::stream_part::Raw::raw_value)};
};

template <>
struct Emit<core::StreamPart> {
  template <class W>
  static void emit(W& w, const core::StreamPart& v) {
    core::detail::emit_external(w, v);
  }
};

}  // namespace qelvo::json
