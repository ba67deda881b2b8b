/*
 * Turns speech options into a JSON request, posts it and returns the response body as binary
 * audio. Building the request is separate from sending it: the builder makes no network call and
 * gives back the body together with warnings for settings it replaced or ignored. The generating
 * method adds the address, headers and retry settings, and carries the body and warnings over into
 * the result.
 */
#include "providers/openai/speech.hpp"

#include <array>
#include <cmath>

#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/openai/detail/media_members.hpp"
#include "providers/openai/model.hpp"

namespace qelvo::providers::openai {
namespace {

constexpr std::array<std::string_view, 6> kSupportedFormats = {"mp3", "aac",  "wav",
                                                               "pcm", "opus", "flac"};

// The comparison is exact, so "MP3" in capitals counts as unsupported.
bool supported_format(std::string_view format) {
  for (std::string_view known : kSupportedFormats) {
    if (known == format) return true;
  }
  return false;
}

}  // namespace

core::Result<SpeechRequest> openai_speech_request(std::string_view model_id,
                                                  const core::SpeechCallOptions& options) {
  SpeechRequest out;
  json::Object body;
  body.set("model", json::Value(model_id));
  body.set("input", json::Value(options.text));
  body.set("voice", json::Value(options.voice.value_or("alloy")));
  const std::string format = options.output_format.value_or("mp3");
  // An unknown format does not fail the call: "ogg" is sent as "mp3" and adds a warning that names
  // "ogg".
  if (supported_format(format)) {
    body.set("response_format", json::Value(format));
  } else {
    body.set("response_format", json::Value("mp3"));
    out.warnings.push_back(core::Warning::unsupported(
        "outputFormat", "Unsupported output format: " + format + ". Using mp3 instead."));
  }
  if (options.speed) {
    // JSON has no notation for NaN or infinity, so such a speed is sent as null.
    body.set("speed",
             std::isfinite(*options.speed) ? json::Value(*options.speed) : json::Value(nullptr));
  }
  if (options.instructions) body.set("instructions", json::Value(*options.instructions));
  if (options.language) {
    out.warnings.push_back(core::Warning::unsupported(
        "language",
        "OpenAI speech models do not support language selection. Language parameter \"" +
            *options.language + "\" was ignored."));
  }
  // Read for its checks and warnings; no member of it is added to the body. An error here refuses
  // the whole request.
  core::Result<adapter::Member> openai = adapter::read_member(
      options.provider_options, kOpenAIProviderName, kSpeechMemberKeys, out.warnings);
  if (!openai) return std::unexpected(std::move(openai.error()));
  out.body = json::Value(std::move(body));
  return out;
}

core::Task<core::Result<core::SpeechResult>> OpenAISpeechModel::generate(
    const core::SpeechCallOptions& options) const {
  core::Result<SpeechRequest> built = openai_speech_request(record_.model_id, options);
  if (!built) co_return std::unexpected(std::move(built.error()));
  adapter::ProviderRequest request;
  request.url = record_.config.base_url + "/audio/speech";
  for (auto& [name, value] : build_openai_headers(record_.config, options.headers))
    request.headers.emplace_back(name, value);
  // A copy, because the same body is moved into the result's request metadata after the call.
  request.body = http::JsonBody{built->body};
  request.retry = record_.config.retry_settings;
  core::Result<http::HttpResponse> response =
      co_await adapter::post_media(std::move(request), options.abort_signal);
  if (!response) co_return std::unexpected(std::move(response.error()));
  core::SpeechResult result;
  // The bytes are taken as they came; the format is not compared with the one requested.
  result.audio = core::FileBytes::binary(core::Bytes(response->body.begin(), response->body.end()));
  result.response.timestamp = core::result_timestamp_now();
  result.warnings = std::move(built->warnings);
  result.request = core::SpeechRequestMetadata{std::move(built->body)};
  result.response.model_id = record_.model_id;
  result.response.headers = adapter::to_header_map(response->headers);
  co_return result;
}

core::SpeechModel create_openai_speech_model(OpenAIConfig config, std::string model_id) {
  return std::make_shared<OpenAISpeechModel>(
      new_openai_model(std::move(model_id), std::move(config)));
}

}  // namespace qelvo::providers::openai
