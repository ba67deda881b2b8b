/*
 * Turns a whole audio file into a transcription by a multipart POST. The upload reads the caller's
 * provider options, brings the audio to raw bytes, builds the form, sends it with the merged
 * headers and reads the reply twice: as a typed record and as a generic JSON value kept in the
 * result. A failing step returns its error before the next one runs, so nothing is sent when the
 * options, the base64 text or a form field is refused. The option readers cover live sessions too,
 * through one template that takes the key table as its parameter.
 */
#include "providers/openai/transcription.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "core/encoding/base64.hpp"
#include "core/encoding/media_type.hpp"
#include "core/json/parse.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "provider_utils/http/body.hpp"
#include "provider_utils/http/error_response.hpp"
#include "providers/openai/detail/media_members.hpp"
#include "providers/openai/detail/transcription_form.hpp"
#include "providers/openai/detail/transcription_request.hpp"

namespace qelvo::providers::openai {

namespace {

// One timed word; to_result makes segments of these when the reply has no segment list.
struct OpenAIWord {
  std::string word;
  double start = 0;
  double end = 0;
};
struct OpenAISegment {
  std::string text;
  double start = 0;
  double end = 0;
};
// `text` is the one member held without std::optional. The other four may be absent, so to_result
// tests `segments`, `words` and `language` before it reads them and passes `duration` on as it is.
struct OpenAITranscriptionResponse {
  std::string text;
  std::optional<std::string> language;
  std::optional<double> duration;
  std::optional<std::vector<OpenAIWord>> words;
  std::optional<std::vector<OpenAISegment>> segments;
};

// The size must equal the number of rows. A smaller one does not compile; a larger one leaves
// pairs of empty strings at the end, and an empty language name would then match and give an empty
// code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 57> kLanguageCodes{{
    {"afrikaans", "af"},  {"arabic", "ar"},    {"armenian", "hy"},  {"azerbaijani", "az"},
    {"belarusian", "be"}, {"bosnian", "bs"},   {"bulgarian", "bg"}, {"catalan", "ca"},
    {"chinese", "zh"},    {"croatian", "hr"},  {"czech", "cs"},     {"danish", "da"},
    {"dutch", "nl"},      {"english", "en"},   {"estonian", "et"},  {"finnish", "fi"},
    {"french", "fr"},     {"galician", "gl"},  {"german", "de"},    {"greek", "el"},
    {"hebrew", "he"},     {"hindi", "hi"},     {"hungarian", "hu"}, {"icelandic", "is"},
    {"indonesian", "id"}, {"italian", "it"},   {"japanese", "ja"},  {"kannada", "kn"},
    {"kazakh", "kk"},     {"korean", "ko"},    {"latvian", "lv"},   {"lithuanian", "lt"},
    {"macedonian", "mk"}, {"malay", "ms"},     {"maori", "mi"},     {"marathi", "mr"},
    {"nepali", "ne"},     {"norwegian", "no"}, {"persian", "fa"},   {"polish", "pl"},
    {"portuguese", "pt"}, {"romanian", "ro"},  {"russian", "ru"},   {"serbian", "sr"},
    {"slovak", "sk"},     {"slovenian", "sl"}, {"spanish", "es"},   {"swahili", "sw"},
    {"swedish", "sv"},    {"tagalog", "tl"},   {"tamil", "ta"},     {"thai", "th"},
    {"turkish", "tr"},    {"ukrainian", "uk"}, {"urdu", "ur"},      {"vietnamese", "vi"},
    {"welsh", "cy"},
}};

