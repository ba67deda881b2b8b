#include "providers/chat_completions/wire.hpp"

#include <utility>

namespace qelvo::providers::chat_completions {

json::Expected<ChatCompletionResponse> read_chat_completion_response(json::Value value) {
  return json::from_value<ChatCompletionResponse>(std::move(value));
}

json::Expected<StreamChunk> read_stream_chunk(json::Value value) {
  return json::from_value<StreamChunk>(std::move(value));
}

namespace {

// Reads the members of an object, calling `member(key)` for each; false at anything but an
// object whose members `member` all accepts. A key seen twice is refused: the full reader
// decides what a repeated member means.
template <class Member>
bool read_members(json::TextScanner& in, Member member) {
  if (!in.take('{')) return false;
  if (in.take('}')) return true;
  std::string buffer;
  std::string_view key;
  do {
    if (!in.string_view(buffer, key) || !in.take(':') || !member(key)) return false;
  } while (in.take(','));
  return in.take('}');
}

// An optional string member: null or a string.
bool read_optional_string(json::TextScanner& in, std::optional<std::string>& out) {
  if (in.null()) return true;
  std::string value;
  if (!in.string(value)) return false;
  out = std::move(value);
  return true;
}

// An optional unsigned member: null or a whole number that fits 64 bits.
bool read_optional_count(json::TextScanner& in, std::optional<std::uint64_t>& out) {
  if (in.null()) return true;
  std::uint64_t value = 0;
  if (!in.unsigned_integer(value)) return false;
  out = value;
  return true;
}

// Marks member `bit` as seen; false when it was already.
bool first_time(unsigned& seen, unsigned bit) {
  if (seen & bit) return false;
  seen |= bit;
  return true;
}

using ReasoningMembers = ProviderProfile::ReasoningMembers;

// What a dialect's records read that the plain dialect's do not.
struct PlainRules {
  ReasoningMembers reasoning = ReasoningMembers::both;
  bool index = false;  // the choice's index names its blocks
};

bool read_plain_delta(json::TextScanner& in, Delta& delta, ReasoningMembers reasoning) {
  unsigned seen = 0;
  return read_members(in, [&](std::string_view key) {
    if (key == "content") return first_time(seen, 1) && read_optional_string(in, delta.content);
    if (key == "reasoning" && reasoning == ReasoningMembers::both)
      return first_time(seen, 2) && read_optional_string(in, delta.reasoning);
    if (key == "reasoning_content" && reasoning != ReasoningMembers::none)
      return first_time(seen, 4) && read_optional_string(in, delta.reasoning_content);
    if (key == "tool_calls") return first_time(seen, 8) && in.null();
    if (key == "annotations") return first_time(seen, 16) && in.null();
    if (key == "role") {
      std::optional<std::string> role;  // a dialect's record may read it as text
      return first_time(seen, 32) && read_optional_string(in, role);
    }
    return in.skip_scalar();  // refusal, ...
  });
}

bool read_plain_choice(json::TextScanner& in, StreamChoice& choice, const PlainRules& rules) {
  unsigned seen = 0;
  return read_members(in, [&](std::string_view key) {
    if (key == "delta")
      return first_time(seen, 1) && read_plain_delta(in, choice.delta, rules.reasoning);
    if (key == "finish_reason")
      return first_time(seen, 2) && read_optional_string(in, choice.finish_reason);
    if (key == "logprobs") return first_time(seen, 4) && in.null();
    if (key == "index" && rules.index)
      return first_time(seen, 8) && read_optional_count(in, choice.index);
    return in.skip_scalar();
  });
}

bool read_plain_choices(json::TextScanner& in, std::vector<StreamChoice>& choices,
                        const PlainRules& rules) {
  if (!in.take('[')) return false;
  if (in.take(']')) return true;
  do {
    if (!read_plain_choice(in, choices.emplace_back(), rules)) return false;
  } while (in.take(','));
  return in.take(']');
}

std::optional<StreamChunk> read_plain(std::string_view text,
                                      const std::optional<std::string>& usage_key,
                                      const PlainRules& rules) {
  json::TextScanner in(text);
  StreamChunk chunk;
  unsigned seen = 0;
  const bool read = read_members(in, [&](std::string_view key) {
    if (key == "id") return first_time(seen, 1) && read_optional_string(in, chunk.id);
    if (key == "model") return first_time(seen, 2) && read_optional_string(in, chunk.model);
    if (key == "created") return first_time(seen, 4) && read_optional_count(in, chunk.created);
    if (key == "choices")
      return first_time(seen, 8) && read_plain_choices(in, chunk.choices, rules);
    if (key == "usage") return first_time(seen, 16) && in.null();
    if (key == "x_groq" || key == "error" || (usage_key && key == *usage_key)) return false;
    return in.skip_scalar();  // object, system_fingerprint, service_tier, ...
  });
  if (!read || !in.at_end()) return std::nullopt;
  return chunk;
}

}  // namespace

std::optional<StreamChunk> read_plain_stream_chunk(std::string_view text,
                                                   const std::optional<std::string>& usage_key) {
  return read_plain(text, usage_key, PlainRules{});
}

std::optional<StreamChunk> read_plain_stream_chunk(std::string_view text,
                                                   const ProviderProfile& profile) {
  return read_plain(text, profile.stream_usage_key,
                    PlainRules{profile.reasoning_members, profile.response_blocks});
}

json::Expected<UsageResponse> read_usage_response(json::Value value) {
  return json::from_value<UsageResponse>(std::move(value));
}

}  // namespace qelvo::providers::chat_completions
