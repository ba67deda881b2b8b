/*
 * Holds the values that the model and upload calls return and describes them to the JSON writer.
 * The structs carry only data; each has a Record specialisation that pairs keys with member
 * pointers, and json::to_text follows these lists from a result down into its nested structs. The
 * order of a list is the order of the keys in the output. A member without an entry would be left
 * out of the text with no error, so a struct and its Record must be edited together.
 */
#pragma once

// The results of the multimodal operations and their JSON forms, which are what Python callers
// receive. Every member is always written: an absent optional as null, a non-finite float as
// null, bytes as an array of decimal byte values. Maps are written in their own order.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/multimodal/embedding_options.hpp"
#include "core/types/multimodal/image_options.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"

namespace qelvo::core {

// Provider-specific data of a result, keyed by provider id.
using ProviderMetadataMap = std::map<std::string, json::Value, std::less<>>;
// Response headers by name.
using ResponseHeaderMap = std::map<std::string, std::string, std::less<>>;

// When and from which model a media response came.
struct MediaResponseMetadata {
  // Kept as text, so it is written as it was stored and its form is not checked here;
  // result_timestamp yields the usual form.
  std::optional<std::string> timestamp;
  std::optional<std::string> model_id;
  // Absent gives null, while a present but empty map gives {}.
  std::optional<ResponseHeaderMap> headers;
};

// The response is a plain member, so its key holds an object even when nothing is known:
// {"timestamp":null,"model_id":null,"headers":null}.
struct ImageResult {
  GeneratedImages images;
  std::vector<Warning> warnings;
  std::optional<ProviderMetadataMap> provider_metadata;
  MediaResponseMetadata response;
  // Written as null when the provider reported no usage.
  std::optional<ImageUsage> usage;
};

struct VideoResult {
  std::vector<GeneratedVideo> videos;
  std::vector<Warning> warnings;
  std::optional<ProviderMetadataMap> provider_metadata;
  MediaResponseMetadata response;
};

// Absence has two levels: no request record gives "request":null, a record without a body gives
// "request":{"body":null}.
struct SpeechRequestMetadata {
  std::optional<json::Value> body;
};

// The fields of MediaResponseMetadata plus the reply body; speech and transcription results share
// it.
struct AudioResponseMetadata {
  std::optional<std::string> timestamp;
  std::optional<std::string> model_id;
  std::optional<ResponseHeaderMap> headers;
  std::optional<json::Value> body;
};

struct SpeechResult {
  // The bytes 1 and 255 are written as [1,255], so the text can take up to four characters per
  // byte, counting the comma.
  FileBytes audio;
  std::vector<Warning> warnings;
  std::optional<SpeechRequestMetadata> request;
  AudioResponseMetadata response;
  std::optional<ProviderMetadataMap> provider_metadata;
};

// Shared by embedding and search results, which record neither a timestamp nor a model id.
struct HttpResponseMetadata {
  std::optional<ResponseHeaderMap> headers;
  std::optional<json::Value> body;
};

struct EmbeddingResult {
  // One vector per returned embedding, in the provider's order.
  std::vector<std::vector<float>> embeddings;
  // Written as null when the provider reported no usage.
  std::optional<EmbeddingUsage> usage;
  std::optional<ProviderMetadataMap> provider_metadata;
  // Besides being output, this steers write_embedding_result: a body present here doubles the room
  // reserved per number.
  std::optional<HttpResponseMetadata> response;
  std::vector<Warning> warnings;
};

// Points to a document without carrying its content, so a reader needs the request's document list
// to resolve it.
struct RankingEntry {
  // The document's index as the provider reports it.
  std::uint32_t index = 0;
  // A double, unlike the embeddings' floats; NaN and infinity have no JSON form and come out as
  // null.
  double relevance_score = 0.0;
};

struct RerankingResponseMetadata {
  std::optional<std::string> id;
  std::optional<std::string> timestamp;
  std::optional<std::string> model_id;
  std::optional<ResponseHeaderMap> headers;
  std::optional<json::Value> body;
};

struct RerankingResult {
  // Entries are written in the order they are stored; neither this type nor the writer function
  // sorts them by score.
  std::vector<RankingEntry> ranking;
  std::optional<ProviderMetadataMap> provider_metadata;
  // The one result whose warnings may be absent (written as null).
  std::optional<std::vector<Warning>> warnings;
  // Optional as a whole, unlike the response of an image or speech result, so the key itself may
  // be null.
  std::optional<RerankingResponseMetadata> response;
};

// Since every member is optional, an item with nothing set is still written, as an object of six
// nulls.
struct SearchResultItem {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> content;
  std::optional<std::string> raw_content;
  std::optional<double> score;
  std::optional<ProviderMetadataMap> provider_metadata;
};

struct SearchResult {
  std::vector<SearchResultItem> results;
  // Null when absent; an empty string stays an empty string.
  std::optional<std::string> answer;
  std::optional<ProviderMetadataMap> provider_metadata;
  std::vector<Warning> warnings;
  std::optional<HttpResponseMetadata> response;
};

// Both times are doubles, so fractions of a second are kept.
struct TranscriptionSegment {
  std::string text;
  double start_second = 0.0;
  double end_second = 0.0;
};

struct TranscriptionRequestMetadata {
  // The request body as text (a form-data body is not JSON).
  std::optional<std::string> body;
};

// The text and the segments are independent members: filling one does not fill the other, and an
// empty segment list is written as [].
struct TranscriptionResult {
  std::string text;
  std::vector<TranscriptionSegment> segments;
  std::optional<std::string> language;
  // Absent means unknown and gives null, which keeps it apart from a duration of 0.
  std::optional<double> duration_in_seconds;
  std::vector<Warning> warnings;
  std::optional<TranscriptionRequestMetadata> request;
  AudioResponseMetadata response;
  std::optional<ProviderMetadataMap> provider_metadata;
};

struct UploadFileResult {
  // The uploaded file's reference per provider id; always written, {} when empty.
  std::map<std::string, std::string, std::less<>> provider_reference;
  std::optional<std::string> media_type;
  std::optional<std::string> filename;
  std::optional<ProviderMetadataMap> provider_metadata;
  std::vector<Warning> warnings;
};

// Compact JSON text of each result, keys in their fixed order.
[[nodiscard]] std::string write_image_result(const ImageResult& result);
[[nodiscard]] std::string write_video_result(const VideoResult& result);
[[nodiscard]] std::string write_speech_result(const SpeechResult& result);
// Counts the floats first to size the buffer: two vectors of three make 6 numbers, so 6 * 13 + 256
// = 334 characters are reserved, or 6 * 26 + 256 = 412 with a response body. The figure is only a
// hint, as the string still grows when the text is longer.
[[nodiscard]] std::string write_embedding_result(const EmbeddingResult& result);
[[nodiscard]] std::string write_reranking_result(const RerankingResult& result);
[[nodiscard]] std::string write_search_result(const SearchResult& result);
[[nodiscard]] std::string write_transcription_result(const TranscriptionResult& result);
[[nodiscard]] std::string write_upload_file_result(const UploadFileResult& result);

// The timestamp a result records when it is assembled: RFC 3339 in UTC with the offset "+00:00"
// and a fraction of 3, 6 or 9 digits (the fewest that hold it) only when it is not whole
// seconds: 2025-03-04T09:05:03.120+00:00, 2025-03-04T09:05:03+00:00.
[[nodiscard]] std::string result_timestamp(std::chrono::system_clock::time_point at);
// Reads the system clock on each call, so two calls may give different texts; keep the first one
// where a single result needs the same time twice.
[[nodiscard]] std::string result_timestamp_now();

}  // namespace qelvo::core

