#pragma once
// What both transcription paths share (the headers and the OpenAI provider options), and the
// pieces of the one-shot upload.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"
#include "providers/openai/config.hpp"

namespace qelvo::providers::openai {

struct TranscriptionProviderOptions {
  std::optional<double> temperature;
  std::optional<std::vector<std::string>> include;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::optional<std::vector<std::string>> timestamp_granularities;
};

// Authorization, organization and project, then the configured headers, then the call's; an equal
// name (exact comparison) replaces the earlier value.
[[nodiscard]] core::HeaderMap build_transcription_headers(
    const OpenAIConfig& config, const std::optional<core::HeaderMap>& call_headers);

// The "openai" member of an upload and of a realtime session, each read through its table
// (detail/media_members.hpp): a member that is no object, a value of the wrong type or outside its
// set is refused (InvalidArgument naming its path); every other key adds a warning.
[[nodiscard]] core::Result<TranscriptionProviderOptions> read_transcription_provider_options(
    const std::optional<core::ProviderOptionsMap>& provider_options,
    std::vector<core::Warning>& warnings);
[[nodiscard]] core::Result<TranscriptionProviderOptions> read_session_provider_options(
    const std::optional<core::ProviderOptionsMap>& provider_options,
    std::vector<core::Warning>& warnings);

// "audio/wav" gives "wav"; a media type outside audio/ is used whole.
[[nodiscard]] std::string audio_file_extension(std::string_view media_type);

// The ISO 639-1 code of an English language name in lower case ("english" gives "en").
[[nodiscard]] std::optional<std::string_view> language_code_for_name(std::string_view name);

// The shortest decimal text that reads back as `value`, never with an exponent (1.0 gives "1").
[[nodiscard]] std::string plain_decimal(double value);

// Whether a model id names a realtime model (which streams and cannot upload).
[[nodiscard]] bool is_realtime_transcription_model(std::string_view model_id) noexcept;

}  // namespace qelvo::providers::openai
