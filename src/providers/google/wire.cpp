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

// A null (`out` left absent), or an array whose every element `element` reads; the vector of
// an earlier read keeps its storage.
template <class T, class Element>
bool read_plain_list(json::TextScanner& in, std::optional<std::vector<T>>& out, Element element) {
  if (in.null()) {
    out.reset();
    return true;
  }
  if (!in.take('[')) return false;
  std::vector<T>& items = out ? *out : out.emplace();
  items.clear();
  if (in.take(']')) return true;
  do {
    if (!element(items.emplace_back())) return false;
  } while (in.take(','));
  return in.take(']');
}

// The same over storage that outlives the read: elements past `count` are kept for later reads,
// and `reset` readies a kept one before `element` reads it.
template <class T, class Reset, class Element>
bool read_plain_array(json::TextScanner& in, bool& present, std::vector<T>& storage,
                      std::size_t& count, Reset reset, Element element) {
  count = 0;
  present = false;
  if (in.null()) return true;
  if (!in.take('[')) return false;
  present = true;
  if (in.take(']')) return true;
  do {
    if (count == storage.size()) storage.emplace_back();
    T& item = storage[count++];
    reset(item);
    if (!element(item)) return false;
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

// Into the usage of an earlier read, if any, so that its detail lists keep their storage.
bool read_plain_usage(json::TextScanner& in, std::optional<GoogleUsageMetadata>& out) {
  if (in.null()) {
    out.reset();
    return true;
  }
  GoogleUsageMetadata& usage = out ? *out : out.emplace();
  usage.promptTokenCount.reset();
  usage.candidatesTokenCount.reset();
  usage.totalTokenCount.reset();
  usage.cachedContentTokenCount.reset();
  usage.thoughtsTokenCount.reset();
  usage.trafficType.reset();
  usage.serviceTier.reset();
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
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
  if (!seen.has(7)) usage.promptTokensDetails.reset();
  if (!seen.has(8)) usage.candidatesTokensDetails.reset();
  return read;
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

// A null, a string or a boolean: the values a plain part holds.
bool read_plain_scalar(json::TextScanner& in, std::string_view text, std::string_view key,
                       PlainScalar& out) {
  using Kind = PlainScalar::Kind;
  if (in.null()) {
    out.kind = Kind::Null;
    return true;
  }
  if (in.string(out.text)) {
    out.kind = Kind::String;
    return true;
  }
  bool flag = false;
  if (!read_plain_flag(in, text, key, flag)) return false;
  out.kind = flag ? Kind::True : Kind::False;
  return true;
}

json::Value scalar_value(const PlainScalar& scalar) {
  switch (scalar.kind) {
    case PlainScalar::Kind::String:
      return scalar.text;
    case PlainScalar::Kind::False:
      return false;
    case PlainScalar::Kind::True:
      return true;
    default:
      return nullptr;
  }
}

void reset_part(PlainPart& part) {
  part.text.kind = part.thought.kind = part.signature.kind = PlainScalar::Kind::Absent;
  part.others.clear();
}

// Parts whose members are strings, booleans and nulls: text and thoughts with their signatures.
bool read_plain_part(json::TextScanner& in, std::string_view text, PlainPart& part) {
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (key == "text") return seen.first(0) && read_plain_scalar(in, text, key, part.text);
    if (key == "thought") return seen.first(1) && read_plain_scalar(in, text, key, part.thought);
    if (key == "thoughtSignature")
      return seen.first(2) && read_plain_scalar(in, text, key, part.signature);
    if (part.others.contains(key)) return false;
    PlainScalar value;
    if (!read_plain_scalar(in, text, key, value)) return false;
    part.others.push_back(std::string(key), scalar_value(value));
    return true;
  });
}

bool read_plain_content(json::TextScanner& in, std::string_view text, PlainCandidate& candidate) {
  if (in.null()) return true;
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    if (key == "parts")
      return seen.first(0) &&
             read_plain_array(in, candidate.parts, candidate.part_storage, candidate.part_count,
                              reset_part,
                              [&](PlainPart& part) { return read_plain_part(in, text, part); });
    if (key == "role") return seen.first(1) && in.optional_string(candidate.role);
    return in.skip_scalar();
  });
  candidate.content = true;
  return read;
}

