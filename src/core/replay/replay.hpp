#pragma once
// What a replay takes from recordings: the recording that answers a call, the recorded response it
// answers with, and how a replayed stream ends. Nothing here reads a provider's wire format; the
// model that turns the recorded body into a result lives with the providers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording/recording.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"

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

// The lines of a JSONL text that held no readable recording.
struct SkippedLines {
  std::size_t count = 0;
  std::size_t first_line = 0;  // the first one's number, counting every line from 1
  std::string first_error;     // the reader's message for it
};

// The recordings read whose format version is not the reader's own.
struct OtherSchemaLines {
  std::size_t count = 0;
  std::size_t first_line = 0;
  std::uint32_t first_schema = 0;
};

// The recordings of a JSONL text: one per non-blank line (a carriage return before the line
// feed and white space around a line are ignored). A line that does not parse (the torn last
// line of a writer that crashed, say) is skipped and counted in `skipped`, so one bad line does
// not cost the rest of the file. A line of another format version is read as this reader's
// format, whose keys a newer one keeps, and counted in `other_schema`: what the newer format
// changed may be missed. Fails with the invalid-argument error "no recordings" when the
// text holds no line at all, and with "recordings line N: <reader message>" for the first bad
// line when every line is bad.
[[nodiscard]] Result<std::vector<Recording>> read_recordings_jsonl(
    std::string_view text, SkippedLines* skipped = nullptr,
    OtherSchemaLines* other_schema = nullptr);

// What a replay built from such a text says of the lines it skipped and of those of another
// format version, one warning each (none when there were none).
[[nodiscard]] std::vector<Warning> recordings_warnings(const SkippedLines& skipped,
                                                       const OtherSchemaLines& other_schema);

// What a replay says of a recorded body that was cut at the recording's size bound.
inline constexpr std::string_view kTruncatedReplayMessage =
    "mock replay: the recording was truncated (its response body was cut at the recording's size "
    "bound)";

// The answer of an error status that failed the recorded call: the response of its latest
// exchange, when that exchange is finalized, got a status outside 2xx and the call ended with an
// error. Null for any other recording (one whose retry got its answer, one whose last attempt got
// no response).
[[nodiscard]] const ResponseRecord* failed_call_answer(const Recording& recording);

// The response of the latest finalized, error-free 2xx exchange; its body is present, or it is a
// stream that got no byte (whose body the recording keeps as none).
[[nodiscard]] Result<const ResponseRecord*> select_replay_response(const Recording& recording);
// The body of a response `select_replay_response` chose: empty for a stream that got no byte.
[[nodiscard]] std::string_view replay_body(const ResponseRecord& response);
// The body of that response.
[[nodiscard]] Result<std::string_view> select_replay_exchange(const Recording& recording);
// That body whole: a body the recording cut short holds no complete answer, and fails.
[[nodiscard]] Result<std::string_view> select_whole_replay_body(const Recording& recording);

// How the replay of a stream ends: the way the recorded call ended, whatever the body says.
struct ReplayStreamEnd {
  // The call got its finish and the body holds all of it: the replay ends with the finish the
  // body gives.
  bool finish = false;
  // Otherwise the one Error part the replay ends with, if any: the recorded error of a call that
  // failed, or the truncation of a body cut short (which holds, for all the replay can tell,
  // neither the call's end nor its finish). A call cut or dropped otherwise ends with neither.
  std::optional<CoreError> error;
};
[[nodiscard]] ReplayStreamEnd replay_stream_end(const Recording& recording,
                                                const ResponseRecord& response);

// The error a recording keeps of a call that failed, none for one that did not: its text alone,
// as `OtherError`.
[[nodiscard]] std::optional<CoreError> recorded_call_error(const Recording& recording);

}  // namespace qelvo::core
