#pragma once

// The result records of the text calls as callers read them: a text call, a structured-object
// call and a stream consumed to its end. Each is written as one compact JSON object whose keys
// come in the order of the members below; the orders differ between the records on purpose
// (callers of the older shapes depend on them).

#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::core {

// A source as the result lists hold it: url and title are left out when unknown.
using SourceOutput = Source;

// How an output part (or the stream part of the same record) enters the result lists: tool calls
// keep their id, name, input and thought signature, and `provider_executed` when the provider ran
// the call itself; sources and files keep their own fields; provider metadata stays in `raw`.
[[nodiscard]] ToolCall result_tool_call(output_part::ToolCall call);
[[nodiscard]] SourceOutput result_source(output_part::Source source);
[[nodiscard]] GeneratedFile result_file(output_part::File file);
// The caller's tool call as a content part of the assistant's response message, with the output
// part's provider metadata as its provider options, as a reasoning part has them: they name the
// maker of its thought signature, which only that provider takes back.
[[nodiscard]] ContentPart assistant_tool_call(const output_part::ToolCall& call);
// A call the provider ran and its result, as parts of the assistant's response message: marked
// provider-executed, with the output part's provider metadata as their provider options, so
// that the adapter can send them back in the provider's own form.
[[nodiscard]] ContentPart provider_tool_call_part(const output_part::ToolCall& call);
[[nodiscard]] ContentPart provider_tool_result_part(const output_part::ToolResult& result);
// A file the model made, as a part of the assistant's response message: the next turn (an edit
// of the image, say) goes with it, and a provider without a form for a file in the model's turn
// refuses it by name. Its data in the prompt part of the same kind (base64 text, bytes, a URL, a
// reference), with the output part's provider metadata (a thought signature) as its options.
[[nodiscard]] ContentPart assistant_file_part(const output_part::File& file);

struct GenerateTextResult {
  std::string text;  // the text parts joined without separator
  std::vector<ToolCall> tool_calls;
  FinishReason finish_reason;
  Usage usage;
  std::vector<Warning> warnings;
  LanguageModelGenerateResult raw;  // the model's own result, tool results included
  std::vector<ReasoningOutput> reasoning;
  std::string reasoning_text;  // the reasoning texts joined without separator
  std::vector<SourceOutput> sources;
  std::vector<GeneratedFile> files;
  std::vector<ModelMessage> response_messages;  // one assistant message
  std::optional<std::string> raw_finish_reason;
  std::optional<json::Value> provider_metadata;
  ResponseMetadata response;
  Usage total_usage;  // a text call makes one request: equal to `usage`
};

struct GenerateObjectResult {
  json::Value object;  // whatever JSON value the repaired model text held
  FinishReason finish_reason;
  std::optional<std::string> raw_finish_reason;
  Usage usage;
  std::vector<Warning> warnings;
  std::optional<std::string> reasoning;  // absent when the model gave no reasoning text
  std::optional<json::Value> provider_metadata;
  ResponseMetadata response;
  GenerateTextResult raw;
};

struct StreamTextResultAggregated {
  std::string text;
  std::vector<ReasoningOutput> reasoning;
  std::string reasoning_text;
  std::vector<ToolCall> tool_calls;
  std::vector<SourceOutput> sources;
  std::vector<GeneratedFile> files;
  FinishReason finish_reason{UnifiedFinishReason::Stop, std::nullopt};
  std::optional<std::string> raw_finish_reason;
  Usage usage;
  Usage total_usage;
  std::vector<Warning> warnings;
  std::optional<json::Value> provider_metadata;
  std::optional<ResponseMetadata> response;     // null when the stream announced no response
  std::vector<ModelMessage> response_messages;  // empty when the stream produced no content
};

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::GenerateTextResult> {
  static constexpr std::string_view name = "GenerateTextResult";
  using T = core::GenerateTextResult;
  static constexpr auto fields = std::tuple{
      field("text", &T::text),
      field("tool_calls", &T::tool_calls),
      field("finish_reason", &T::finish_reason),
      field("usage", &T::usage),
      field("warnings", &T::warnings),
      field("raw", &T::raw),
      field("reasoning", &T::reasoning),
      field("reasoning_text", &T::reasoning_text),
      field("sources", &T::sources),
      field("files", &T::files),
      field("response_messages", &T::response_messages),
      field("raw_finish_reason", &T::raw_finish_reason),
      field("provider_metadata", &T::provider_metadata),
      field("response", &T::response),
      field("total_usage", &T::total_usage),
  };
};

template <>
struct Record<core::GenerateObjectResult> {
  static constexpr std::string_view name = "GenerateObjectResult";
  using T = core::GenerateObjectResult;
  static constexpr auto fields = std::tuple{
      field("object", &T::object),
      field("finish_reason", &T::finish_reason),
      field("raw_finish_reason", &T::raw_finish_reason),
      field("usage", &T::usage),
      field("warnings", &T::warnings),
      field("reasoning", &T::reasoning),
      field("provider_metadata", &T::provider_metadata),
      field("response", &T::response),
      field("raw", &T::raw),
  };
};

template <>
struct Record<core::StreamTextResultAggregated> {
  static constexpr std::string_view name = "StreamTextResultAggregated";
  using T = core::StreamTextResultAggregated;
  static constexpr auto fields = std::tuple{
      field("text", &T::text),
      field("reasoning", &T::reasoning),
      field("reasoning_text", &T::reasoning_text),
      field("tool_calls", &T::tool_calls),
      field("sources", &T::sources),
      field("files", &T::files),
      field("finish_reason", &T::finish_reason),
      field("raw_finish_reason", &T::raw_finish_reason),
      field("usage", &T::usage),
      field("total_usage", &T::total_usage),
      field("warnings", &T::warnings),
      field("provider_metadata", &T::provider_metadata),
      field("response", &T::response),
      field("response_messages", &T::response_messages),
  };
};

}  // namespace qelvo::json