void reset_candidate(PlainCandidate& candidate) {
  candidate.content = candidate.parts = false;
  candidate.part_count = 0;
  candidate.role.reset();
  candidate.finishReason.reset();
  candidate.finishMessage.reset();
  candidate.index.reset();
}

bool read_plain_candidate(json::TextScanner& in, std::string_view text, PlainCandidate& candidate) {
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (key == "content") return seen.first(0) && read_plain_content(in, text, candidate);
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

// A null (leaving `out` alone) or a string, as a view of the text or of `buffer`.
bool read_plain_view(json::TextScanner& in, std::string& buffer,
                     std::optional<std::string_view>& out) {
  if (in.null()) return true;
  std::string_view view;
  if (!in.string_view(buffer, view)) return false;
  out = view;
  return true;
}

Candidate to_candidate(const PlainCandidate& plain) {
  Candidate candidate;
  if (plain.content) {
    CandidateContent& content = candidate.content.emplace();
    content.role = plain.role;
    if (plain.parts) {
      std::vector<json::Value>& parts = content.parts.emplace();
      parts.reserve(plain.part_count);
      for (std::size_t i = 0; i < plain.part_count; ++i)
        parts.push_back(plain.part_storage[i].to_value());
    }
  }
  candidate.finishReason = plain.finishReason;
  candidate.finishMessage = plain.finishMessage;
  candidate.index = plain.index;
  return candidate;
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

json::Value PlainPart::to_value() const {
  json::Object part;
  part.reserve(others.size() + 3);
  if (text.kind != PlainScalar::Kind::Absent) part.push_back("text", scalar_value(text));
  if (thought.kind != PlainScalar::Kind::Absent) part.push_back("thought", scalar_value(thought));
  if (signature.kind != PlainScalar::Kind::Absent)
    part.push_back("thoughtSignature", scalar_value(signature));
  for (const json::Member& member : others)
    part.push_back(member);
  return part;
}

bool read_plain_chunk(std::string_view text, PlainChunk& out) {
  json::TextScanner in(text);
  out.candidates = false;
  out.candidate_count = 0;
  out.responseId.reset();
  out.modelVersion.reset();
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    if (key == "candidates")
      return seen.first(0) &&
             read_plain_array(in, out.candidates, out.candidate_storage, out.candidate_count,
                              reset_candidate, [&](PlainCandidate& candidate) {
                                return read_plain_candidate(in, text, candidate);
                              });
    if (key == "usageMetadata") return seen.first(1) && read_plain_usage(in, out.usageMetadata);
    if (key == "responseId")
      return seen.first(2) && read_plain_view(in, out.id_buffer, out.responseId);
    if (key == "modelVersion")
      return seen.first(3) && read_plain_view(in, out.model_buffer, out.modelVersion);
    // A chunk that carries prompt feedback keeps it for the Finish: it is read the full way.
    if (key == "promptFeedback") return seen.first(4) && in.null();
    return in.skip_scalar();
  });
  if (!read || !in.at_end()) return false;
  if (!seen.has(1)) out.usageMetadata.reset();
  return true;
}

std::optional<StreamChunk> read_plain_stream_chunk(std::string_view text) {
  PlainChunk plain;
  if (!read_plain_chunk(text, plain)) return std::nullopt;
  return to_stream_chunk(plain);
}

StreamChunk to_stream_chunk(PlainChunk& plain) {
  StreamChunk chunk;
  if (plain.responseId) chunk.responseId.emplace(*plain.responseId);
  if (plain.modelVersion) chunk.modelVersion.emplace(*plain.modelVersion);
  chunk.usageMetadata = std::move(plain.usageMetadata);
  if (plain.candidates) {
    std::vector<Candidate>& candidates = chunk.candidates.emplace();
    candidates.reserve(plain.candidate_count);
    for (std::size_t i = 0; i < plain.candidate_count; ++i)
      candidates.push_back(to_candidate(plain.candidate_storage[i]));
  }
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
