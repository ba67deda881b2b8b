#pragma once

// The records in which the Gemini API and Vertex AI answer generateContent: the whole reply, one
// event of a streamed reply, a candidate, its content and the token accounting. They only carry
// data; the parts of a content stay JSON values until the reply mapping or the stream decoder
// reads them. Unknown keys are skipped, null reads as absent, and each record also reads from the
// array of its values in field order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qelvo::providers::google {

struct TokenDetail {
  std::optional<std::string> modality;
  std::optional<std::uint32_t> tokenCount;

  friend bool operator==(const TokenDetail&, const TokenDetail&) = default;
};

struct GoogleUsageMetadata {
  std::optional<std::uint32_t> promptTokenCount;
  std::optional<std::uint32_t> candidatesTokenCount;
  std::optional<std::uint32_t> totalTokenCount;
  std::optional<std::uint32_t> cachedContentTokenCount;
  std::optional<std::uint32_t> thoughtsTokenCount;
  std::optional<std::string> trafficType;
  std::optional<std::string> serviceTier;
  std::optional<std::vector<TokenDetail>> promptTokensDetails;
  std::optional<std::vector<TokenDetail>> candidatesTokensDetails;
  // The prompt of the tools the model ran (a search, say), counted apart from the caller's.
  std::optional<std::uint32_t> toolUsePromptTokenCount;

  friend bool operator==(const GoogleUsageMetadata&, const GoogleUsageMetadata&) = default;
  // Member by member: the stream decoder swaps each chunk's usage in, and the general swap's three
  // moves of the whole record cost more.
  friend void swap(GoogleUsageMetadata& a, GoogleUsageMetadata& b) noexcept {
    using std::swap;
    swap(a.promptTokenCount, b.promptTokenCount);
    swap(a.candidatesTokenCount, b.candidatesTokenCount);
    swap(a.totalTokenCount, b.totalTokenCount);
    swap(a.cachedContentTokenCount, b.cachedContentTokenCount);
    swap(a.thoughtsTokenCount, b.thoughtsTokenCount);
    swap(a.trafficType, b.trafficType);
    swap(a.serviceTier, b.serviceTier);
    swap(a.promptTokensDetails, b.promptTokensDetails);
    swap(a.candidatesTokensDetails, b.candidatesTokensDetails);
    swap(a.toolUsePromptTokenCount, b.toolUsePromptTokenCount);
  }
};

struct CandidateContent {
  std::optional<std::vector<json::Value>> parts;  // each part exactly as received
  std::optional<std::string> role;

  friend bool operator==(const CandidateContent&, const CandidateContent&) = default;
};

struct Candidate {
  std::optional<CandidateContent> content;
  std::optional<std::string> finishReason;
  std::optional<std::string> finishMessage;
  std::optional<std::vector<json::Value>> safetyRatings;
  std::optional<json::Value> groundingMetadata;
  std::optional<json::Value> urlContextMetadata;
  std::optional<std::int32_t> index;
  // The mean log-probability of the answer's tokens, and (when asked for) each token's with the
  // top alternatives: {"chosenCandidates", "topCandidates", ...}, as received.
  std::optional<double> avgLogprobs;
  std::optional<json::Value> logprobsResult;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// A whole reply: a missing candidate list is empty, a null one fails the read.
struct GenerateContentResponse {
  std::optional<std::string> responseId;
  std::vector<Candidate> candidates;
  std::optional<GoogleUsageMetadata> usageMetadata;
  std::optional<json::Value> promptFeedback;
  std::optional<std::string> modelVersion;
};

// One event of a streamed reply: an absent candidate list stays apart from an empty one.
struct StreamChunk {
  std::optional<std::string> responseId;
  std::optional<std::vector<Candidate>> candidates;
  std::optional<GoogleUsageMetadata> usageMetadata;
  std::optional<json::Value> promptFeedback;
  std::optional<std::string> modelVersion;

  friend bool operator==(const StreamChunk&, const StreamChunk&) = default;
};

// From the reply body: exactly one value with white space around it, at most 127 levels deep; a
// repeated key fails with "duplicate field"; failures carry their line and column.
[[nodiscard]] json::Expected<GenerateContentResponse> read_generate_content_response(
    std::string_view body);
// From the parsed data of one event, which it consumes.
[[nodiscard]] json::Expected<StreamChunk> read_stream_chunk(json::Value value);
// The usual event of a stream (text or thought parts, the usage so far, the ids) read straight
// from its text, as read_stream_chunk reads it from the parsed value. Nothing for any other shape
// (other part kinds, prompt feedback, safety ratings, grounding, log-probabilities, an error
// report, repeated keys, numbers out of the records' range, malformed text): that goes the full
// way, which also names what is wrong.
[[nodiscard]] std::optional<StreamChunk> read_plain_stream_chunk(std::string_view text);

// What read_plain_stream_chunk reads, kept by the stream decoder from one event to the next so
// that the usual event costs no allocation but its texts': parts stay typed rather than free
// values, ids are views, and each list keeps its storage (only the first `count` elements hold
// the event just read).

// A part member of one of the names the decoder reads (a part holds only scalars here).
struct PlainScalar {
  enum class Kind : std::uint8_t { Absent, Null, String, False, True };
  Kind kind = Kind::Absent;
  std::string text;  // of a String