// Takes the reply by value so that its strings can be moved into the result. `body` is the same
// reply parsed generically. The warnings are not set here: openai_transcribe adds them afterwards.
core::TranscriptionResult to_result(OpenAITranscriptionResponse reply, json::Value body,
                                    const http::HttpResponse& response, std::string_view model_id) {
  core::TranscriptionResult result;
  result.text = std::move(reply.text);
  // Segments win over words: once that list is present, even empty, the words are ignored.
  // Otherwise each word becomes a segment of its own, so "hi" from 0.5 to 0.8 gives one segment
  // with that text and those times.
  if (reply.segments) {
    for (auto& s : *reply.segments)
      result.segments.push_back({std::move(s.text), s.start, s.end});
  } else if (reply.words) {
    for (auto& w : *reply.words)
      result.segments.push_back({std::move(w.word), w.start, w.end});
  }
  // The name is looked up as it stands: "german" becomes "de". A name outside the table leaves the
  // result's language unset, as does a reply that already holds a code such as "de".
  if (reply.language) {
    if (auto code = language_code_for_name(*reply.language)) result.language = std::string(*code);
  }
  result.duration_in_seconds = reply.duration;
  result.request = core::TranscriptionRequestMetadata{};
  // The time is taken here, after the reply was read, and the model id is the one requested, not
  // one read from the reply.
  result.response.timestamp = core::result_timestamp_now();
  result.response.model_id = std::string(model_id);
  core::ResponseHeaderMap headers;
  for (const auto& [name, value] : response.headers)
    headers.emplace(name, value);
  result.response.headers = std::move(headers);
  result.response.body = std::move(body);
  return result;
}

}  // namespace

}  // namespace qelvo::providers::openai

namespace qelvo::json {

// These specialisations stand outside the openai namespace because a template can be specialised
// only in a namespace that encloses it. They come before openai_transcribe because its
// json::from_text call needs them to be declared already.
template <>
struct Record<providers::openai::OpenAIWord> {
  using R = providers::openai::OpenAIWord;
  static constexpr std::string_view name = "OpenAIWord";
  static constexpr auto fields =
      std::tuple{field("word", &R::word), field("start", &R::start), field("end", &R::end)};
};

template <>
struct Record<providers::openai::OpenAISegment> {
  using R = providers::openai::OpenAISegment;
  static constexpr std::string_view name = "OpenAISegment";
  static constexpr auto fields =
      std::tuple{field("text", &R::text), field("start", &R::start), field("end", &R::end)};
};

template <>
struct Record<providers::openai::OpenAITranscriptionResponse> {
  using R = providers::openai::OpenAITranscriptionResponse;
  static constexpr std::string_view name = "OpenAITranscriptionResponse";
  static constexpr auto fields = std::tuple{
      field("text", &R::text),   field("language", &R::language), field("duration", &R::duration),
      field("words", &R::words), field("segments", &R::segments),
  };
};

}  // namespace qelvo::json

