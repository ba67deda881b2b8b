/*
 * Reads Bedrock payloads in two ways: a quick scan that takes the text of a stream delta without
 * building a JSON value, and record-driven reading of whole replies and usage. The scan nests,
 * from the event's members to the delta's and on to those of a reasoning or tool piece. Each level
 * tracks the members it has seen, and a false from an inner level makes the whole scan give
 * nullopt.
 */
#include "providers/bedrock/wire.hpp"

#include <utility>

#include "core/json/parse.hpp"

namespace qelvo::providers::bedrock {

namespace {

// An object holding the string `name`, read into `text`, beside scalars only; false at a member
// `refused` (which the plain reader leaves to the full one).
bool read_plain_piece(json::TextScanner& in, std::string_view name, std::string& text,
                      std::string_view refused = {}) {
  // Slot 0 stands for `name`: a second one fails at first(0), and an object without it fails at
  // has(0).
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    if (key == name) return seen.first(0) && in.string(text);
    if (!refused.empty() && key == refused) return false;
    return in.skip_scalar();
  });
  return read && seen.has(0);
}

// The delta of one piece: the first of the three kinds to appear is the only one it may hold.
bool read_plain_delta_body(json::TextScanner& in, PlainTextDelta& delta) {
  using Kind = PlainTextDelta::Kind;
  // The three kinds share slot 0, so "text" followed by "toolUse" fails just as a repeated "text"
  // does. The kind is set before that check, so after a false the delta may be half changed and
  // must be dropped.
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    if (key == "text") {
      delta.kind = Kind::Text;
      return seen.first(0) && in.string(delta.text);
    }
    if (key == "reasoningContent") {
      delta.kind = Kind::Reasoning;
      return seen.first(0) && read_plain_piece(in, "text", delta.text, "signature");
    }
    if (key == "toolUse") {
      delta.kind = Kind::ToolInput;
      return seen.first(0) && read_plain_piece(in, "input", delta.text);
    }
    return in.skip_scalar();
  });
  return read && seen.has(0);
}

}  // namespace

std::optional<PlainTextDelta> read_plain_text_delta(std::string_view payload) {
  json::TextScanner in(payload);
  PlainTextDelta delta;
  // Slot 0 is the index, which may be missing; slot 1 is the delta, which must be there.
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    if (key == "contentBlockIndex") {
      std::uint64_t index = 0;
      if (!seen.first(0) || !in.unsigned_integer(index)) return false;
      delta.index = index;
      return true;
    }
    if (key == "delta") return seen.first(1) && read_plain_delta_body(in, delta);
    return in.skip_scalar();
  });
  // The member scan ends at the closing brace, so at_end is what refuses further text behind it.
  if (!read || !seen.has(1) || !in.at_end()) return std::nullopt;
  return delta;
}

json::Expected<BedrockConverseResponse> parse_bedrock_converse_response(std::string_view body) {
  return json::from_text<BedrockConverseResponse>(body);
}

json::Expected<BedrockUsage> bedrock_usage_from_value(json::Value value) {
  return json::from_value<BedrockUsage>(std::move(value));
}

json::Value bedrock_usage_to_value(const BedrockUsage& usage) {
  json::Object out;
  auto put = [&out](std::string key, const std::optional<std::uint32_t>& count) {
    out.set(std::move(key), count ? json::Value(*count) : json::Value());
  };
  put("inputTokens", usage.inputTokens);
  put("outputTokens", usage.outputTokens);
  put("totalTokens", usage.totalTokens);
  put("cacheReadInputTokens", usage.cacheReadInputTokens);
  put("cacheWriteInputTokens", usage.cacheWriteInputTokens);
  // Unlike the counts, absent details get no key at all.
  if (usage.cacheDetails) out.set("cacheDetails", *usage.cacheDetails);
  return json::Value(std::move(out));
}

}  // namespace qelvo::providers::bedrock