namespace qelvo::json {

// The strings are the keys that callers receive. Renaming a C++ member leaves the output alone,
// whereas changing a string changes the format.
template <>
struct Record<core::MediaResponseMetadata> {
  using R = core::MediaResponseMetadata;
  static constexpr std::string_view name = "MediaResponseMetadata";
  static constexpr auto fields = std::tuple{
      field("timestamp", &R::timestamp),
      field("model_id", &R::model_id),
      field("headers", &R::headers),
  };
};

template <>
struct Record<core::ImageResult> {
  using R = core::ImageResult;
  static constexpr std::string_view name = "ImageResult";
  static constexpr auto fields = std::tuple{
      field("images", &R::images),
      field("warnings", &R::warnings),
      field("provider_metadata", &R::provider_metadata),
      field("response", &R::response),
      field("usage", &R::usage),
  };
};

template <>
struct Record<core::VideoResult> {
  using R = core::VideoResult;
  static constexpr std::string_view name = "VideoResult";
  static constexpr auto fields = std::tuple{
      field("videos", &R::videos),
      field("warnings", &R::warnings),
      field("provider_metadata", &R::provider_metadata),
      field("response", &R::response),
  };
};

// A single entry still has to be wrapped in a tuple, so that it has the same shape as the longer
// lists.
template <>
struct Record<core::SpeechRequestMetadata> {
  static constexpr std::string_view name = "SpeechRequestMetadata";
  static constexpr auto fields = std::tuple{field("body", &core::SpeechRequestMetadata::body)};
};

template <>
struct Record<core::AudioResponseMetadata> {
  using R = core::AudioResponseMetadata;
  static constexpr std::string_view name = "AudioResponseMetadata";
  static constexpr auto fields = std::tuple{
      field("timestamp", &R::timestamp),
      field("model_id", &R::model_id),
      field("headers", &R::headers),
      field("body", &R::body),
  };
};

template <>
struct Record<core::SpeechResult> {
  using R = core::SpeechResult;
  static constexpr std::string_view name = "SpeechResult";
  static constexpr auto fields = std::tuple{
      field("audio", &R::audio),
      field("warnings", &R::warnings),
      field("request", &R::request),
      field("response", &R::response),
      field("provider_metadata", &R::provider_metadata),
  };
};

template <>
struct Record<core::HttpResponseMetadata> {
  using R = core::HttpResponseMetadata;
  static constexpr std::string_view name = "HttpResponseMetadata";
  static constexpr auto fields = std::tuple{
      field("headers", &R::headers),
      field("body", &R::body),
  };
};

template <>
struct Record<core::EmbeddingResult> {
  using R = core::EmbeddingResult;
  static constexpr std::string_view name = "EmbeddingResult";
  static constexpr auto fields = std::tuple{
      field("embeddings", &R::embeddings),
      field("usage", &R::usage),
      field("provider_metadata", &R::provider_metadata),
      field("response", &R::response),
      field("warnings", &R::warnings),
  };
};

// An entry with index 2 and score 0.5 becomes {"index":2,"relevance_score":0.5}.
template <>
struct Record<core::RankingEntry> {
  using R = core::RankingEntry;
  static constexpr std::string_view name = "RankingEntry";
  static constexpr auto fields = std::tuple{
      field("index", &R::index),
      field("relevance_score", &R::relevance_score),
  };
};

template <>
struct Record<core::RerankingResponseMetadata> {
  using R = core::RerankingResponseMetadata;
  static constexpr std::string_view name = "RerankingResponseMetadata";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("timestamp", &R::timestamp),
      field("model_id", &R::model_id),
      field("headers", &R::headers),
      field("body", &R::body),
  };
};

