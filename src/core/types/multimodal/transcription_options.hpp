#pragma once

// The request of a one-shot transcription call, and the audio format of a live session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/options.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {

struct TranscriptionCallOptions {
  // A Base64 payload is decoded before upload.
  FileBytes audio;
  // The uploaded file's content type; the upload's file name is derived from it.
  std::string media_type;
  std::optional<ProviderOptionsMap> provider_options;
  std::optional<HeaderMap> headers;
  // Never part of the JSON form.
  std::optional<AbortSignal> abort_signal;
};

// The format of the audio chunks pushed into a live transcription session, sent unchanged to
// the provider.
struct InputAudioFormat {
  std::string format_type;  // for example "audio/pcm"
  std::optional<std::uint32_t> rate;
  friend bool operator==(const InputAudioFormat&, const InputAudioFormat&) = default;
};

// From a whole JSON text; failures carry the position.
[[nodiscard]] json::Expected<TranscriptionCallOptions> read_transcription_call_options(
    std::string_view text);

// The "input_audio_format" member of a live session's options: null gives none, anything else
// must be an InputAudioFormat. Also usable as the field type std::optional<InputAudioFormat> of a
// record table, which reads the same way.
[[nodiscard]] json::Expected<std::optional<InputAudioFormat>> read_optional_input_audio_format(
    json::Input in);
[[nodiscard]] json::Expected<std::optional<InputAudioFormat>> read_optional_input_audio_format(
    const json::Value& value);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::TranscriptionCallOptions> {
  using O = core::TranscriptionCallOptions;
  static constexpr std::string_view name = "TranscriptionCallOptions";
  static constexpr auto fields = std::tuple{
      field_with<core::FileBytesAs<core::FileBytesOrder::BinaryFirst>>("audio", &O::audio),
      field("media_type", &O::media_type),
      field("provider_options", &O::provider_options, array_required),
      field("headers", &O::headers, array_required),
  };
};

template <>
struct Record<core::InputAudioFormat> {
  static constexpr std::string_view name = "InputAudioFormat";
  static constexpr auto fields = std::tuple{
      field("format_type", &core::InputAudioFormat::format_type),
      field("rate", &core::InputAudioFormat::rate, array_required),
  };
};

}  // namespace qelvo::json
