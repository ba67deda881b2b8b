/*
 * Carries one model call to Bedrock and its answer back. Going out, `build` checks the target and
 * makes the JSON body, then `endpoint` serialises that body, picks the URL for a whole or a
 * streamed reply, and signs the result. Coming back, a whole reply passes through `read_reply` and
 * `map_converse_body`, while a streamed one is fed to a `ConverseStreamHandler`. The methods are
 * const and keep nothing between calls, so what one step learns reaches the next through
 * `BuiltRequest` or the arguments. Static initialisation also registers a reader for recorded
 * calls.
 */
#include "providers/bedrock/protocol.hpp"

#include <map>
#include <utility>

#include "core/encoding/percent.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/event_stream_source.hpp"
#include "provider_utils/adapter/recorded_answer.hpp"
#include "provider_utils/adapter/url_encoding.hpp"
#include "provider_utils/aws/event_stream.hpp"
#include "provider_utils/aws/sigv4.hpp"
#include "providers/bedrock/convert.hpp"
#include "providers/bedrock/detail/mapping.hpp"
#include "providers/bedrock/stream.hpp"
#include "providers/bedrock/wire.hpp"

namespace qelvo::providers::bedrock {
namespace {

using json::Value;

// A model id is one path segment: it is percent-encoded exactly as the signer canonicalises
// it, and ids that could only mean a different URL are refused outright.
std::optional<core::CoreError> check_target(const BedrockConfig& config,
                                            std::string_view model_id) {
  // With `regional_endpoint` unset the region is not checked here, so one that is no DNS label
  // does not stop the call.
  if (config.regional_endpoint && !adapter::is_dns_label(config.credentials.region))
    return core::CoreError::invalid_argument("AWS region `" + config.credentials.region +
                                             "` is not a valid DNS label");
  bool dot_segment = false;
  std::size_t start = 0;
  // Walks the pieces between slashes. For `a/../b` they are `a`, `..` and `b`, and the second sets
  // `dot_segment`. The `<=` lets the piece after a trailing slash be looked at too: it is empty,
  // and an empty piece is accepted.
  while (start <= model_id.size()) {
    std::size_t end = model_id.find('/', start);
    if (end == std::string_view::npos) end = model_id.size();
    const std::string_view segment = model_id.substr(start, end - start);
    dot_segment = dot_segment || segment == "." || segment == "..";
    start = end + 1;
  }
  if (dot_segment || model_id.find_first_of("?#") != std::string_view::npos)
    return core::CoreError::invalid_argument("Bedrock model id `" + std::string(model_id) +
                                             "` must not hold \"?\", \"#\" or dot segments");
  return std::nullopt;
}

// Gives a copy of the value, so the result does not depend on the header map staying alive. A
// header that is present but empty is still a value, not nullopt.
std::optional<std::string> header(const core::HeaderMap& headers, std::string_view name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Two spellings of the header are tried in order; the second is read only when the first is
// absent.
std::optional<std::string> request_id(const core::HeaderMap& headers) {
  if (auto id = header(headers, "x-amzn-requestid")) return id;
  return header(headers, "x-amzn-request-id");
}

// Adds at most one reasoning part, from the first of the three forms that matches. A signature or
// a redacted blob has no place in the part's text, so it travels in the provider metadata. Both
// redacted forms end up under the same key, `redactedData`, with an empty text.
void add_reasoning(const Value& content, core::LanguageModelGenerateResult& result) {
  auto string_of = [](const Value* v, std::string_view key) -> std::optional<std::string> {
    const Value* m = v ? v->find(key) : nullptr;
    if (m && m->is_string()) return m->as_string();
    return std::nullopt;
  };
  if (const Value* text = content.find("reasoningText")) {
    // Stays unset when there is no signature, so that a part without one carries no metadata at
    // all instead of an empty object.
    std::optional<Value> metadata;
    if (auto signature = string_of(text, "signature")) {
      json::Object inner;
      inner.set("signature", Value(std::move(*signature)));
      metadata = detail::bedrock_metadata(Value(std::move(inner)));
    }
    result.content.emplace_back(core::OutputContentPart::Reasoning{
        string_of(text, "text").value_or(""), std::move(metadata)});
  } else if (const Value* blob = content.find("redactedContent"); blob && blob->is_string()) {
    // Converse's redacted reasoning: a blob, base64 text in JSON, sent back as it came.
    json::Object inner;
    inner.set("redactedData", *blob);
    result.content.emplace_back(
        core::OutputContentPart::Reasoning{"", detail::bedrock_metadata(Value(std::move(inner)))});
  } else if (const Value* redacted = content.find("redactedReasoning")) {
    json::Object inner;
    inner.set("redactedData", Value(string_of(redacted, "data").value_or("")));
    result.content.emplace_back(
        core::OutputContentPart::Reasoning{"", detail::bedrock_metadata(Value(std::move(inner)))});
  }
}

// The cited part of an answer: its text, then a source for each citation.
void add_cited_content(const Value& cited, std::uint64_t& citations,
                       core::LanguageModelGenerateResult& result) {
  if (const Value* content = cited.find("content"); content && content->is_array()) {
    for (const Value& piece : content->as_array()) {
      const Value* text = piece.find("text");
      if (text && text->is_string())
        result.content.emplace_back(core::OutputContentPart::Text{text->as_string(), {}});
    }
  }
  if (const Value* list = cited.find("citations"); list && list->is_array()) {
    // `citations` belongs to the caller and runs on over the whole reply: if one block cites two
    // sources and a later one cites one, they are numbered 0, 1 and 2. An entry that is not an
    // object is skipped and uses up no number.
    for (const Value& citation : list->as_array())
      if (citation.is_object())
        result.content.emplace_back(detail::citation_source(citations++, citation));
  }
}

// Reading a reply or a stream takes the model id alone: the configuration is the sender's.
BedrockProtocol reading_protocol(std::string model_id) {
  return BedrockProtocol(std::move(model_id), BedrockConfig{});
}

// A recorded call replays as the live call read it.
const adapter::ProtocolAnswers<BedrockProtocol> kRecordedAnswers(&reading_protocol,
                                                                 detail::kBedrockErrorPaths);
// Initialised for its side effect, the registration. It must stay below `kRecordedAnswers`, since
// objects of one source file are initialised in the order they are defined.
[[maybe_unused]] const bool g_answers_registered =
    adapter::register_recorded_answers(kBedrockProviderId, kRecordedAnswers);

}  // namespace

// Walks the content blocks in order and appends parts to the result as it goes, then fills in the
// finish reason, usage and notes. Strings are moved out of the parsed reply on the way, so a
// block's fields must not be read again after its part is made.
core::Result<core::LanguageModelGenerateResult> map_converse_body(
    std::string_view body, std::string_view model_id, const detail::DeclaredToolNames& tool_names) {
  json::Expected<BedrockConverseResponse> reply = parse_bedrock_converse_response(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));
  // Converse's reply requires its `output`, a union whose one member is the `message` (botocore's
  // bedrock-runtime model: ConverseResponse requires output, ConverseOutput is a union of
  // message). A 200 without it (`{}`, a gateway's `{"message": ...}`, another service's answer)
  // holds no answer, and an empty one would pass it off as a success.
  if (!reply->output || !reply->output->message) {
    return std::unexpected(
        core::CoreError::invalid_response_data("Bedrock Converse reply holds no `output.message`"));
  }
  core::LanguageModelGenerateResult result;
  // The names of the system tools called so far, by call id: a result takes its call's name.
  std::map<std::string, std::string, std::less<>> server_calls;
  std::uint64_t citations = 0;
  for (BedrockContentBlock& block : reply->output->message->content) {
    // The checks on a block are separate, not a chain: a block that holds several members gives a
    // part for each, in the order of the checks.
    if (block.text) result.content.emplace_back(core::OutputContentPart::Text{*block.text, {}});
    if (block.toolUse && block.toolUse->type == detail::kServerToolUse) {
      BedrockToolUse& use = *block.toolUse;
      // Must come before the moves below, which empty the id and the name. A later result block
      // finds its tool's name through this entry.
      server_calls.insert_or_assign(use.toolUseId, use.name);
      result.content.emplace_back(detail::server_tool_call(
          std::move(use.toolUseId), std::move(use.name), std::move(use.input)));
    } else if (block.toolUse) {
      core::OutputContentPart::ToolCall call;
      call.tool_call_id = std::move(block.toolUse->toolUseId);
      // Only the caller's own tools have their name mapped through `tool_names`; a server tool
      // above keeps the name Bedrock gave.
      call.tool_name = detail::declared_tool_name(tool_names, std::move(block.toolUse->name));
      call.input = std::move(block.toolUse->input);
      result.content.emplace_back(std::move(call));
    }
    if (block.reasoningContent) add_reasoning(*block.reasoningContent, result);
    if (block.citationsContent) add_cited_content(*block.citationsContent, citations, result);
    if (block.toolResult) {
      BedrockToolResult& done = *block.toolResult;
      auto call = server_calls.find(done.toolUseId);
      // A result whose id matches no earlier server call is still passed on, with an empty name.
      std::string name = call == server_calls.end() ? std::string() : call->second;
      result.content.emplace_back(
          detail::server_tool_result(std::move(done.toolUseId), std::move(name),
                                     std::move(done.content), done.status, done.type));
    }
  }
  result.finish_reason = reply->stopReason
                             ? detail::map_bedrock_finish_reason(*reply->stopReason)
                             : core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  result.usage = detail::convert_bedrock_usage(reply->usage);
  json::Object notes;
  // Turns an optional into a pointer, null when it is empty. The pointer refers into `reply`,
  // which has to outlive its use.
  auto given = [](const std::optional<Value>& v) { return v ? &*v : nullptr; };
  detail::keep_reply_notes(notes, {given(reply->metrics), given(reply->trace),
                                   given(reply->performanceConfig), given(reply->serviceTier)});
  if (const std::string* stop =
          detail::matched_stop_sequence(given(reply->additionalModelResponseFields)))
    notes.set("stopSequence", Value(*stop));
  if (!notes.empty()) result.provider_metadata = detail::bedrock_metadata(Value(std::move(notes)));
  result.response.model_id = std::string(model_id);
  return result;
}

adapter::ToolCallIdRule BedrockProtocol::tool_call_ids() const {
  return bedrock_tool_call_ids(model_id_);
}

// The stream flag is ignored because both kinds of call send the same body; `endpoint` tells them
// apart by the path. The target is checked first, so a refused id or region costs no work on the
// body.
core::Result<adapter::BuiltRequest> BedrockProtocol::build(const core::CallOptions& options,
                                                           bool) const {
  if (auto refused = check_target(config_, model_id_)) return std::unexpected(*refused);
  adapter::BuiltRequest built;
  core::Result<json::Value> body = build_bedrock_request(model_id_, options, &built.warnings);
  if (!body) return std::unexpected(std::move(body.error()));
  built.body = std::move(*body);
  // Comes after the body is built, so this warning stands behind those that
  // `build_bedrock_request` added.
  if (std::optional<core::Warning> dropped =
          adapter::dropped_response_format(options, "Bedrock Converse"))
    built.warnings.push_back(std::move(*dropped));
  return built;
}

// Makes the body text once, signs it, and then moves that same string into the request.
// Serialising it a second time could give other bytes than those signed, and a SigV4 signature
// covers a hash of the body.
core::Result<adapter::ProviderRequest> BedrockProtocol::endpoint(const core::CallOptions& options,
                                                                 const adapter::BuiltRequest& built,
                                                                 bool stream) const {
  adapter::ProviderRequest request;
  std::string body_text = http::json_body_text(built.body);
  // The parts are simply joined: a `base_url` ending in a slash would put two slashes before
  // `model`.
  request.url = config_.base_url + "/model/" + encoding::percent_encode(model_id_) +
                (stream ? "/converse-stream" : "/converse");
  aws::HeaderList extra;
  // The caller's headers are handed to the signer instead of being added to its output, so the
  // signer sees the full set.
  if (options.headers)
    for (const auto& [name, value] : *options.headers)
      extra.emplace_back(name, value);
  request.headers = aws::without_host(aws::sign_sigv4(config_.credentials, kSigningService,
                                                      {"POST", request.url, body_text, &extra}));
  // The move has to follow the signing above, which reads `body_text`. The last member is a
  // pointer into `built`, not a copy, so `built` must stay alive and in place while the request
  // uses it.
  request.body = http::RawBody{std::move(body_text), "application/json", &built.body};
  request.retry = adapter::call_retry_settings(config_.retry_settings, options);
  request.error_paths = &detail::kBedrockErrorPaths;
  return request;
}

core::Result<core::LanguageModelGenerateResult> BedrockProtocol::read_reply(
    const adapter::Reply& reply, const core::CallOptions& options, adapter::BuiltRequest&) const {
  // Every member of a Converse reply may be missing, so a gateway's report in a success reads as
  // an empty answer: it is looked for first.
  if (std::optional<core::CoreError> error = adapter::reported_error_in(reply.body))
    return std::unexpected(std::move(*error));
  core::Result<core::LanguageModelGenerateResult> result =
      map_converse_body(reply.body, model_id_, detail::declared_tool_names(options.tools));
  // The header values are written through `result`, which may be done only once it is known to
  // hold a reply.
  if (!result) return result;
  result->response.id = request_id(reply.headers);
  result->response.timestamp = header(reply.headers, "date");
  return result;
}

adapter::FrameSourcePtr<aws::EventStreamMessage> BedrockProtocol::frame_source(
    http::ChunkStreamPtr body) const {
  return std::make_unique<adapter::EventStreamFrameSource>(std::move(body));
}

// Uses the same test that `ConverseStreamHandler::on_frame` applies to each frame it is given, so
// an exception is recognised alike at the start and later on.
std::optional<core::CoreError> BedrockProtocol::first_frame_error(
    const aws::EventStreamMessage& frame, const adapter::StreamReply&) const {
  return detail::stream_exception(frame);
}

adapter::StreamHandlerPtr<aws::EventStreamMessage> BedrockProtocol::stream_handler(
    const adapter::StreamReply& head, const core::CallOptions& options,
    adapter::BuiltRequest&) const {
  // The handler gets its own copies of the header values and tool names, so it does not lean on
  // `head` or `options` once made.
  return std::make_unique<ConverseStreamHandler>(model_id_, request_id(head.headers),
                                                 header(head.headers, "date"),
                                                 detail::declared_tool_names(options.tools));
}

core::ProviderRecord BedrockProtocol::provider_record() const {
  core::ProviderRecord record;
  record.provider = std::string(kBedrockProviderId);
  record.model_id = model_id_;
  record.base_url = config_.base_url;
  record.api_key_source = std::string(core::kExplicitKeySource);
  json::Object options;
  options.set("auth_kind", Value("sigv4"));
  options.set("max_retries", Value(config_.retry_settings.max_retries));
  record.provider_options = Value(std::move(options));
  return record;
}

}  // namespace qelvo::providers::bedrock
