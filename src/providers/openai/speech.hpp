#pragma once
// The OpenAI speech model: POST {base_url}/audio/speech with a JSON body, the audio file back.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/multimodal/interfaces.hpp"
#include "core/types/output.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/detail/media.hpp"

namespace qelvo::providers::openai {

class OpenAISpeechModel final : public core::SpeechModelApi {
 public:
  explicit OpenAISpeechModel(OpenAIModelRecord record) : record_(std::move(record)) {}

  std::string_view provider() const noexcept override { return record_.config.name; }
  std::string_view model_id() const noexcept override { return record_.model_id; }
  core::Task<core::Result<core::SpeechResult>> generate(
      const core::SpeechCallOptions& options) const override;

 private:
  OpenAIModelRecord record_;
};

[[nodiscard]] core::SpeechModel create_openai_speech_model(OpenAIConfig config,
                                                           std::string model_id);

// The request body {"model", "input", "voice", "response_format", then "speed" and
// "instructions" when given} and the warnings of the settings the endpoint does not take; an
// "openai" member that is no object is refused.
struct SpeechRequest {
  json::Value body;
  std::vector<core::Warning> warnings;
};
[[nodiscard]] core::Result<SpeechRequest> openai_speech_request(
    std::string_view model_id, const core::SpeechCallOptions& options);

}  // namespace qelvo::providers::openai
