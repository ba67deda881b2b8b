#pragma once
// A language model that answers from recordings instead of a provider: for each call it picks
// the recording whose input best matches the call and rebuilds the answer from the HTTP response
// that recording holds (an OpenAI chat-completions body for generate, its event stream for
// stream), without any network access. Immutable once built; any number of calls may run on it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/recording/recording.hpp"
#include "core/types/model.hpp"

namespace qelvo::core {

class ReplayMatcher {
 public:
  virtual ~ReplayMatcher() = default;
  // The recording that answers the call; a reference into `recordings`.
  virtual Result<const Recording*> find_best_recording(
      const CallOptions& options, const std::vector<Recording>& recordings) const = 0;
};

// Only recordings of its own provider and model id are candidates. The score of a candidate is
// 100 for each leading message equal to the call's (role and content), plus the bytes the texts
// of the first differing (or last compared) message have in common, plus 1 when the recorded
// temperature agrees with the call's. The highest score wins; ties go to the earlier recording.
class ScoringMatcher final : public ReplayMatcher {
 public:
  ScoringMatcher(std::string provider, std::string model_id)
      : provider_(std::move(provider)), model_id_(std::move(model_id)) {}
  Result<const Recording*> find_best_recording(
      const CallOptions& options, const std::vector<Recording>& recordings) const override;
  // The candidate's score; none when it is no candidate.
  std::optional<std::uint64_t> score(const CallOptions& options, const Recording& recording) const;

 private:
  std::string provider_;
  std::string model_id_;
};

class ReplayModel final : public LanguageModelApi {
 public:
  ReplayModel(std::string provider, std::string model_id, std::vector<Recording> recordings);

  std::string_view provider() const noexcept override { return provider_; }
  std::string_view model_id() const noexcept override { return model_id_; }
  Task<Result<LanguageModelGenerateResult>> do_generate(const CallOptions& options) const override;
  Task<Result<LanguageModelStreamResult>> do_stream(const CallOptions& options) const override;
  ProviderRecord provider_record() const override;

  const std::vector<Recording>& recordings() const noexcept { return recordings_; }

 private:
  std::string provider_;
  std::string model_id_;
  std::vector<Recording> recordings_;
  std::shared_ptr<const ReplayMatcher> matcher_;
};

[[nodiscard]] LanguageModel new_replay_model(std::string provider, std::string model_id,
                                             std::vector<Recording> recordings);

// The recordings of a JSONL text: one per non-blank line (a carriage return before the line
// feed and white space around a line are ignored). Fails with the invalid-argument errors
// "recordings line N: <reader message>" (N counts every line from 1) and "no recordings".
[[nodiscard]] Result<std::vector<Recording>> read_recordings_jsonl(std::string_view text);

// The answer of one call from the chosen recording.
[[nodiscard]] Result<LanguageModelGenerateResult> replay_generate(const Recording& recording);
// The whole part stream of one call, built before the first part is delivered. A recording whose
// call did not succeed ends as that call did: with an Error part holding the recorded error text,
// or, after a cut or drop without a finish.
[[nodiscard]] Result<std::vector<StreamItem>> replay_stream(const Recording& recording);

// The body of the latest finalized, error-free 2xx exchange.
[[nodiscard]] Result<std::string_view> select_replay_exchange(const Recording& recording);
// The usage of a chat-completions body or chunk.
[[nodiscard]] Result<Usage> replay_usage(const json::Value& object);
[[nodiscard]] FinishReason map_replay_finish_reason(std::optional<std::string_view> raw);
// The parsed JSON, or the text itself as a JSON string when it does not parse.
[[nodiscard]] json::Value parse_tool_input(std::string_view text);

}  // namespace qelvo::core
