#pragma once

// The Vertex AI language model: Gemini's generateContent protocol under a project and location,
// with a bearer token (or an Express Mode key). It reports no warnings, reads text and function
// calls from a reply, and files its provider metadata under "googleVertex".

#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "providers/vertex/config.hpp"

namespace qelvo::providers::vertex {

class GoogleVertexModel final : public core::LanguageModelApi {
 public:
  explicit GoogleVertexModel(GoogleVertexModelRecord record) : record_(std::move(record)) {}

  std::string_view provider() const noexcept override { return kVertexProviderId; }
  std::string_view model_id() const noexcept override { return record_.model_id; }
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  core::ProviderRecord provider_record() const override { return vertex_provider_record(record_); }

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
