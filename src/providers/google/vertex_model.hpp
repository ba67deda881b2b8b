#pragma once

// The Vertex AI language model: Gemini's generateContent protocol under a project and location,
// with a bearer token (or an Express Mode key). It reports no warnings, reads parts as the Gemini
// API does with its own metadata policy and files its provider metadata under "googleVertex".

#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "providers/google/protocol.hpp"
#include "providers/google/vertex_config.hpp"

namespace qelvo::providers::vertex {

// Vertex AI's reading of replies and streams: no server tool ids or types in the metadata (every
// signed part keeps its signature under "googleVertex"), tool results without tool names, the
// "date" header as the response timestamp.
inline constexpr google::PartsPolicy kVertexParts{.metadata_key = "googleVertex",
                                                  .server_tool_ids = false,
                                                  .result_names = false,
                                                  .date_timestamp = true};

// The generateContent protocol with Vertex AI's URL and authentication, a body without warnings,
// and Vertex AI's parts policy.
class VertexProtocol : public google::GenerateContentProtocol {
 public:
  explicit VertexProtocol(GoogleVertexModelRecord record)
      : GenerateContentProtocol(record.model_id, kVertexParts), record_(std::move(record)) {}

  std::string_view provider() const noexcept { return kVertexProviderId; }
  core::ProviderRecord provider_record() const { return vertex_provider_record(record_); }
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  core::Result<adapter::ProviderRequest> endpoint(const core::CallOptions& options,
                                                  const adapter::BuiltRequest& built,
                                                  bool stream) const;
  const GoogleVertexModelRecord& record() const noexcept { return record_; }

 private:
  GoogleVertexModelRecord record_;
};

// validate_vertex_model, then the model; its error comes back unchanged.
[[nodiscard]] core::Result<core::LanguageModel> create_vertex_model(const VertexConfig& config,
                                                                    std::string model_id);

}  // namespace qelvo::providers::vertex
