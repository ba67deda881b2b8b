/*
 * Pairs a provider configuration with a model id, both fixed at construction; its methods are
 * const, and an upload works on copies of the two, so one model object can serve many calls.
 */
#pragma once
// The OpenAI transcription model: a one-shot upload of a whole audio file to
// "/audio/transcriptions", and the live session over the realtime WebSocket.

#include <memory>
#include <string>
#include <string_view>

#include "core/types/multimodal/interfaces.hpp"
#include "core/types/multimodal/transcription_stream.hpp"
#include "providers/openai/config.hpp"

namespace qelvo::providers::openai {

class OpenAITranscriptionModel final : public core::TranscriptionModelApi {
 public:
  OpenAITranscriptionModel(OpenAIConfig config, std::string model_id)
      : config_(std::move(config)), model_id_(std::move(model_id)) {}

  std::string_view provider() const noexcept override { return config_.name; }
  // The view points into the model's own string and must not outlive the model.
  std::string_view model_id() const noexcept override { return model_id_; }
  const OpenAIConfig& config() const noexcept { return config_; }

  // The reference is needed only during the call, because the options are copied into the returned
  // task.
  core::Task<core::Result<core::TranscriptionResult>> do_generate(
      const core::TranscriptionCallOptions& options) const override;
  core::Task<core::Result<core::TranscriptionStreamResult>> do_stream(
      core::TranscriptionStreamOptions options) const override;

 private:
  OpenAIConfig config_;
  std::string model_id_;
};

[[nodiscard]] std::shared_ptr<const OpenAITranscriptionModel> create_openai_transcription_model(
    OpenAIConfig config, std::string model_id);

}  // namespace qelvo::providers::openai