namespace qelvo::providers::openai {

// The credentials come first, then the configured headers are merged in, then those of the call;
// keep this order when adding a header. No content type is set here, since it depends on the
// form's boundary and travels with the body.
core::HeaderMap build_transcription_headers(const OpenAIConfig& config,
                                            const std::optional<core::HeaderMap>& call_headers) {
  core::HeaderMap headers;
  headers["Authorization"] = "Bearer " + config.api_key;
  if (config.organization) headers["OpenAI-Organization"] = *config.organization;
  if (config.project) headers["OpenAI-Project"] = *config.project;
  headers = adapter::merge_headers(std::move(headers), config.headers);
  return adapter::merge_headers(std::move(headers), call_headers);
}

namespace {

// The "openai" member of an upload (`kTranscriptionMemberKeys`) or of a session
// (`kTranscriptionSessionMemberKeys`), whose keys have the same names and types.
template <const auto& kKeys>
core::Result<TranscriptionProviderOptions> read_openai_member(
    const std::optional<core::ProviderOptionsMap>& provider_options,
    std::vector<core::Warning>& warnings) {
  core::Result<adapter::Member> openai =
      adapter::read_member(provider_options, "openai", kKeys, warnings);
  if (!openai) return std::unexpected(std::move(openai.error()));
  // The member hands out string views. They are copied into owned strings so that the returned
  // options do not depend on the caller's map. An absent list stays absent and an empty one stays
  // an empty list.
  auto owned = [](std::optional<std::vector<std::string_view>> list) {
    return list ? std::optional<std::vector<std::string>>(std::in_place, list->begin(), list->end())
                : std::nullopt;
  };
  TranscriptionProviderOptions out;
  out.temperature = openai->get(kKeys.number("temperature"));
  out.include = owned(openai->get(kKeys.string_list("include")));
  if (auto language = openai->get(kKeys.string("language"))) out.language = std::string(*language);
  if (auto prompt = openai->get(kKeys.string("prompt"))) out.prompt = std::string(*prompt);
  out.timestamp_granularities = owned(openai->get(kKeys.string_list("timestampGranularities")));
  return out;
}

}  // namespace

core::Result<TranscriptionProviderOptions> read_transcription_provider_options(
    const std::optional<core::ProviderOptionsMap>& provider_options,
    std::vector<core::Warning>& warnings) {
  return read_openai_member<kTranscriptionMemberKeys>(provider_options, warnings);
}

core::Result<TranscriptionProviderOptions> read_session_provider_options(
    const std::optional<core::ProviderOptionsMap>& provider_options,
    std::vector<core::Warning>& warnings) {
  return read_openai_member<kTranscriptionSessionMemberKeys>(provider_options, warnings);
}

// For an audio type this is the lower-cased text after the slash: "audio/MPEG" gives "mpeg". Any
// other type comes back unchanged, in its original case.
std::string audio_file_extension(std::string_view media_type) {
  const std::string lower = encoding::lower_case_media_type(media_type);
  if (encoding::top_level_type_is(lower, "audio")) return lower.substr(lower.find('/') + 1);
  return std::string(media_type);
}

// Compares case-sensitively and in table order, so "english" gives "en" but "English" gives
// nothing. The returned view points into the constant table and stays valid for the whole run.
std::optional<std::string_view> language_code_for_name(std::string_view name) {
  for (const auto& [language, code] : kLanguageCodes) {
    if (language == name) return code;
  }
  return std::nullopt;
}

// Writes the shortest digits that read back as the same double, without an exponent: 0.2 gives
// "0.2" and 1e-7 gives "0.0000001". std::to_chars ignores the locale, so the separator is a point
// everywhere.
std::string plain_decimal(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need over 300 zeros after it. Shrinking the buffer below that would turn such
  // values into "0".
  std::array<char, 512> buffer{};
  const auto done =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (done.ec != std::errc()) return "0";
  return std::string(buffer.data(), done.ptr);
}

bool is_realtime_transcription_model(std::string_view model_id) noexcept {
  constexpr std::string_view kRealtime = "gpt-realtime-whisper";
  if (model_id == kRealtime) return true;
  // The length test must come before the index, which would otherwise read past the end. The dash
  // keeps longer names apart: "gpt-realtime-whisper-x" counts as realtime, "gpt-realtime-whisperx"
  // does not.
  return model_id.size() > kRealtime.size() && model_id.starts_with(kRealtime) &&
         model_id[kRealtime.size()] == '-';
}

namespace {

// The form fields of an upload, in the order the endpoint documents them.
core::Result<FinishedForm> upload_form(std::string_view model_id, std::string_view media_type,
                                       std::string_view audio,
                                       const TranscriptionProviderOptions& settings,
                                       bool has_provider_options) {
  MultipartForm form = new_multipart_boundary();
  // `written` carries the first failure through the whole function: each later step runs only
  // while it holds success, so that first error is the one returned.
  core::Result<void> written = write_multipart_text_field(form, "model", model_id);
  const std::string filename = "audio." + audio_file_extension(media_type);
  if (written) written = write_multipart_file_part(form, "file", filename, media_type, audio);
  // These two models are asked for "json", every other one for "verbose_json". The reply record
  // copes with both, since its timing and language members are optional.
  const bool plain_json = model_id == "gpt-4o-transcribe" || model_id == "gpt-4o-mini-transcribe";
  if (written) {
    written =
        write_multipart_text_field(form, "response_format", plain_json ? "json" : "verbose_json");
  }
  // A list is sent as one field per item under the same bracketed name, so two items give two
  // "include[]" fields and an empty list gives none.
  if (written && settings.include) {
    for (const auto& item : *settings.include) {
      if (written) written = write_multipart_text_field(form, "include[]", item);
    }
  }
  if (written && settings.language) {
    written = write_multipart_text_field(form, "language", *settings.language);
  }
  if (written && settings.prompt) {
    written = write_multipart_text_field(form, "prompt", *settings.prompt);
  }
  if (written && settings.temperature) {
    written = write_multipart_text_field(form, "temperature", plain_decimal(*settings.temperature));
  }
  if (written && settings.timestamp_granularities) {
    for (const auto& item : *settings.timestamp_granularities) {
      if (written) written = write_multipart_text_field(form, "timestamp_granularities[]", item);
    }
  }
  // Once the call carries a provider options map, a temperature is sent even if none was set:
  // options with just a language add "0" here, while a call without the map sends no temperature.
  // The flag tells whether the map exists, not whether it has an "openai" member.
  if (written && has_provider_options && !settings.temperature) {
    written = write_multipart_text_field(form, "temperature", "0");
  }
  if (!written) return std::unexpected(std::move(written.error()));
  return finish_multipart_body(std::move(form));
}

// The parameters are taken by value because a coroutine keeps its own copies of those. References
// could dangle while the task is suspended in the HTTP call.
core::Task<core::Result<core::TranscriptionResult>> openai_transcribe(
    OpenAIConfig config, std::string model_id, core::TranscriptionCallOptions options) {
  // Refused before the options are read or the audio is decoded, since these models are not served
  // by the upload.
  if (is_realtime_transcription_model(model_id)) {
    co_return std::unexpected(
        core::CoreError::unsupported_functionality("non-streaming transcription with " + model_id));
  }
  std::vector<core::Warning> warnings;
  core::Result<TranscriptionProviderOptions> settings =
      read_transcription_provider_options(options.provider_options, warnings);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  std::string audio;
  if (const auto* binary = std::get_if<core::FileBytes::Binary>(&options.audio)) {
    audio.assign(binary->bytes.begin(), binary->bytes.end());
  } else {
    // std::get throws if the audio is neither of the two alternatives, so a new one in FileBytes
    // needs its own branch here.
    const auto& text = std::get<core::FileBytes::Base64>(options.audio).text;
    auto decoded = encoding::base64_decode_canonical(text);
    if (!decoded) {
      co_return std::unexpected(
          core::CoreError::invalid_argument("invalid base64: not standard base64 with padding"));
    }
    audio.assign(decoded->begin(), decoded->end());
  }
  core::Result<FinishedForm> form = upload_form(model_id, options.media_type, audio, *settings,
                                                options.provider_options.has_value());
  if (!form) co_return std::unexpected(std::move(form.error()));

  http::HttpRequest request;
  request.method = http::HttpMethod::Post;
  request.url = config.base_url + "/audio/transcriptions";
  for (auto& [name, value] : build_transcription_headers(config, options.headers))
    request.headers.emplace_back(name, value);
  // Body and content type must come from the same finished form, because the type names the
  // boundary that separates the parts in the body.
  request.body = http::RawBody{std::move(form->body), std::move(form->content_type)};
  request.abort_signal = options.abort_signal;
  core::Result<http::HttpResponse> response = co_await http::send_and_read_body(
      std::move(request), config.retry_settings, http::kErrorMessageTypePaths);
  if (!response) co_return std::unexpected(std::move(response.error()));

  // The text is parsed twice because the typed record keeps just the members it lists, while the
  // result also carries the whole reply. If both parses fail, the error of the typed one is
  // returned.
  json::Expected<json::Value> body = json::parse(response->body);
  json::Expected<OpenAITranscriptionResponse> reply =
      json::from_text<OpenAITranscriptionResponse>(response->body);
  if (!reply) co_return std::unexpected(core::core_error_from_json_error(reply.error()));
  if (!body) co_return std::unexpected(core::core_error_from_json_error(body.error()));
  core::TranscriptionResult result =
      to_result(std::move(*reply), std::move(*body), *response, model_id);
  result.warnings = std::move(warnings);
  co_return result;
}

}  // namespace

// Not a coroutine itself: it copies the configuration, model id and options into the upload task,
// so neither the model nor the caller's options has to outlive this call.
core::Task<core::Result<core::TranscriptionResult>> OpenAITranscriptionModel::do_generate(
    const core::TranscriptionCallOptions& options) const {
  return openai_transcribe(config_, model_id_, options);
}

std::shared_ptr<const OpenAITranscriptionModel> create_openai_transcription_model(
    OpenAIConfig config, std::string model_id) {
  return std::make_shared<const OpenAITranscriptionModel>(std::move(config), std::move(model_id));
}

}  // namespace qelvo::providers::openai
