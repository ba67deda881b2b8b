#pragma once
// What Converse replies and ConverseStream events share: the stop reasons, the usage, the
// metadata doubled under both provider keys, and the errors of failed replies and exception
// messages.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "provider_utils/aws/event_stream.hpp"
#include "provider_utils/http/error_response.hpp"
#include "providers/bedrock/wire.hpp"

namespace qelvo::providers::bedrock::detail {

[[nodiscard]] core::FinishReason map_bedrock_finish_reason(std::string_view stop_reason);

// Sums saturate at the 32-bit bound.
[[nodiscard]] core::Usage convert_bedrock_usage(const std::optional<BedrockUsage>& usage);

// {"amazonBedrock": value, "bedrock": value}.
[[nodiscard]] json::Value bedrock_metadata(const json::Value& value);

// What Bedrock reports beside the answer, in a reply and in a stream's metadata event alike:
// `metrics` (`latencyMs`), `trace` (the guardrail's assessment, and `promptRouter.invokedModelId`,
// the model a prompt router chose), `performanceConfig` and `serviceTier`. Null where absent.
struct ReplyNotes {
  const json::Value* metrics = nullptr;
  const json::Value* trace = nullptr;
  const json::Value* performance_config = nullptr;
  const json::Value* service_tier = nullptr;
};
// Each note given into `metadata` as it came, under Bedrock's name and in that order; a name
// already there keeps its place and takes the new value.
void keep_reply_notes(json::Object& metadata, const ReplyNotes& notes);

// Which of the call's stop sequences matched, as a reply's or a stream's messageStop
// `additionalModelResponseFields` names it: its `stopSequence`, else its `delta.stop_sequence`.
// Null when it names none.
[[nodiscard]] const std::string* matched_stop_sequence(const json::Value* fields);

// A citation of a citations block (a Converse reply's, or a stream's citation delta) as source
// `index`: a web location's URL makes it a URL source; the citation is its metadata as it came.
[[nodiscard]] core::OutputContentPart::Source citation_source(std::uint64_t index,
                                                              const json::Value& citation);

// A system tool (Nova's code interpreter, say) runs at Bedrock, inside the reply: its call is
// provider-executed and its result follows it. The metadata keeps what the next request has to
// send back of them: the call's type, and the result's type, status and content.
inline constexpr std::string_view kServerToolUse = "server_tool_use";
[[nodiscard]] core::OutputContentPart::ToolCall server_tool_call(std::string id, std::string name,
                                                                 json::Value input);
// `content` is the list of result blocks as Bedrock sends it; it is the part's result too.
[[nodiscard]] core::OutputContentPart::ToolResult server_tool_result(
    std::string id, std::string tool_name, json::Value content,
    const std::optional<std::string>& status, const std::optional<std::string>& type);

// A failed reply: the text of a top-level "message" (or "Message") as the message, the error type
// as the code: the "x-amzn-ErrorType" header before its ":" and URL, else the body's "__type"
// after any "#" namespace. The whole body stays the response body.
extern const http::ErrorKeyPaths kBedrockErrorPaths;

// The error an "exception" (or framing "error") message reports, or std::nullopt for events.
[[nodiscard]] std::optional<core::CoreError> stream_exception(const aws::EventStreamMessage& m);

}  // namespace qelvo::providers::bedrock::detail
