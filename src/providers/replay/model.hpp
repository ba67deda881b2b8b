#pragma once
// A language model that answers from recordings instead of a provider: for each call it picks
// the recording whose input best matches the call and answers with the HTTP response that
// recording holds (a body or event stream, either for either kind of call), read the way the live
// call read it: with the readers its provider registered in the kit (Anthropic, Bedrock), else
// as chat completions (a recording the live reader refuses, for what it holds of an answer),
// without any network access. Immutable once built; any number of calls may run on it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording/recording.hpp"
#include "core/replay/replay.hpp"
#include "core/types/model.hpp"

namespace qelvo::providers::replay {

class ReplayModel final : public core::LanguageModelApi {
 public:
  ReplayModel(std::string provider, std::string model_id, std::vector<core::Recording> recordings);

  std::string_view provider() const noexcept override { return provider_; }
  std::string_view model_id() const noexcept override { return model_id_; }
  // The answer of the chosen recording; a body the recording cut short cannot give one and fails.
  // A stream recording gives its stream read whole, as consuming the replayed stream would; one
  // that cannot give an answer (cut short, never finished, no stream of its protocol) fails
  // naming the recording as a stream, and one of a call that failed fails as that call did.
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  // The whole part stream of the chosen recording, read before the first part is delivered. It
  // ends the way the recorded call ended: with the body's finish only for a call that got it, with
  // an Error part holding the recorded error for one that failed, with an Error part saying so for
  // a body the recording cut short (a whole reply's too), and with neither after any other cut or
  // drop. A whole reply streams as the live call of its recording would give it: a generate
  // call's as a live stream brings that answer, ending with its finish; a stream call's as that
  // call gave it. A body with no stream of its protocol (for chat completions, no chunk that
  // holds "choices") fails the call.
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  core::ProviderRecord provider_record() const override;

  const std::vector<core::Recording>& recordings() const noexcept { return recordings_; }

 private:
  std::string provider_;
  std::string model_id_;
  std::vector<core::Recording> recordings_;
  std::shared_ptr<const core::ReplayMatcher> matcher_;
};

[[nodiscard]] core::LanguageModel new_replay_model(std::string provider, std::string model_id,
                                                   std::vector<core::Recording> recordings);

}  // namespace qelvo::providers::replay
