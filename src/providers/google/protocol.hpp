#pragma once

// Gemini's generateContent protocol as the kit's runner speaks it: the body, the reply and the
// stream that the Gemini API and Vertex AI share, and the Gemini API's endpoint. Vertex AI is the
// same protocol with its own endpoint, a body without warnings and its parts policy
// (vertex_model.hpp).

#include <optional>
#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "provider_utils/adapter/language_runner.hpp"
#include "providers/google/config.hpp"
#include "providers/google/mapping.hpp"

namespace qelvo::providers::google {

// Replies and streams are read by the parts policy the protocol is made with: the Gemini API's
// unless a variant passes its own.
class GenerateContentProtocol {
 public:
  explicit GenerateContentProtocol(std::string model_id, const PartsPolicy& parts = kGeminiParts)
      : model_id_(std::move(model_id)), parts_(&parts) {}

  std::string_view model_id() const noexcept { return model_id_; }
  // The body and the warnings of the tool preparation.
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  core::Result<core::LanguageModelGenerateResult> read_reply(const adapter::Reply& reply,
                                                             const core::CallOptions& options,
                                                             adapter::BuiltRequest& built) const;
  // An error event sent first fails the call (retried as the same error answered with its
  // status would be); one after the answer began travels inside the stream.
  std::optional<core::CoreError> first_frame_error(const http::SseEvent& frame,
                                                   const adapter::StreamReply& head) const;
  adapter::StreamHandlerPtr<http::SseEvent> stream_handler(const adapter::StreamReply& head,
                                                           const core::CallOptions& options,
                                                           adapter::BuiltRequest& built) const;

 private:
  std::string model_id_;
  const PartsPolicy* parts_;  // a constant of static storage
};

// The Gemini API, with an API key.
class GeminiProtocol : public GenerateContentProtocol {
 public:
  GeminiProtocol(std::string model_id, GoogleConfig config)
      : GenerateContentProtocol(std::move(model_id)), config_(std::move(config)) {}

  std::string_view provider() const noexcept { return kGoogleProviderId; }
  core::ProviderRecord provider_record() const {
    return google_provider_record(model_id(), config_);
  }
  core::Result<adapter::ProviderRequest> endpoint(const core::CallOptions& options,
                                                  const adapter::BuiltRequest& built,
                                                  bool stream) const;
  const GoogleConfig& config() const noexcept { return config_; }

 private:
  GoogleConfig config_;
};

}  // namespace qelvo::providers::google
