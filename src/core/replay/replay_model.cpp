/*
 * Answers model calls from recorded exchanges. Both call paths ask the matcher for one recording,
 * then rebuild the answer from the response that select_replay_response picks out of it; a failure
 * at either step becomes the call's error. JSON bodies are walked with lookups that pass null
 * along, so an absent field reads as missing instead of needing a check at each level. The chosen
 * recording and the views taken from its body point into the caller's data and own nothing.
 */
#include "core/replay/replay_model.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "core/types/unicode_space.hpp"

namespace qelvo::core {

namespace {

// The four-iterator mismatch stops at the shorter text, so unequal lengths are fine: "hello world"
// and "hello there" give 6. It counts bytes and may stop inside a UTF-8 character, which does no
// harm in a score.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  const auto [end_a, end_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<std::size_t>(end_a - a.begin());
}

bool same_role_and_content(const LanguageModelPromptMessage& a,
                           const LanguageModelPromptMessage& b) {
  return a.role == b.role && a.content == b.content;
}

// Null or a non-object gives null, so lookups can be nested without checks between them. The
// result points into the value and lives no longer than it does.
const json::Value* member(const json::Value* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  return value->as_object().find(key);
}

// Absent, null and non-string members all read as none. The view borrows the string held by the
// JSON value.
std::optional<std::string_view> string_member(const json::Value* value, std::string_view key) {
  const json::Value* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return std::string_view(found->as_string());
}

}  // namespace

// For example, a recording whose first two messages equal the call's, whose third shares 12 bytes
// with it, and where neither side has a temperature scores 200 + 12 + 1 = 213.
std::optional<std::uint64_t> ScoringMatcher::score(const CallOptions& options,
                                                   const Recording& recording) const {
  if (recording.provider.provider != provider_ || recording.provider.model_id != model_id_) {
    return std::nullopt;
  }
  const auto& recorded = recording.input.prompt;
  const auto& asked = options.prompt;
  const std::size_t n = std::min(recorded.size(), asked.size());
  // A prompt with no messages on either side matches nothing; returning here also keeps n - 1
  // below from wrapping around.
  if (n == 0) return std::nullopt;
  std::size_t equal = 0;
  while (equal < n && same_role_and_content(recorded[equal], asked[equal]))
    ++equal;
  // When all n compared messages are equal, index n would be past the shorter prompt, so the last
  // one is used and adds its text length on top of its 100. With n = 2 and both equal, equal is 2
  // and c is 1.
  const std::size_t c = std::min(equal, n - 1);
  std::uint64_t score = common_prefix(content_text_or_json(asked[c].content),
                                      content_text_or_json(recorded[c].content)) +
                        100 * static_cast<std::uint64_t>(equal);
  // Tested before the temperature is looked at, so an agreeing temperature alone cannot make a
  // candidate. A first message with another role can still count through the bytes its text
  // shares.
  if (score == 0) return std::nullopt;
  // A recorded temperature that is missing or not a number counts as unset and agrees only with a
  // call that sets none. Two numbers must be exactly equal.
  const json::Value* temperature = member(&recording.input.options, "temperature");
  if (temperature != nullptr && temperature->is_number()) {
    if (options.temperature && *options.temperature == *temperature->get_double()) ++score;
  } else if (!options.temperature) {
    ++score;
  }
  return score;
}

Result<const Recording*> ScoringMatcher::find_best_recording(
    const CallOptions& options, const std::vector<Recording>& recordings) const {
  const Recording* best = nullptr;
  std::uint64_t best_score = 0;
  for (const Recording& recording : recordings) {
    std::optional<std::uint64_t> s = score(options, recording);
    // The first candidate is taken whatever its score; after that only a strictly higher score
    // replaces it, which keeps the earlier recording on a tie.
    if (!s || (best != nullptr && *s <= best_score)) continue;
    best = &recording;
    best_score = *s;
  }
  if (best == nullptr) {
    return std::unexpected(
        CoreError::invalid_argument("mock replay: no scoring match for this input"));
  }
  return best;
}

// The matcher is built from the members, because the parameters have been moved from by then. This
// relies on provider_ and model_id_ being declared before matcher_ in the class, since members are
// initialized in declaration order.
ReplayModel::ReplayModel(std::string provider, std::string model_id,
                         std::vector<Recording> recordings)
    : provider_(std::move(provider)),
      model_id_(std::move(model_id)),
      recordings_(std::move(recordings)),
      matcher_(std::make_shared<ScoringMatcher>(provider_, model_id_)) {}

