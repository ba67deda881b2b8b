#include "providers/google/vertex_model.hpp"
#include "providers/google/detail/members.hpp"

#include <memory>
#include <utility>

#include "providers/google/config.hpp"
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
      if (const std::string* text = string_member(part, "text")) {
        if (!text->empty()) out.content.emplace_back(OutputContentPart::Text{*text, std::nullopt});
        continue;
      }
      const json::Value* call = part.find("functionCall");
      if (call == nullptr) continue;
      const std::string* id = string_member(*call, "id");
      const std::string* name = string_member(*call, "name");
      const json::Value* args = call->find("args");
      const std::string* signature = string_member(part, "thoughtSignature");
      out.content.emplace_back(OutputContentPart::ToolCall{
          id ? *id : std::string(), name ? *name : std::string(),
          args ? *args : json::Value(json::Object()), std::nullopt, std::nullopt,
          signature ? std::optional<std::string>(*signature) : std::nullopt, std::nullopt});
      out.has_tool_calls = true;
    }
  }
  std::uint64_t counter = 0;
  const json::Value* grounding =
      candidate.groundingMetadata ? &*candidate.groundingMetadata : nullptr;
  for (OutputContentPart::Source& source : google::extract_grounding_sources(grounding, counter))
    out.content.emplace_back(std::move(source));
  return out;
}

constexpr google::ReplyMapping kVertexReply{&convert_vertex_parts, "googleVertex"};

std::optional<std::string> date_header(const core::HeaderMap& headers) {
  auto it = headers.find("date");
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace

core::Result<core::LanguageModelGenerateResult> map_vertex_reply(std::string_view body,
                                                                 std::optional<std::string> date) {
  core::Result<core::LanguageModelGenerateResult> result =
      google::map_generate_reply(body, kVertexReply);
  if (result) result->response.timestamp = std::move(date);
  return result;
}

core::Result<adapter::BuiltRequest> VertexProtocol::build(const core::CallOptions& options,
                                                          bool) const {
  core::Result<json::Value> body = google::build_vertex_request(model_id(), options);
  if (!body) return std::unexpected(std::move(body.error()));
  return adapter::BuiltRequest{std::move(*body), {}, {}};
}

core::Result<adapter::ProviderRequest> VertexProtocol::endpoint(const core::CallOptions& options,
                                                                const adapter::BuiltRequest& built,
                                                                bool stream) const {
  adapter::ProviderRequest request;
  request.url = vertex_method_url(record_, stream);
  request.headers = build_vertex_headers(record_, options.headers);
  request.body = http::JsonBody{built.body};
  request.retry = adapter::call_retry_settings(record_.retry, options);
  request.error_paths = &google::kGoogleErrorPaths;
  return request;
}

core::Result<core::LanguageModelGenerateResult> VertexProtocol::read_reply(
    const adapter::Reply& reply, const core::CallOptions&, adapter::BuiltRequest&) const {
  return map_vertex_reply(reply.body, date_header(reply.headers));
}

adapter::StreamHandlerPtr<http::SseEvent> VertexProtocol::stream_handler(
    const adapter::StreamReply& head, const core::CallOptions&, adapter::BuiltRequest&) const {
  return std::make_unique<google::GoogleStreamHandler>(
      google::StreamFlavour{false, "googleVertex", date_header(head.headers)});
}

core::Result<core::LanguageModel> create_vertex_model(const VertexConfig& config,
                                                      std::string model_id) {
  core::Result<GoogleVertexModelRecord> record = validate_vertex_model(config, std::move(model_id));
  if (!record) return std::unexpected(std::move(record.error()));
  return adapter::make_language_model(VertexProtocol(std::move(*record)));
}

}  // namespace qelvo::providers::vertex
