#pragma once

// The live transcription: the request a session hands to a transcription model's do_stream (the
// audio as an asynchronous source of chunks, the audio format, the session's settings and abort
// signal), what opening it yields, and the parts of its stream with their JSON form.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/async/task.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/error.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/multimodal/results.hpp"
#include "core/types/multimodal/transcription_options.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {

namespace transcription_part {

struct StreamStart {
  static constexpr std::string_view tag = "StreamStart";
  std::vector<Warning> warnings;
};
struct TranscriptDelta {
  static constexpr std::string_view tag = "TranscriptDelta";
  std::optional<std::string> id;
  std::string delta;
  std::optional<ProviderMetadataMap> provider_metadata;
};
// Its fourth member is a duration, where a final transcript has an end time.
struct TranscriptPartial {
  static constexpr std::string_view tag = "TranscriptPartial";
  std::optional<std::string> id;
  std::string text;
  std::optional<double> start_second;
  std::optional<double> duration_in_seconds;
  std::optional<std::uint32_t> channel_index;
  std::optional<ProviderMetadataMap> provider_metadata;
};
struct TranscriptFinal {
  static constexpr std::string_view tag = "TranscriptFinal";
  std::optional<std::string> id;
  std::string text;
  std::optional<double> start_second;
  std::optional<double> end_second;
  std::optional<std::uint32_t> channel_index;
  std::optional<ProviderMetadataMap> provider_metadata;
};
struct ResponseMetadata {
  static constexpr std::string_view tag = "ResponseMetadata";
  std::optional<std::string> timestamp;
  std::optional<std::string> model_id;
  std::optional<ResponseHeaderMap> headers;
  std::optional<json::Value> body;
};
struct Finish {
  static constexpr std::string_view tag = "Finish";
  std::string text;
  std::vector<TranscriptionSegment> segments;
  std::optional<std::string> language;
  std::optional<double> duration_in_seconds;
  std::optional<ProviderMetadataMap> provider_metadata;
};
struct Raw {
  static constexpr std::string_view tag = "Raw";
  json::Value raw_value;
};
struct Error {
  static constexpr std::string_view tag = "Error";
  json::Value error;
};

}  // namespace transcription_part

// One element of a live transcription stream.
struct TranscriptionStreamPart
    : std::variant<transcription_part::StreamStart, transcription_part::TranscriptDelta,
                   transcription_part::TranscriptPartial, transcription_part::TranscriptFinal,
                   transcription_part::ResponseMetadata, transcription_part::Finish,
                   transcription_part::Raw, transcription_part::Error> {
  using variant_type =
      std::variant<transcription_part::StreamStart, transcription_part::TranscriptDelta,
                   transcription_part::TranscriptPartial, transcription_part::TranscriptFinal,
                   transcription_part::ResponseMetadata, transcription_part::Finish,
                   transcription_part::Raw, transcription_part::Error>;
  using variant_type::variant_type;
};

// Compact JSON: {"<variant>":{<every member in order, absent ones as null>}}.
[[nodiscard]] std::string write_transcription_stream_part(const TranscriptionStreamPart& part);
// The same into `out` (cleared first), so a caller can keep one buffer.
void write_transcription_stream_part(std::string& out, const TranscriptionStreamPart& part);

// One item of a live transcription stream; an error item is the last one.
using TranscriptionStreamItem = Result<TranscriptionStreamPart>;

class TranscriptionPartStream {
 public:
  virtual ~TranscriptionPartStream() = default;
  // The next item, or nullopt at the end (and on every call after it).
  virtual Task<std::optional<TranscriptionStreamItem>> next() = 0;
};

// The audio of a live session: chunks in the order pushed, nullopt once the audio has ended.
// Dropping the source tells the pushing side that nobody takes its chunks any more.
class AudioChunkSource {
 public:
  virtual ~AudioChunkSource() = default;
  virtual Task<std::optional<FileBytes>> next() = 0;
};

struct TranscriptionStreamOptions {
  std::optional<TimeoutConfiguration> timeout;
  InputAudioFormat input_audio_format{"audio/pcm", std::nullopt};
  std::unique_ptr<AudioChunkSource> audio;
  std::optional<ProviderOptionsMap> provider_options;
  std::optional<AbortSignal> abort_signal;
  std::optional<HeaderMap> headers;
  // Every server event that parses as JSON is also delivered as a Raw part.
  bool include_raw_chunks = false;
};

struct TranscriptionStreamResult {
  TranscriptionRequestMetadata request;
  AudioResponseMetadata response;
  std::unique_ptr<TranscriptionPartStream> stream;
};

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::transcription_part::StreamStart> {
  using R = core::transcription_part::StreamStart;
  static constexpr std::string_view name = "StreamStart";
  static constexpr auto fields = std::tuple{field("warnings", &R::warnings)};
};

template <>
struct Record<core::transcription_part::TranscriptDelta> {
  using R = core::transcription_part::TranscriptDelta;
  static constexpr std::string_view name = "TranscriptDelta";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("delta", &R::delta),
      field("provider_metadata", &R::provider_metadata),
  };
};

template <>
struct Record<core::transcription_part::TranscriptPartial> {
  using R = core::transcription_part::TranscriptPartial;
  static constexpr std::string_view name = "TranscriptPartial";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("text", &R::text),
      field("start_second", &R::start_second),
      field("duration_in_seconds", &R::duration_in_seconds),
      field("channel_index", &R::channel_index),
      field("provider_metadata", &R::provider_metadata),
  };
};

template <>
struct Record<core::transcription_part::TranscriptFinal> {
  using R = core::transcription_part::TranscriptFinal;
  static constexpr std::string_view name = "TranscriptFinal";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("text", &R::text),
      field("start_second", &R::start_second),
      field("end_second", &R::end_second),
      field("channel_index", &R::channel_index),
      field("provider_metadata", &R::provider_metadata),
  };
};

template <>
struct Record<core::transcription_part::ResponseMetadata> {
  using R = core::transcription_part::ResponseMetadata;
  static constexpr std::string_view name = "ResponseMetadata";
  static constexpr auto fields = std::tuple{
      field("timestamp", &R::timestamp),
      field("model_id", &R::model_id),
      field("headers", &R::headers),
      field("body", &R::body),
  };
};

template <>
struct Record<core::transcription_part::Finish> {
  using R = core::transcription_part::Finish;
  static constexpr std::string_view name = "Finish";
  static constexpr auto fields = std::tuple{
      field("text", &R::text),
      field("segments", &R::segments),
      field("language", &R::language),
      field("duration_in_seconds", &R::duration_in_seconds),
      field("provider_metadata", &R::provider_metadata),
  };
};

template <>
struct Record<core::transcription_part::Raw> {
  using R = core::transcription_part::Raw;
  static constexpr std::string_view name = "Raw";
  static constexpr auto fields = std::tuple{field("raw_value", &R::raw_value)};
};

template <>
struct Record<core::transcription_part::Error> {
  using R = core::transcription_part::Error;
  static constexpr std::string_view name = "Error";
  static constexpr auto fields = std::tuple{field("error", &R::error)};
};

template <>
struct Emit<core::TranscriptionStreamPart> {
  template <class W>
  static void emit(W& w, const core::TranscriptionStreamPart& v) {
    core::detail::emit_external(w, v);
  }
};

}  // namespace qelvo::json
