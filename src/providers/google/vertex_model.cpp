/*
 * Joins the Vertex AI configuration helpers to the shared Gemini request and reply code to form a
 * language model. create_vertex_model checks the configuration and gives the record to a
 * VertexProtocol, whose build makes the body of a call and whose endpoint adds the URL, headers,
 * retry settings and error paths. A reader for recorded answers is also registered under the
 * Vertex provider id when the program's static objects are set up.
 */
#include "providers/google/vertex_model.hpp"

#include <utility>

#include "provider_utils/adapter/recorded_answer.hpp"
#include "providers/google/config.hpp"
#include "providers/google/request.hpp"

namespace qelvo::providers::vertex {

namespace {

// Reading a reply or a stream takes the model id alone, with Vertex AI's parts policy.
google::GenerateContentProtocol reading_protocol(std::string model_id) {
  return google::GenerateContentProtocol(std::move(model_id), kVertexParts);
}

// A recorded call replays as the live call read it.
const adapter::ProtocolAnswers<google::GenerateContentProtocol> kRecordedAnswers(
    &reading_protocol, google::kGoogleErrorPaths);
// The variable exists to run the registration during static initialisation. It must stay below
// kRecordedAnswers, because objects in one source file are initialised in the order they are
// defined.
[[maybe_unused]] const bool g_answers_registered =
    adapter::register_recorded_answers(kVertexProviderId, kRecordedAnswers);

}  // namespace

// The stream flag is ignored because the body is the same either way; endpoint passes it on to the
// URL instead.
core::Result<adapter::BuiltRequest> VertexProtocol::build(const core::CallOptions& options,
                                                          bool) const {
  core::Result<google::GoogleRequest> made = google::build_vertex_request(model_id(), options);
  if (!made) return std::unexpected(std::move(made.error()));
  return adapter::BuiltRequest{std::move(made->body), std::move(made->warnings), {}};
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

core::Result<core::LanguageModel> create_vertex_model(const VertexConfig& config,
                                                      std::string model_id) {
  core::Result<GoogleVertexModelRecord> record = validate_vertex_model(config, std::move(model_id));
  if (!record) return std::unexpected(std::move(record.error()));
  return adapter::make_language_model(VertexProtocol(std::move(*record)));
}

}  // namespace qelvo::providers::vertex
