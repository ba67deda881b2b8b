/*
 * Turns a complete generateContent body into a generate result. The body is parsed first, and a
 * reply without candidates ends early, as a content-filter finish or an error. Otherwise the parts
 * of the first candidate go one by one, in reply order, through a reader that remembers the ids of
 * earlier calls, so that results without an id can be paired with them. Grounding sources are
 * appended after the parts. The finish reason is mapped last of these, because it depends on
 * whether a function call was converted.
 */
#include "providers/google/response.hpp"
#include "providers/google/detail/members.hpp"

#include <cstdint>
#include <utility>

#include "providers/google/mapping.hpp"

namespace qelvo::providers::google {

namespace {

using google::detail::code_execution_result;
using google::detail::member_or_empty_object;
using google::detail::optional_string;
using google::detail::own_id;
using google::detail::string_member;
using google::detail::string_or_empty;

using core::OutputContentPart;

// Works for whichever alternative the part holds, so each one must have a provider_metadata
// member. The pointer goes into the part itself and must not be kept while the content list grows.
std::optional<json::Value>* metadata_of(OutputContentPart& part) {
  return std::visit([](auto& alt) { return &alt.provider_metadata; },
                    static_cast<OutputContentPart::variant_type&>(part));
}

struct ConvertedParts {
  std::vector<OutputContentPart> content;
  bool has_tool_calls = false;  // a "functionCall" part was converted
};

// Stateful: one reader serves one reply, and its parts must be read in order, since ids and
// pending calls carry over from part to part.
class PartsReader {
 public:
  explicit PartsReader(const PartsPolicy& policy) : policy_(policy) {}

  // The first member found decides the kind and the rest are ignored, so the order of the checks
  // matters: a part with both "text" and "functionCall" is read as text. A part with none of these
  // members adds nothing.
  void read(const json::Value& part) {
    const std::string* signature = string_member(part, "thoughtSignature");
    // Code execution and server-side tools run at Google: their calls are provider-executed, so
    // that no caller tries to run them, and keep the signature the next turn has to send back.
    if (const json::Value* code = part.find("executableCode")) {
      const std::string* text = string_member(*code, "code");
      // Returning before an id is requested keeps a call without code from using up a number or
      // replacing the pending call.
      if (text == nullptr || text->empty()) return;
      std::string id = ids_.call(own_id(*code));
      pending_code_ = id;
      out_.content.emplace_back(OutputContentPart::ToolCall{
          std::move(id), "code_execution", *code, true, std::nullopt, optional_string(signature),
          policy_.signature_metadata(signature)});
      return;
    }
    if (const json::Value* result = part.find("codeExecutionResult")) {
      // The pending id is cleared even when the result brings its own, so one call is never paired
      // by position with two results. A result with neither id is dropped.
      std::optional<std::string> pending = std::exchange(pending_code_, std::nullopt);
      const std::string* given = own_id(*result);
      if (given == nullptr && !pending) return;
      out_.content.emplace_back(OutputContentPart::ToolResult{
          given ? ids_.answer(*given) : std::move(*pending), policy_.result_name("code_execution"),
          code_execution_result(*result), std::nullopt, std::nullopt, std::nullopt,
          policy_.signature_metadata(signature)});
      return;
    }
    if (const std::string* text = string_member(part, "text")) {
      if (text->empty()) {
        // An empty text may carry the signature of the part before it.
        if (out_.content.empty()) return;
        // Metadata is replaced only when the policy yields some; an empty text without it leaves
        // the previous part as it was.
        if (std::optional<json::Value> metadata = policy_.signature_metadata(signature))
          *metadata_of(out_.content.back()) = std::move(metadata);
        return;
      }
      const json::Value* thought = part.find("thought");
      // Only a boolean true makes reasoning; a "thought" of any other type or value leaves the
      // part plain text.
      if (thought && thought->is_bool() && thought->as_bool())
        out_.content.emplace_back(
            OutputContentPart::Reasoning{*text, policy_.signature_metadata(signature)});
      else
        out_.content.emplace_back(
            OutputContentPart::Text{*text, policy_.signature_metadata(signature)});
      return;
    }
    if (const json::Value* call = part.find("functionCall")) {
      out_.content.emplace_back(OutputContentPart::ToolCall{
          ids_.call(own_id(*call)), string_or_empty(*call, "name"),
          member_or_empty_object(*call, "args"), std::nullopt, std::nullopt,
          optional_string(signature), policy_.signature_metadata(signature)});
      // Set for function calls alone: code execution and server-side calls have already run at
      // Google and leave the caller nothing to execute.
      out_.has_tool_calls = true;
      return;
    }
    if (const json::Value* data = part.find("inlineData")) {
      const std::string* bytes = string_member(*data, "data");
      const std::string* media_type = string_member(*data, "mimeType");
      // Both members are required. The data stays Base64 text and is not decoded here.
      if (bytes == nullptr || media_type == nullptr) return;
      out_.content.emplace_back(OutputContentPart::File{
          core::GeneratedFileData(core::file_data::Data{core::FileBytes::Base64{*bytes}}),
          *media_type, policy_.signature_metadata(signature)});
      return;
    }
    if (const json::Value* call = part.find("toolCall")) {
      std::string id = ids_.call(own_id(*call));
      std::string type = string_or_empty(*call, "toolType");
      pending_server_ = id;
      // Built before the part, because the id is moved into the part's first field.
      std::optional<json::Value> metadata = policy_.server_tool_metadata(id, type, signature);
      out_.content.emplace_back(OutputContentPart::ToolCall{
          std::move(id), "server:" + type, member_or_empty_object(*call, "args"), true,
          std::nullopt, optional_string(signature), std::move(metadata)});
      return;
    }
    if (const json::Value* response = part.find("toolResponse")) {
      // With calls A and B and then two responses, none with ids, the first response takes B's id
      // and clears it; the second finds nothing pending and gets an id from ids_.call(nullptr).
      std::string type = string_or_empty(*response, "toolType");
      // A response names the call it answers; only one without an id falls back to the latest.
      std::optional<std::string> pending = std::exchange(pending_server_, std::nullopt);
      const std::string* given = own_id(*response);
      std::string id = given     ? ids_.answer(*given)
                       : pending ? std::move(*pending)
                                 : ids_.call(nullptr);
      std::optional<json::Value> metadata = policy_.server_tool_metadata(id, type, signature);
      out_.content.emplace_back(
          OutputContentPart::ToolResult{std::move(id), policy_.result_name("server:" + type),
                                        member_or_empty_object(*response, "response"), std::nullopt,
                                        std::nullopt, std::nullopt, std::move(metadata)});
    }
  }

