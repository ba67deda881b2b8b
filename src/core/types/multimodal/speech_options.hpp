#pragma once

// The request of a speech-synthesis (text-to-speech) call. Absent fields stay absent: defaults
// such as a voice or an output format belong to each provider model.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/options.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {

struct SpeechCallOptions {
  std::string text;
  std::optional<std::string> voice;
  std::optional<std::string> output_format;
  std::optional<std::string> instructions;
  std::optional<double> speed;
  std::optional<std::string> language;
  std::optional<ProviderOptionsMap> provider_options;
  std::optional<HeaderMap> headers;
  // Never part of the JSON form.
  std::optional<AbortSignal> abort_signal;
};

// From a whole JSON text; failures carry the position.
[[nodiscard]] json::Expected<SpeechCallOptions> read_speech_call_options(std::string_view text);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::SpeechCallOptions> {
  using O = core::SpeechCallOptions;
  static constexpr std::string_view name = "SpeechCallOptions";
  static constexpr auto fields = std::tuple{
      field("text", &O::text),
      field("voice", &O::voice, array_required),
      field("output_format", &O::output_format, array_required),
      field("instructions", &O::instructions, array_required),
      field("speed", &O::speed, array_required),
      field("language", &O::language, array_required),
      field("provider_options", &O::provider_options, array_required),
      field("headers", &O::headers, array_required),
  };
};

}  // namespace qelvo::json