// The chosen pointer refers to an element of recordings_, and options is held by reference, so the
// model and the options must both outlive the running task.
Task<Result<LanguageModelGenerateResult>> ReplayModel::do_generate(
    const CallOptions& options) const {
  Result<const Recording*> chosen = matcher_->find_best_recording(options, recordings_);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  co_return replay_generate(**chosen);
}

Task<Result<LanguageModelStreamResult>> ReplayModel::do_stream(const CallOptions& options) const {
  Result<const Recording*> chosen = matcher_->find_best_recording(options, recordings_);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  // The parts are all built before a stream exists, so a recording that cannot be rebuilt fails
  // the call itself and not a stream already handed out.
  Result<std::vector<StreamItem>> items = replay_stream(**chosen);
  if (!items) co_return std::unexpected(std::move(items.error()));
  LanguageModelStreamResult result;
  result.stream = make_part_stream(std::move(*items));
  co_return result;
}

ProviderRecord ReplayModel::provider_record() const {
  return wrapper_provider_record(provider_, model_id_);
}

LanguageModel new_replay_model(std::string provider, std::string model_id,
                               std::vector<Recording> recordings) {
  return std::make_shared<ReplayModel>(std::move(provider), std::move(model_id),
                                       std::move(recordings));
}

Result<std::vector<Recording>> read_recordings_jsonl(std::string_view text, SkippedLines* skipped) {
  std::vector<Recording> recordings;
  SkippedLines bad;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read again
    // forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.empty()) continue;
    json::Expected<Recording> recording = read_recording(line);
    if (!recording) {
      if (bad.count++ == 0) {
        bad.first_line = number;
        bad.first_error = recording.error().to_string();
      }
      continue;
    }
    recordings.push_back(std::move(*recording));
  }
  if (recordings.empty()) {
    if (bad.count == 0) return std::unexpected(CoreError::invalid_argument("no recordings"));
    return std::unexpected(CoreError::invalid_argument(
        fmt::format("recordings line {}: {}", bad.first_line, bad.first_error)));
  }
  // Written only on success: when the read fails, the caller's struct keeps what it held.
  if (skipped != nullptr) *skipped = std::move(bad);
  return recordings;
}

Result<const ResponseRecord*> select_replay_response(const Recording& recording) {
  // A consumer that got its finish (or the provider's error) may let go of a stream before the
  // transport read the end of the body; that exchange is marked abandoned but holds everything
  // the call delivered.
  const bool ended = recording.outcome.status == OutcomeStatus::Success ||
                     recording.outcome.status == OutcomeStatus::Error;
  // Newest first, so the answer of a retry is preferred to anything before it: with a 500 followed
  // by a 200, the 200 is used.
  for (auto it = recording.exchanges.rbegin(); it != recording.exchanges.rend(); ++it) {
    const bool failed = it->error && !(ended && *it->error == "abandoned");
    if (!it->finalized || failed || !it->response) continue;
    if (it->response->status < 200 || it->response->status > 299) continue;
    // A matching exchange without a body ends the search with an error; an older exchange is not
    // tried in its place.
    if (!it->response->body) {
      return std::unexpected(CoreError::invalid_argument("mock replay: response has no body"));
    }
    return &*it->response;
  }
  return std::unexpected(CoreError::invalid_argument(
      "mock replay: recording has no successful (2xx, finalized, error-free) response"));
}

// The body can be dereferenced because the selection fails when there is none. The view points
// into the recording, and truncation is not checked here.
Result<std::string_view> select_replay_exchange(const Recording& recording) {
  Result<const ResponseRecord*> response = select_replay_response(recording);
  if (!response) return std::unexpected(std::move(response.error()));
  return std::string_view(*(*response)->body);
}

// Absent or null usage is no error and gives a default Usage.
Result<Usage> replay_usage(const json::Value& object) {
  Usage usage;
  const json::Value* raw = member(&object, "usage");
  if (raw == nullptr || raw->is_null()) return usage;
  struct Count {
    const char* path;
    const char* details;  // nullptr: a direct member of "usage"
    const char* key;
    std::optional<std::uint32_t>* slot;
  };
  const Count counts[] = {
      {"prompt_tokens", nullptr, "prompt_tokens", &usage.input_tokens.total},
      {"prompt_tokens_details.cached_tokens", "prompt_tokens_details", "cached_tokens",
       &usage.input_tokens.cache_read},
      {"completion_tokens", nullptr, "completion_tokens", &usage.output_tokens.total},
      {"completion_tokens_details.reasoning_tokens", "completion_tokens_details",
       "reasoning_tokens", &usage.output_tokens.reasoning},
  };
  for (const Count& count : counts) {
    const json::Value* value = member(count.details ? member(raw, count.details) : raw, count.key);
    std::optional<std::uint64_t> n = value ? value->get_u64() : std::nullopt;
    // A count that is missing or not readable as an unsigned integer leaves its slot as it was;
    // only one that is too large fails. 4294967295 still fits, 4294967296 does not.
    if (!n) continue;
    if (*n > 0xffffffffULL) {
      return std::unexpected(CoreError::json_parse(
          fmt::format("mock replay: usage '{}' overflows u32: {}", count.path, *n)));
    }
    *count.slot = static_cast<std::uint32_t>(*n);
  }
  // The whole object is kept, so fields the table does not read stay available to the caller.
  usage.raw = *raw;
  return usage;
}