// Absent warnings give null and an empty list gives [], so a caller has to accept both.
template <>
struct Record<core::RerankingResult> {
  using R = core::RerankingResult;
  static constexpr std::string_view name = "RerankingResult";
  static constexpr auto fields = std::tuple{
      field("ranking", &R::ranking),
      field("provider_metadata", &R::provider_metadata),
      field("warnings", &R::warnings),
      field("response", &R::response),
  };
};

// The entries stand two to a row; the output order runs along each row, so url follows title and
// content comes third.
template <>
struct Record<core::SearchResultItem> {
  using R = core::SearchResultItem;
  static constexpr std::string_view name = "SearchResultItem";
  static constexpr auto fields = std::tuple{
      field("title", &R::title),     field("url", &R::url),
      field("content", &R::content), field("raw_content", &R::raw_content),
      field("score", &R::score),     field("provider_metadata", &R::provider_metadata),
  };
};

template <>
struct Record<core::SearchResult> {
  using R = core::SearchResult;
  static constexpr std::string_view name = "SearchResult";
  static constexpr auto fields = std::tuple{
      field("results", &R::results),
      field("answer", &R::answer),
      field("provider_metadata", &R::provider_metadata),
      field("warnings", &R::warnings),
      field("response", &R::response),
  };
};

// For example {"text":"hi","start_second":0.5,"end_second":1.25}.
template <>
struct Record<core::TranscriptionSegment> {
  using R = core::TranscriptionSegment;
  static constexpr std::string_view name = "TranscriptionSegment";
  static constexpr auto fields = std::tuple{
      field("text", &R::text),
      field("start_second", &R::start_second),
      field("end_second", &R::end_second),
  };
};

// This body is a string, so even JSON content is written quoted and escaped; the body of
// AudioResponseMetadata is a json::Value and is nested as it is.
template <>
struct Record<core::TranscriptionRequestMetadata> {
  static constexpr std::string_view name = "TranscriptionRequestMetadata";
  static constexpr auto fields =
      std::tuple{field("body", &core::TranscriptionRequestMetadata::body)};
};

// Read along the rows: text, segments, language, duration_in_seconds, and so on to
// provider_metadata.
template <>
struct Record<core::TranscriptionResult> {
  using R = core::TranscriptionResult;
  static constexpr std::string_view name = "TranscriptionResult";
  static constexpr auto fields = std::tuple{
      field("text", &R::text),         field("segments", &R::segments),
      field("language", &R::language), field("duration_in_seconds", &R::duration_in_seconds),
      field("warnings", &R::warnings), field("request", &R::request),
      field("response", &R::response), field("provider_metadata", &R::provider_metadata),
  };
};

// A result with nothing set is written as
// {"provider_reference":{},"media_type":null,"filename":null,"provider_metadata":null,"warnings":[]}.
template <>
struct Record<core::UploadFileResult> {
  using R = core::UploadFileResult;
  static constexpr std::string_view name = "UploadFileResult";
  static constexpr auto fields = std::tuple{
      field("provider_reference", &R::provider_reference),
      field("media_type", &R::media_type),
      field("filename", &R::filename),
      field("provider_metadata", &R::provider_metadata),
      field("warnings", &R::warnings),
  };
};

}  // namespace qelvo::json
