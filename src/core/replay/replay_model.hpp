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

// The lines of a JSONL text that held no readable recording.
struct SkippedLines {
  std::size_t count = 0;
  std::size_t first_line = 0;  // the first one's number, counting every line from 1
  std::string first_error;     // the reader's message for it
};

// The recordings of a JSONL text: one per non-blank line (a carriage return before the line
// feed and white space around a line are ignored). A line that does not parse (the torn last
// line of a writer that crashed, say) is skipped and counted in `skipped`, so one bad line does
// not cost the rest of the file. Fails with the invalid-argument error "no recordings" when the
// text holds no line at all, and with "recordings line N: <reader message>" for the first bad
// line when every line is bad.
[[nodiscard]] Result<std::vector<Recording>> read_recordings_jsonl(std::string_view text,
                                                                   SkippedLines* skipped = nullptr);

// What a replay says of a recorded body that was cut at the recording's size bound.
inline constexpr std::string_view kTruncatedReplayMessage =
    "mock replay: the recording was truncated (its response body was cut at the recording's size "
    "bound)";

// The answer of one call from the chosen recording; a body the recording cut short cannot give
// one and fails.
[[nodiscard]] Result<LanguageModelGenerateResult> replay_generate(const Recording& recording);
// The whole part stream of one call, built before the first part is delivered. A recording whose
// call did not succeed ends as that call did: with an Error part holding the recorded error text,
// or, after a cut or drop, without a finish. A body the recording cut short ends with an Error
// part saying so, never with a finish the recording does not hold.
[[nodiscard]] Result<std::vector<StreamItem>> replay_stream(const Recording& recording);

// The response of the latest finalized, error-free 2xx exchange; its body is present.
[[nodiscard]] Result<const ResponseRecord*> select_replay_response(const Recording& recording);
// The body of that response.
[[nodiscard]] Result<std::string_view> select_replay_exchange(const Recording& recording);
// The usage of a chat-completions body or chunk.
[[nodiscard]] Result<Usage> replay_usage(const json::Value& object);
[[nodiscard]] FinishReason map_replay_finish_reason(std::optional<std::string_view> raw);
// The parsed JSON, or the text itself as a JSON string when it does not parse.
[[nodiscard]] json::Value parse_tool_input(std::string_view text);

}  // namespace qelvo::core
