#pragma once

// The Vertex AI language model: Gemini's generateContent protocol under a project and location,
// with a bearer token (or an Express Mode key). It reports no warnings, reads text and function
// calls from a reply, and files its provider metadata under "googleVertex".

#include <optional>
#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "providers/google/protocol.hpp"
#include "providers/google/vertex_config.hpp"

namespace qelvo::providers::vertex {

// The generateContent protocol with Vertex AI's URL and authentication, a body without warnings,
// and its own reading of replies and streams: no reasoning, files, code execution or server tools,
// no metadata on parts, the "date" header as the response timestamp.
class VertexProtocol : public google::GenerateContentProtocol {
 public:
  explicit VertexProtocol(GoogleVertexModelRecord record)
      : GenerateContentProtocol(record.model_id), record_(std::move(record)) {}

  std::string_view provider() const noexcept { return kVertexProviderId; }
  core::ProviderRecord provider_record() const { return vertex_provider_record(record_); }
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  core::Result<adapter::ProviderRequest> endpoint(const core::CallOptions& options,
                                                  const adapter::BuiltRequest& built,
                                                  bool stream) const;
  core::Result<core::LanguageModelGenerateResult> read_reply(const adapter::Reply& reply,
                                                             const core::CallOptions& options,
                                                             adapter::BuiltRequest& built) const;
  adapter::StreamHandlerPtr<http::SseEvent> stream_handler(const adapter::StreamReply& head,
                                                           const core::CallOptions& options,
                                                           adapter::BuiltRequest& built) const;
  const GoogleVertexModelRecord& record() const noexcept { return record_; }

 private:
  GoogleVertexModelRecord record_;
};

// validate_vertex_model, then the model; its error comes back unchanged.
[[nodiscard]] core::Result<core::LanguageModel> create_vertex_model(const VertexConfig& config,
                                                                    std::string model_id);

// The Vertex reading of a reply body, without sending anything: text and function-call parts,
// grounding sources, the "date" header as the response timestamp and the model version as its
// model id.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_vertex_reply(
    std::string_view body, std::optional<std::string> date);

}  // namespace qelvo::providers::vertex
