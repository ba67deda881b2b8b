#include "providers/google/wire.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "core/json/parse.hpp"

namespace qelvo::providers::google {

namespace {

// What the records' readers would refuse or treat otherwise is given up on here, never judged:
// a repeated key, a number out of range, a container where none is read.

// A null, or a whole number from 0 to T's largest (a negative one goes the full way).
template <class T>
bool read_plain_number(json::TextScanner& in, std::optional<T>& out) {
  if (in.null()) return true;
  std::uint64_t number = 0;
  if (!in.unsigned_integer(number) ||
      number > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(number);
  return true;
}

// A null, or an array whose every element `element` reads.
template <class T, class Element>
bool read_plain_list(json::TextScanner& in, std::optional<std::vector<T>>& out, Element element) {
  if (in.null()) return true;
  if (!in.take('[')) return false;
  std::vector<T>& items = out.emplace();
  if (in.take(']')) return true;
  do {
    if (!element(items.emplace_back())) return false;
  } while (in.take(','));
  return in.take(']');
}

bool read_plain_detail(json::TextScanner& in, TokenDetail& detail) {
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (key == "modality") return seen.first(0) && in.optional_string(detail.modality);
    if (key == "tokenCount") return seen.first(1) && read_plain_number(in, detail.tokenCount);
    return in.skip_scalar();
  });
}

bool read_plain_details(json::TextScanner& in, std::optional<std::vector<TokenDetail>>& out) {
  return read_plain_list(in, out,
                         [&in](TokenDetail& detail) { return read_plain_detail(in, detail); });
}

bool read_plain_usage(json::TextScanner& in, std::optional<GoogleUsageMetadata>& out) {
  if (in.null()) return true;
  GoogleUsageMetadata& usage = out.emplace();
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (key == "promptTokenCount")
      return seen.first(0) && read_plain_number(in, usage.promptTokenCount);
    if (key == "candidatesTokenCount")
      return seen.first(1) && read_plain_number(in, usage.candidatesTokenCount);
    if (key == "totalTokenCount")
      return seen.first(2) && read_plain_number(in, usage.totalTokenCount);
    if (key == "cachedContentTokenCount")
      return seen.first(3) && read_plain_number(in, usage.cachedContentTokenCount);
    if (key == "thoughtsTokenCount")
      return seen.first(4) && read_plain_number(in, usage.thoughtsTokenCount);
    if (key == "trafficType") return seen.first(5) && in.optional_string(usage.trafficType);
    if (key == "serviceTier") return seen.first(6) && in.optional_string(usage.serviceTier);
    if (key == "promptTokensDetails")
      return seen.first(7) && read_plain_details(in, usage.promptTokensDetails);
    if (key == "candidatesTokensDetails")
      return seen.first(8) && read_plain_details(in, usage.candidatesTokensDetails);
    return in.skip_scalar();
  });
}

// TextScanner reads no booleans, so a flag is told by the text just after its key (which, read
// without escapes, is a view of that text), then passed over by the scanner, which checks it.
bool read_plain_flag(json::TextScanner& in, std::string_view text, std::string_view key,
                     bool& out) {
  const auto at = reinterpret_cast<std::uintptr_t>(key.data() + key.size());
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  if (at < begin || at >= begin + text.size()) return false;
  std::string_view rest = text.substr(at - begin);
  std::size_t value = rest.find_first_not_of(" \t\n\r", 1);  // past the key's closing quote
  if (value == std::string_view::npos || rest[value] != ':') return false;
  value = rest.find_first_not_of(" \t\n\r", value + 1);
  if (value == std::string_view::npos) return false;
  rest.remove_prefix(value);
  if (rest.starts_with("true"))
    out = true;
  else if (rest.starts_with("false"))
    out = false;
  else
    return false;
  return in.skip_scalar();
}

// A part stays a free value, built as the parser builds it, for parts whose members are strings,
// booleans and nulls: text and thoughts with their signatures.
bool read_plain_part(json::TextScanner& in, std::string_view text, json::Value& out) {
  json::Object& part = out.emplace_object();
  return in.members([&](std::string_view key) {
    if (part.contains(key)) return false;
    json::Value& value = part.append(key);
    if (in.null() || in.string(value.emplace_string())) return true;
    bool flag = false;
    if (!read_plain_flag(in, text, key, flag)) return false;
    value = flag;
    return true;
  });
}

