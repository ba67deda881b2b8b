/*
 * Runs language model calls against Vertex, using the request builder, reply mapper and stream
 * generator of the google provider. Both call kinds build the body the same way and wrap it
 * through vertex_request, where the stream flag affects only the URL. A whole reply then goes
 * through map_vertex_reply with this file's own part conversion, while a stream goes to the shared
 * generator. In both cases the "date" header of the reply is passed along, and the result keeps
 * the request body and the reply headers.
 */
#include "providers/vertex/model.hpp"
#include "providers/google/detail/members.hpp"

#include <memory>
#include <utility>

#include "provider_utils/adapter/call.hpp"
#include "providers/google/mapping.hpp"
#include "providers/google/request.hpp"
#include "providers/google/response.hpp"
#include "providers/google/stream.hpp"

namespace qelvo::providers::vertex {

namespace {

using google::detail::string_member;

using core::OutputContentPart;

// Vertex reads only text (a "thought" flag is not looked at) and function calls; no part carries
// provider metadata.
google::ConvertedParts convert_vertex_parts(const google::Candidate& candidate) {
  google::ConvertedParts out;
  if (candidate.content && candidate.content->parts) {
    for (const json::Value& part : *candidate.content->parts) {
      // A string "text" settles the part, even an empty one: it adds no content, and a
      // "functionCall" in the same part is not looked at.
      if (const std::string* text = string_member(part, "text")) {
        if (!text->empty()) out.content.emplace_back(OutputContentPart::Text{*text, std::nullopt});
        continue;
      }
      const json::Value* call = part.find("functionCall");
      if (call == nullptr) continue;
      const std::string* id = string_member(*call, "id");
      const std::string* name = string_member(*call, "name");
      const json::Value* args = call->find("args");
      // The signature is a member of the part, beside "functionCall", not inside it.
      const std::string* signature = string_member(part, "thoughtSignature");
      // Missing members don't drop the call: {"functionCall":{"name":"f"}} gives a tool call with
      // an empty id, the name "f" and {} as arguments.
      out.content.emplace_back(OutputContentPart::ToolCall{
          id ? *id : std::string(), name ? *name : std::string(),
          args ? *args : json::Value(json::Object()), std::nullopt, std::nullopt,
          signature ? std::optional<std::string>(*signature) : std::nullopt, std::nullopt});
      out.has_tool_calls = true;
    }
  }
  // Starts at zero for each converted candidate. Sources come after all text and tool calls, and
  // are asked for even when the candidate has no content.
  std::uint64_t counter = 0;
  const json::Value* grounding =
      candidate.groundingMetadata ? &*candidate.groundingMetadata : nullptr;
  for (OutputContentPart::Source& source : google::extract_grounding_sources(grounding, counter))
    out.content.emplace_back(std::move(source));
  return out;
}

constexpr google::ReplyMapping kVertexReply{&convert_vertex_parts, "googleVertex"};

// Gives the header's text as it stands, without parsing it as a date, or nothing when the reply
// has no such header.
std::optional<std::string> date_header(const core::HeaderMap& headers) {
  auto it = headers.find("date");
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

adapter::ProviderRequest vertex_request(const GoogleVertexModelRecord& record,
                                        const core::CallOptions& options, const json::Value& body,
                                        bool stream) {
  adapter::ProviderRequest request;
  request.url = vertex_method_url(record, stream);
  request.headers = build_vertex_headers(record, options.headers);
  // Copies the body, since the callers still need theirs for the request_body of the result.
  request.body = http::JsonBody{body};
  request.retry = adapter::call_retry_settings(record.retry, options);
  request.error_paths = &http::kGoogleErrorPaths;
  return request;
}

}  // namespace

core::Result<core::LanguageModelGenerateResult> map_vertex_reply(std::string_view body,
                                                                 std::optional<std::string> date) {
  core::Result<core::LanguageModelGenerateResult> result =
      google::map_generate_reply(body, kVertexReply);
  // Overwrites the timestamp even when date is empty; a failed mapping passes through with its
  // error unchanged.
  if (result) result->response.timestamp = std::move(date);
  return result;
}

// The options and the model are reached by reference, not copied into the coroutine, so both must
// outlive the task.
core::Task<core::Result<core::LanguageModelGenerateResult>> GoogleVertexModel::do_generate(
    const core::CallOptions& options) const {
  core::Result<json::Value> built = google::build_vertex_request(record_.model_id, options);
  if (!built) co_return std::unexpected(std::move(built.error()));
  json::Value body = std::move(*built);
  core::Result<http::HttpResponse> response =
      co_await adapter::post_json(vertex_request(record_, options, body, false), options);
  if (!response) co_return std::unexpected(std::move(response.error()));
  core::HeaderMap headers = adapter::to_header_map(response->headers);
  // The date is copied out here, before the headers are moved into the result.
  core::Result<core::LanguageModelGenerateResult> result =
      map_vertex_reply(response->body, date_header(headers));
  if (!result) co_return result;
  result->request_body = std::move(body);
  result->response_headers = std::move(headers);
  co_return result;
}

core::Task<core::Result<core::LanguageModelStreamResult>> GoogleVertexModel::do_stream(
    const core::CallOptions& options) const {
  core::Result<json::Value> built = google::build_vertex_request(record_.model_id, options);
  if (!built) co_return std::unexpected(std::move(built.error()));
  json::Value body = std::move(*built);
  core::Result<adapter::OpenedStream<http::SseEvent>> opened =
      co_await adapter::post_sse(vertex_request(record_, options, body, true), options, nullptr);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // Must come before response_headers is moved into the result below, as the date is read from it.
  google::StreamFlavour flavour{false, "googleVertex", date_header(opened->response_headers)};
  core::LanguageModelStreamResult result;
  result.stream = google::google_stream_generator(
      std::move(opened->first), std::move(opened->source), {}, std::move(flavour));
  result.request_body = std::move(body);
  result.response_headers = std::move(opened->response_headers);
  co_return result;
}

// Validation comes first, so a model is created only from a record that passed it; otherwise the
// caller gets the validation error.
core::Result<core::LanguageModel> create_vertex_model(const VertexConfig& config,
                                                      std::string model_id) {
  core::Result<GoogleVertexModelRecord> record = validate_vertex_model(config, std::move(model_id));
  if (!record) return std::unexpected(std::move(record.error()));
  return std::make_shared<const GoogleVertexModel>(std::move(*record));
}

}  // namespace qelvo::providers::vertex