// An unknown reason becomes Other but keeps its raw text; a missing one becomes Other with no raw
// text.
FinishReason map_replay_finish_reason(std::optional<std::string_view> raw) {
  if (!raw) return FinishReason{UnifiedFinishReason::Other, std::nullopt};
  UnifiedFinishReason unified = UnifiedFinishReason::Other;
  if (*raw == "stop")
    unified = UnifiedFinishReason::Stop;
  else if (*raw == "length")
    unified = UnifiedFinishReason::Length;
  else if (*raw == "tool_calls")
    unified = UnifiedFinishReason::ToolCalls;
  else if (*raw == "content_filter")
    unified = UnifiedFinishReason::ContentFilter;
  else if (*raw == "error")
    unified = UnifiedFinishReason::Error;
  return FinishReason{unified, std::string(*raw)};
}

// Text such as {"a":1} gives an object, while the torn {"a": comes back as a string, so bad
// arguments never fail the replay.
json::Value parse_tool_input(std::string_view text) {
  json::Expected<json::Value> parsed = json::parse(text);
  if (parsed) return std::move(*parsed);
  return json::Value(text);
}

Result<LanguageModelGenerateResult> replay_generate(const Recording& recording) {
  Result<const ResponseRecord*> response = select_replay_response(recording);
  if (!response) return std::unexpected(std::move(response.error()));
  // Checked before parsing, so a cut body reports the truncation and not a confusing JSON syntax
  // error.
  if (body_was_truncated(**response)) {
    return std::unexpected(CoreError::invalid_argument(std::string(kTruncatedReplayMessage)));
  }
  json::Expected<json::Value> body = json::parse(*(*response)->body);
  if (!body) {
    return std::unexpected(
        CoreError::json_parse(fmt::format("mock replay: {}", body.error().to_string())));
  }
  const json::Value* choices = member(&*body, "choices");
  // Only the first choice is replayed. A missing, non-array or empty choices leaves this null,
  // which the message lookup turns into the unsupported error.
  const json::Value* first = choices && choices->is_array() && !choices->as_array().empty()
                                 ? &choices->as_array()[0]
                                 : nullptr;
  const json::Value* message = member(first, "message");
  if (message == nullptr) {
    return std::unexpected(CoreError::unsupported_functionality(
        "mock replay: response is not an OpenAI chat.completions body (no choices[0].message)"));
  }
  LanguageModelGenerateResult result;
  // Null or empty content, as in an answer made only of tool calls, adds no text part.
  if (auto content = string_member(message, "content"); content && !content->empty()) {
    result.content.push_back(OutputContentPart::Text{std::string(*content), std::nullopt});
  }
  if (const json::Value* calls = member(message, "tool_calls"); calls && calls->is_array()) {
    for (const json::Value& call : calls->as_array()) {
      const json::Value* function = member(&call, "function");
      OutputContentPart::ToolCall part;
      // A missing id or name becomes an empty string, and the tool call is still delivered.
      part.tool_call_id = std::string(string_member(&call, "id").value_or(""));
      part.tool_name = std::string(string_member(function, "name").value_or(""));
      part.input = parse_tool_input(string_member(function, "arguments").value_or(""));
      result.content.push_back(std::move(part));
    }
  }
  result.finish_reason = map_replay_finish_reason(string_member(first, "finish_reason"));
  Result<Usage> usage = replay_usage(*body);
  if (!usage) return std::unexpected(std::move(usage.error()));
  result.usage = std::move(*usage);
  if (auto id = string_member(&*body, "id")) result.response.id = std::string(*id);
  if (auto model = string_member(&*body, "model")) result.response.model_id = std::string(*model);
  return result;
}

}  // namespace qelvo::core