  [[nodiscard]] const std::string* string() const noexcept {
    return kind == Kind::String ? &text : nullptr;
  }
};

struct PlainPart {
  PlainScalar text;
  PlainScalar thought;
  PlainScalar signature;  // "thoughtSignature"
  json::Object others;    // members of any other name, as the parser builds them

  // The part as the full reader holds it (members of known names first).
  [[nodiscard]] json::Value to_value() const;
};

struct PlainCandidate {
  bool content = false;  // a content object (not null)
  bool parts = false;    // a parts array in it (not null)
  std::vector<PlainPart> part_storage;
  std::size_t part_count = 0;
  std::optional<std::string_view> role;  // a view, as the ids below
  std::string role_buffer;
  std::optional<std::string> finishReason;
  std::optional<std::string> finishMessage;
  std::optional<std::int32_t> index;
};

struct PlainChunk {
  bool candidates = false;  // a candidates array (not null)
  std::vector<PlainCandidate> candidate_storage;
  std::size_t candidate_count = 0;
  std::optional<GoogleUsageMetadata> usageMetadata;
  // Views of the event's text, or of the buffers when the text has escapes.
  std::optional<std::string_view> responseId;
  std::optional<std::string_view> modelVersion;
  std::string id_buffer;
  std::string model_buffer;
};

// The usual event into `out`, reusing its storage; false (with `out` in no defined state) for
// what read_plain_stream_chunk leaves to the full way.
[[nodiscard]] bool read_plain_chunk(std::string_view text, PlainChunk& out);
// The chunk read_plain_chunk read, as read_stream_chunk holds it; takes the usage.
[[nodiscard]] StreamChunk to_stream_chunk(PlainChunk& plain);

// The usage as the calls report it raw: all ten keys in field order, null for an absent value,
// each detail as {"modality", "tokenCount"}.
[[nodiscard]] json::Value serialize_google_usage_metadata(const GoogleUsageMetadata& usage);

}  // namespace qelvo::providers::google

namespace qelvo::json {

template <>
struct Record<providers::google::TokenDetail> {
  using R = providers::google::TokenDetail;
  static constexpr std::string_view name = "TokenDetail";
  static constexpr auto fields =
      std::tuple{field("modality", &R::modality), field("tokenCount", &R::tokenCount)};
};

template <>
struct Record<providers::google::GoogleUsageMetadata> {
  using R = providers::google::GoogleUsageMetadata;
  static constexpr std::string_view name = "GoogleUsageMetadata";
  static constexpr auto fields = std::tuple{
      field("promptTokenCount", &R::promptTokenCount),
      field("candidatesTokenCount", &R::candidatesTokenCount),
      field("totalTokenCount", &R::totalTokenCount),
      field("cachedContentTokenCount", &R::cachedContentTokenCount),
      field("thoughtsTokenCount", &R::thoughtsTokenCount),
      field("trafficType", &R::trafficType),
      field("serviceTier", &R::serviceTier),
      field("promptTokensDetails", &R::promptTokensDetails),
      field("candidatesTokensDetails", &R::candidatesTokensDetails),
      field("toolUsePromptTokenCount", &R::toolUsePromptTokenCount),
  };
};

template <>
struct Record<providers::google::CandidateContent> {
  using R = providers::google::CandidateContent;
  static constexpr std::string_view name = "CandidateContent";
  static constexpr auto fields = std::tuple{field("parts", &R::parts), field("role", &R::role)};
};

template <>
struct Record<providers::google::Candidate> {
  using R = providers::google::Candidate;
  static constexpr std::string_view name = "Candidate";
  static constexpr auto fields = std::tuple{
      field("content", &R::content),
      field("finishReason", &R::finishReason),
      field("finishMessage", &R::finishMessage),
      field("safetyRatings", &R::safetyRatings),
      field("groundingMetadata", &R::groundingMetadata),
      field("urlContextMetadata", &R::urlContextMetadata),
      field("index", &R::index),
      field("avgLogprobs", &R::avgLogprobs),
      field("logprobsResult", &R::logprobsResult),
  };
};

template <>
struct Record<providers::google::GenerateContentResponse> {
  using R = providers::google::GenerateContentResponse;
  static constexpr std::string_view name = "GenerateContentResponse";
  static constexpr auto fields = std::tuple{
      field("responseId", &R::responseId),       field("candidates", &R::candidates, defaulted),
      field("usageMetadata", &R::usageMetadata), field("promptFeedback", &R::promptFeedback),
      field("modelVersion", &R::modelVersion),
  };
};

template <>
struct Record<providers::google::StreamChunk> {
  using R = providers::google::StreamChunk;
  static constexpr std::string_view name = "StreamChunk";
  static constexpr auto fields = std::tuple{
      field("responseId", &R::responseId),       field("candidates", &R::candidates),
      field("usageMetadata", &R::usageMetadata), field("promptFeedback", &R::promptFeedback),
      field("modelVersion", &R::modelVersion),
  };
};

}  // namespace qelvo::json