  ConvertedParts take() && { return std::move(out_); }

 private:
  // Held by reference, so the policy must outlive the reader.
  const PartsPolicy& policy_;
  ConvertedParts out_;
  // Shared by code, function and server-side calls, so ids are handed out across all three kinds.
  CallIds ids_;
  std::optional<std::string> pending_code_;
  std::optional<std::string> pending_server_;
};

void append_sources(const Candidate& candidate, std::vector<OutputContentPart>& content) {
  const json::Value* grounding =
      candidate.groundingMetadata ? &*candidate.groundingMetadata : nullptr;
  for (OutputContentPart::Source& source : GroundingSources().take(grounding))
    content.emplace_back(std::move(source));
}

ConvertedParts convert_parts(const Candidate& candidate, const PartsPolicy& policy) {
  PartsReader reader(policy);
  if (candidate.content && candidate.content->parts) {
    for (const json::Value& part : *candidate.content->parts)
      reader.read(part);
  }
  ConvertedParts out = std::move(reader).take();
  // Appended only after all parts are read, so an empty text's signature cannot land on a source.
  append_sources(candidate, out.content);
  return out;
}

}  // namespace

core::Result<core::LanguageModelGenerateResult> map_generate_reply(std::string_view body,
                                                                   const PartsPolicy& parts) {
  json::Expected<GenerateContentResponse> reply = read_generate_content_response(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));

  core::LanguageModelGenerateResult result;
  result.response.id = reply->responseId;
  result.response.model_id = reply->modelVersion;
  if (reply->candidates.empty()) {
    // A prompt the service refused comes back with its reason and no candidate at all: that is a
    // content filter at work, not a malformed reply.
    std::optional<std::string> blocked = prompt_block_reason(reply->promptFeedback);
    if (!blocked)
      return std::unexpected(core::CoreError::invalid_response_data("no candidates in response"));
    result.finish_reason =
        core::FinishReason{core::UnifiedFinishReason::ContentFilter, std::move(blocked)};
    result.usage = convert_optional_google_usage(reply->usageMetadata);
    // No candidate exists here, so the metadata slots are built from the reply alone.
    result.provider_metadata =
        google_provider_metadata(parts.metadata_key, reply_metadata_slots(*reply, nullptr));
    return result;
  }

  const Candidate& candidate = reply->candidates.front();
  ConvertedParts converted = convert_parts(candidate, parts);
  // Moves the content only; has_tool_calls is still read below.
  result.content = std::move(converted.content);
  if (candidate.finishReason)
    result.finish_reason =
        map_google_finish_reason(*candidate.finishReason, converted.has_tool_calls);
  else
    result.finish_reason = core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  result.usage = convert_optional_google_usage(reply->usageMetadata);
  result.provider_metadata =
      google_provider_metadata(parts.metadata_key, reply_metadata_slots(*reply, &candidate));
  return result;
}

}  // namespace qelvo::providers::google