bool read_plain_content(json::TextScanner& in, std::string_view text,
                        std::optional<CandidateContent>& out) {
  if (in.null()) return true;
  CandidateContent& content = out.emplace();
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (key == "parts")
      return seen.first(0) && read_plain_list(in, content.parts, [&](json::Value& part) {
               return read_plain_part(in, text, part);
             });
    if (key == "role") return seen.first(1) && in.optional_string(content.role);
    return in.skip_scalar();
  });
}

bool read_plain_candidate(json::TextScanner& in, std::string_view text, Candidate& candidate) {
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (key == "content") return seen.first(0) && read_plain_content(in, text, candidate.content);
    if (key == "finishReason") return seen.first(1) && in.optional_string(candidate.finishReason);
    if (key == "finishMessage") return seen.first(2) && in.optional_string(candidate.finishMessage);
    if (key == "index") return seen.first(3) && read_plain_number(in, candidate.index);
    // Present, these are free values of any shape: only their absence is read here.
    if (key == "safetyRatings") return seen.first(4) && in.null();
    if (key == "groundingMetadata") return seen.first(5) && in.null();
    if (key == "urlContextMetadata") return seen.first(6) && in.null();
    return in.skip_scalar();
  });
}

template <class T>
json::Value optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return json::Value(*value);
}

json::Value details_value(const std::optional<std::vector<TokenDetail>>& details) {
  if (!details) return nullptr;
  json::Array out;
  out.reserve(details->size());
  for (const TokenDetail& detail : *details) {
    json::Object object;
    object.set("modality", optional_value(detail.modality));
    object.set("tokenCount", optional_value(detail.tokenCount));
    out.emplace_back(std::move(object));
  }
  return out;
}

}  // namespace

json::Expected<GenerateContentResponse> read_generate_content_response(std::string_view body) {
  return json::from_text<GenerateContentResponse>(body);
}

json::Expected<StreamChunk> read_stream_chunk(json::Value value) {
  return json::from_value<StreamChunk>(std::move(value));
}

std::optional<StreamChunk> read_plain_stream_chunk(std::string_view text) {
  json::TextScanner in(text);
  StreamChunk chunk;
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    if (key == "candidates")
      return seen.first(0) && read_plain_list(in, chunk.candidates, [&](Candidate& candidate) {
               return read_plain_candidate(in, text, candidate);
             });
    if (key == "usageMetadata") return seen.first(1) && read_plain_usage(in, chunk.usageMetadata);
    if (key == "responseId") return seen.first(2) && in.optional_string(chunk.responseId);
    if (key == "modelVersion") return seen.first(3) && in.optional_string(chunk.modelVersion);
    // A chunk that carries prompt feedback keeps it for the Finish: it is read the full way.
    if (key == "promptFeedback") return seen.first(4) && in.null();
    return in.skip_scalar();
  });
  if (!read || !in.at_end()) return std::nullopt;
  return chunk;
}

json::Value serialize_google_usage_metadata(const GoogleUsageMetadata& usage) {
  json::Object out;
  out.reserve(9);
  out.set("promptTokenCount", optional_value(usage.promptTokenCount));
  out.set("candidatesTokenCount", optional_value(usage.candidatesTokenCount));
  out.set("totalTokenCount", optional_value(usage.totalTokenCount));
  out.set("cachedContentTokenCount", optional_value(usage.cachedContentTokenCount));
  out.set("thoughtsTokenCount", optional_value(usage.thoughtsTokenCount));
  out.set("trafficType", optional_value(usage.trafficType));
  out.set("serviceTier", optional_value(usage.serviceTier));
  out.set("promptTokensDetails", details_value(usage.promptTokensDetails));
  out.set("candidatesTokensDetails", details_value(usage.candidatesTokensDetails));
  return out;
}

}  // namespace qelvo::providers::google
