/*
 * Turns image call options into the JSON body and URL of a Gemini API request, and a reply body
 * back into images, metadata and token counts. The model id picks one of two forms: a predict call
 * with instances and parameters for Imagen, or a content call with parts and a generation config
 * for Gemini. Options that would change the meaning of the call, such as a mask, are refused with
 * an error, while lesser ones are left out and reported in the request's warnings. The reply must
 * be read in the same form its request was built in, since the two share no layout.
 */
#include "providers/google/detail/image_request.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/encoding/base64.hpp"
#include "core/encoding/media_type.hpp"
#include "core/json/parse.hpp"
#include "core/recording/redact.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/google/config.hpp"
#include "providers/google/detail/media_members.hpp"

namespace qelvo::providers::google::detail {

namespace {

constexpr std::string_view kImagenFilesMessage =
    "Google Gemini API does not support image editing with Imagen models. Use Google Vertex AI "
    "(@orbkit/google-vertex) for image editing capabilities.";
constexpr std::string_view kImagenMaskMessage =
    "Google Gemini API does not support image editing with masks. Use Google Vertex AI "
    "(@orbkit/google-vertex) for image editing capabilities.";
constexpr std::string_view kGeminiMaskMessage =
    "Gemini image models do not support mask-based image editing.";
constexpr std::string_view kGeminiCountMessage =
    "Gemini image models do not support generating a set number of images per call. Use n=1 or "
    "omit the n parameter.";

using AnyKey = adapter::Key<adapter::KeyType::Any>;

// The keys of `from` that were given, as given, appended to `to` in the order of `keys`.
void copy_given(const adapter::Member& from, std::initializer_list<AnyKey> keys, json::Object& to) {
  for (AnyKey key : keys) {
    // A key that was not given yields a null pointer and is skipped, so the request holds no
    // placeholder for it.
    if (const json::Value* value = from.get(key)) to.push_back(std::string(key.name), *value);
  }
}

// The record `from` as given, less the keys its table does not declare; none when it is not given.
std::optional<json::Value> given_record(const adapter::Member& from,
                                        std::initializer_list<AnyKey> keys) {
  if (from.empty()) return std::nullopt;
  // If the record is there but holds none of the listed keys, the result is an empty object rather
  // than none, and the caller still sends the block.
  json::Object out;
  copy_given(from, keys, out);
  return json::Value(std::move(out));
}

// Shared by both request builders: a size does not fail the call, it is left out of the body and
// reported.
core::Warning size_warning() {
  return core::Warning::unsupported(
      "size", "This model does not support the `size` option. Use `aspectRatio` instead.");
}

// Refuses files and masks before doing any other work, then builds a body of one instance, which
// holds the prompt, and one parameters object. Size, seed and googleSearch have no place in that
// body, so each adds a warning instead.
core::Result<ImageRequest> imagen_request(const core::SettingsModel& model,
                                          const core::ImageCallOptions& options) {
  // An empty file list counts as no files and passes; only a list with at least one entry is
  // refused.
  if (options.files && !options.files->empty())
    return std::unexpected(
        core::CoreError::unsupported_functionality(std::string(kImagenFilesMessage)));
  if (options.mask)
    return std::unexpected(
        core::CoreError::unsupported_functionality(std::string(kImagenMaskMessage)));

  ImageRequest request;
  if (options.size) request.warnings.push_back(size_warning());
  if (options.seed) {
    request.warnings.push_back(core::Warning::unsupported(
        "seed", "This model does not support the `seed` option through this provider."));
  }
  // The member reader gets the request's own warning list, so whatever it reports travels with the
  // size and seed warnings.
  core::Result<adapter::Member> google =
      adapter::read_member(options.provider_options, "google", kImagenMemberKeys, request.warnings);
  if (!google) return std::unexpected(std::move(google.error()));

  json::Object parameters;
  // The whole count goes into a single request: n=3 is sent as sampleCount 3.
  parameters.push_back("sampleCount", json::Value(options.n));
  if (options.aspect_ratio)
    parameters.push_back("aspectRatio",
                         json::Value(core::display_aspect_ratio(*options.aspect_ratio)));
  copy_given(*google,
             {kImagenMemberKeys.key("personGeneration"), kImagenMemberKeys.key("sampleImageSize")},
             parameters);
  // Only the presence of googleSearch matters here; its content is not looked at and nothing of it
  // is sent.
  if (google->get(kImagenMemberKeys.object("googleSearch"))) {
    request.warnings.push_back(core::Warning::unsupported(
        "provider_options.google.googleSearch",
        "Google Search grounding is only supported on Gemini image models."));
  }

  json::Object instance;
  // The prompt key is written even without a prompt, then with a default json::Value. The Gemini
  // form differs: there a missing prompt adds no part at all.
  instance.push_back("prompt", options.prompt ? json::Value(*options.prompt) : json::Value());
  json::Array instances;
  instances.emplace_back(std::move(instance));
  json::Object body;
  body.push_back("instances", json::Value(std::move(instances)));
  body.push_back("parameters", json::Value(std::move(parameters)));
  request.body = json::Value(std::move(body));
  // With base_url "B" and model_id "imagen-x" this gives "B/models/imagen-x:predict".
  request.url = fmt::format("{}/models/{}:predict", model.base_url, model.model_id);
  return request;
}

// The service decodes an input image strictly: text that is no base64 is refused here, naming the
// file, before anything is sent (base64 that is, is held canonical since it was read).
core::Result<json::Value> inline_data_part(const core::ImageFile& file, std::size_t index) {
  // An image given by URL is not fetched; the call fails instead. The URL goes through redact_url
  // before it enters the message, as error texts tend to end up in logs.
  if (const auto* url = std::get_if<core::ImageFile::Url>(&file)) {
    return std::unexpected(core::CoreError::unsupported_functionality(
        "URL-based input images with media type \"image/*\" are not passed as inline bytes. URL: " +
        core::redact_url(url->url)));
  }
  // std::get throws if the variant holds another alternative, so a new kind of ImageFile needs its
  // own branch above this line. The same goes for the Binary case of the bytes below.
  const auto& inline_file = std::get<core::ImageFile::File>(file);
  std::string data;
  if (const auto* text = std::get_if<core::FileBytes::Base64>(&inline_file.data)) {
    // base64_fault returns a description only when the text is faulty. The index in the message
    // counts from zero, so the second file is named files[1].
    if (std::optional<std::string> fault = encoding::base64_fault(text->text))
      return std::unexpected(core::CoreError::invalid_argument(
          fmt::format("files[{}]: its data is not base64: {}", index, *fault)));
    // Text that is already base64 is copied as it stands, and raw bytes are encoded, so both
    // arrive in data in the same form.
    data = text->text;
  } else
    data = encoding::base64_encode(std::get<core::FileBytes::Binary>(inline_file.data).bytes);
  json::Object inline_data;
  inline_data.push_back("mimeType", json::Value(inline_file.media_type));
  inline_data.push_back("data", json::Value(std::move(data)));
  json::Object part;
  part.push_back("inlineData", json::Value(std::move(inline_data)));
  return json::Value(std::move(part));
}

// The image configuration of a Gemini image call: its record's keys, and an aspect ratio from the
// call's own aspect_ratio, else the record's, else the member's top-level aspectRatio; one that is
// given and loses is warned about.
std::optional<json::Value> gemini_image_config(const core::ImageCallOptions& options,
                                               const adapter::Member& google,
                                               std::vector<core::Warning>& warnings) {
  constexpr const auto& kKeys = kGeminiImageConfigKeys;
  const adapter::Member record = google.get(kGeminiImageMemberKeys.record("imageConfig"));
  struct Candidate {
    std::string_view path;
    std::optional<std::string> ratio;
  };
  // Copies a viewed text into a string of its own, so that ratios read from the options have the
  // same type as the one display_aspect_ratio makes for the call.
  auto owned = [](std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  // The order of this array is the order of precedence. The first entry must stay the call's own
  // ratio, because the warning text below is chosen by comparing with candidates[0].
  const Candidate candidates[] = {
      {"aspect_ratio", options.aspect_ratio
                           ? std::optional(core::display_aspect_ratio(*options.aspect_ratio))
                           : std::nullopt},
      {"provider_options.google.imageConfig.aspectRatio",
       owned(record.get(kKeys.string("aspectRatio")))},
      {"provider_options.google.aspectRatio",
       owned(google.get(kGeminiImageMemberKeys.string("aspectRatio")))},
  };
  // Points into the local array, so it stays valid to the end of the function; null means that no
  // ratio was given.
  const Candidate* chosen = nullptr;
  // The first ratio found wins and each later one adds a warning, even if its value is the same.
  // With ratios in all three places, the call's is sent and two warnings are added. With none on
  // the call, the one in imageConfig is sent and a single warning names its path.
  for (const Candidate& candidate : candidates) {
    if (!candidate.ratio) continue;
    if (chosen == nullptr) {
      chosen = &candidate;
      continue;
    }
    warnings.push_back(core::Warning::unsupported(
        std::string(candidate.path),
        chosen == &candidates[0] ? std::string("The call's aspect_ratio is sent in its place.")
                                 : fmt::format("`{}` is sent in its place.", chosen->path)));
  }
  json::Object out;
  if (chosen != nullptr) out.push_back("aspectRatio", json::Value(*chosen->ratio));
  // aspectRatio is missing from this list on purpose: the winner has been written above, and
  // copying the record's own would bring back a ratio that may have lost.
  copy_given(record, {kKeys.key("imageSize"), kKeys.key("background"), kKeys.key("task")}, out);
  // With nothing to send the result is none, and the caller then leaves imageConfig out instead of
  // sending an empty object.
  if (out.empty()) return std::nullopt;
  return json::Value(std::move(out));
}

// The googleSearch tool of a Gemini image call, rebuilt from its declared keys; none when it is
// not given.
std::optional<json::Value> google_search_tool(const adapter::Member& search) {
  if (search.empty()) return std::nullopt;
  json::Object out;
  const adapter::Member types = search.get(kGoogleSearchKeys.record("searchTypes"));
  if (!types.empty()) {
    json::Object kinds;
    for (auto key :
         {kSearchTypesKeys.record("webSearch"), kSearchTypesKeys.record("imageSearch")}) {
      // Only the presence of a search kind is carried over: whatever its record held is replaced
      // by an empty object.
      if (!types.get(key).empty())
        kinds.push_back(std::string(key.name), json::Value(json::Object()));
    }
    out.push_back("searchTypes", json::Value(std::move(kinds)));
  }
  // The time range is filtered down to its two declared keys and copied without any check of the
  // times.
  if (std::optional<json::Value> interval =
          given_record(search.get(kGoogleSearchKeys.record("timeRangeFilter")),
                       {kIntervalKeys.key("startTime"), kIntervalKeys.key("endTime")}))
    out.push_back("timeRangeFilter", std::move(*interval));
  return json::Value(std::move(out));
}

// Refuses masks and counts above one first, then builds a single user message, the generation
// config and, if asked for, the search tool. Warnings gather in the request along the way, and an
// error returned midway drops them together with the half-built request.
core::Result<ImageRequest> gemini_request(const core::SettingsModel& model,
                                          const core::ImageCallOptions& options) {
  if (options.mask)
    return std::unexpected(
        core::CoreError::unsupported_functionality(std::string(kGeminiMaskMessage)));
  if (options.n > 1)
    return std::unexpected(
        core::CoreError::unsupported_functionality(std::string(kGeminiCountMessage)));

  ImageRequest request;
  if (options.size) request.warnings.push_back(size_warning());
  constexpr const auto& kKeys = kGeminiImageMemberKeys;
  // Must come before the config is built: the option lookups below all read from this member.
  core::Result<adapter::Member> google =
      adapter::read_member(options.provider_options, "google", kKeys, request.warnings);
  if (!google) return std::unexpected(std::move(google.error()));
  if (google->get(kKeys.string("personGeneration")))
    request.warnings.push_back(core::Warning::unsupported(
        "provider_options.google.personGeneration",
        "The Gemini API's image configuration has no personGeneration: it is not sent to Gemini "
        "image models."));

  json::Array parts;
  // The prompt, if there is one, becomes the first part, and the files follow in the order the
  // call lists them.
  if (options.prompt) {
    json::Object text;
    text.push_back("text", json::Value(*options.prompt));
    parts.emplace_back(std::move(text));
  }
  if (options.files) {
    for (std::size_t i = 0; i < options.files->size(); ++i) {
      // The first file that cannot be sent ends the whole call, so a request does not go out with
      // some of its images left out.
      core::Result<json::Value> part = inline_data_part((*options.files)[i], i);
      if (!part) return std::unexpected(std::move(part.error()));
      parts.push_back(std::move(*part));
    }
  }
  json::Object content;
  content.push_back("role", json::Value("user"));
  content.push_back("parts", json::Value(std::move(parts)));
  json::Array contents;
  contents.emplace_back(std::move(content));

  json::Object config;
  // Modalities given by the caller are sent as they are, also when they do not name IMAGE. Without
  // them the model is asked for images alone.
  if (const json::Value* modalities = google->get(kKeys.key("responseModalities"))) {
    config.push_back("responseModalities", *modalities);
  } else {
    json::Array image_only;
    image_only.emplace_back("IMAGE");
    config.push_back("responseModalities", json::Value(std::move(image_only)));
  }
  if (std::optional<json::Value> image_config =
          gemini_image_config(options, *google, request.warnings))
    config.push_back("imageConfig", std::move(*image_config));
  // The call's own seed wins over the provider option of the same name.
  if (options.seed) {
    // With a call seed of 7 and a provider seed of 9, 7 is sent and a warning tells that the 9 was
    // not used.
    config.push_back("seed", json::Value(*options.seed));
    if (google->get(kKeys.integer("seed")))
      request.warnings.push_back(core::Warning::unsupported(
          "provider_options.google.seed", "The call's seed is sent in its place."));
  } else {
    // Reached only when the call has no seed, so the config does not get two seed members.
    copy_given(*google, {kKeys.key("seed")}, config);
  }
  // These values are passed on as given, with no range check here. A new plain option needs its
  // key in this list, or it is not sent.
  copy_given(*google,
             {kKeys.key("temperature"), kKeys.key("topP"), kKeys.key("topK"),
              kKeys.key("candidateCount"), kKeys.key("maxOutputTokens"), kKeys.key("stopSequences"),
              kKeys.key("presencePenalty"), kKeys.key("frequencyPenalty"),
              kKeys.key("responseLogprobs"), kKeys.key("logprobs"), kKeys.key("mediaResolution")},
             config);
  constexpr const auto& kThinking = kGeminiThinkingConfigKeys;
  // Rebuilt key by key rather than copied whole, so keys the table does not declare do not reach
  // the request.
  if (std::optional<json::Value> thinking =
          given_record(google->get(kKeys.record("thinkingConfig")),
                       {kThinking.key("includeThoughts"), kThinking.key("thinkingBudget"),
                        kThinking.key("thinkingLevel")}))
    config.push_back("thinkingConfig", std::move(*thinking));

  json::Object body;
  body.push_back("contents", json::Value(std::move(contents)));
  body.push_back("generationConfig", json::Value(std::move(config)));
  // The search tool sits beside generationConfig in the body, not inside it, and the tools key is
  // left out when no search was given.
  if (std::optional<json::Value> search =
          google_search_tool(google->get(kKeys.record("googleSearch")))) {
    json::Object tool;
    tool.push_back("googleSearch", std::move(*search));
    json::Array tools;
    tools.emplace_back(std::move(tool));
    body.push_back("tools", json::Value(std::move(tools)));
  }
  request.body = json::Value(std::move(body));
  request.url = google_method_url(model.base_url, model.model_id, false);
  return request;
}

// A JSON integer without sign or fraction, its low 32 bits kept.
std::optional<std::uint32_t> count_member(const json::Value& usage, std::string_view key) {
  const json::Value* member = usage.find(key);
  if (member == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> count = member->get_u64();
  if (!count) return std::nullopt;
  // The cast wraps rather than saturates: 4294967301 becomes 5.
  return static_cast<std::uint32_t>(*count);
}

// Builds the per-image metadata list, which carries a length but no details: a count of 2 gives
// [{}, {}].
json::Value empty_objects(std::size_t count) {
  json::Array list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    list.emplace_back(json::Object());
  return json::Value(std::move(list));
}

// A reply without a predictions array gives no images and is not an error here. Usage is not
// filled in for this form.
ImageReply imagen_reply(const json::Value& reply) {
  ImageReply out;
  std::size_t predictions = 0;
  if (const json::Value* list = reply.find("predictions"); list != nullptr && list->is_array()) {
    // Counts every prediction, also those without image text. With three predictions of which one
    // has no string data, images holds two entries and the metadata list three, so the two cannot
    // be matched by position.
    predictions = list->as_array().size();
    for (const json::Value& prediction : list->as_array()) {
      const json::Value* data = prediction.find("bytesBase64Encoded");
      if (data != nullptr && data->is_string()) out.images.push_back(data->as_string());
    }
  }
  json::Object metadata;
  metadata.push_back("images", empty_objects(predictions));
  out.google_metadata = json::Value(std::move(metadata));
  return out;
}

// Gathers the images of all candidates into one list, in reply order. Parts that carry no inline
// image, such as text, are passed over without an error.
ImageReply gemini_reply(const json::Value& reply) {
  ImageReply out;
  std::optional<json::Value> grounding;
  if (const json::Value* candidates = reply.find("candidates");
      candidates != nullptr && candidates->is_array()) {
    for (const json::Value& candidate : candidates->as_array()) {
      // Read before the content check, so a candidate without parts still counts. If several
      // candidates carry grounding metadata, the last one stays.
      if (const json::Value* found = candidate.find("groundingMetadata")) grounding = *found;
      const json::Value* content = candidate.find("content");
      const json::Value* parts = content ? content->find("parts") : nullptr;
      if (parts == nullptr || !parts->is_array()) continue;
      for (const json::Value& part : parts->as_array()) {
        const json::Value* inline_data = part.find("inlineData");
        if (inline_data == nullptr) continue;
        const json::Value* mime = inline_data->find("mimeType");
        const json::Value* data = inline_data->find("data");
        // Taking six characters from position zero is fine for shorter text too: it just gives
        // less and fails the comparison. "IMAGE/PNG" is accepted, while "image" without the slash
        // is not.
        if (mime == nullptr || !mime->is_string() ||
            !encoding::equals_ignoring_case(std::string_view(mime->as_string()).substr(0, 6),
                                            "image/"))
          continue;
        if (data == nullptr || !data->is_string()) continue;
        out.images.push_back(data->as_string());
      }
    }
  }
  json::Object metadata;
  // Counted from the images that were kept, so here the metadata list and the image list have
  // equal length.
  metadata.push_back("images", empty_objects(out.images.size()));
  if (grounding) metadata.push_back("groundingMetadata", std::move(*grounding));
  out.google_metadata = json::Value(std::move(metadata));

  if (const json::Value* usage = reply.find("usageMetadata")) {
    core::ImageUsage counts;
    counts.input_tokens = count_member(*usage, "promptTokenCount");
    counts.output_tokens = count_member(*usage, "candidatesTokenCount");
    counts.total_tokens = count_member(*usage, "totalTokenCount");
    // A total from the reply is used even when it differs from the sum. Only without one are the
    // two counts added, a missing count being 0: 12 and 30 give 42, 12 alone gives 12.
    if (!counts.total_tokens) {
      counts.total_tokens = static_cast<std::uint32_t>(counts.input_tokens.value_or(0) +
                                                       counts.output_tokens.value_or(0));
    }
    out.usage = counts;
  }
  return out;
}

}  // namespace

// The one test that tells the two forms apart, for building, reading and the default image
// maximum. It is case-sensitive and looks only at the start, so "models/gemini-x" is treated as an
// Imagen id.
bool is_gemini_image_model(std::string_view model_id) noexcept {
  return model_id.starts_with("gemini-");
}

core::Result<ImageRequest> build_image_request(const core::SettingsModel& model,
                                               const core::ImageCallOptions& options) {
  if (is_gemini_image_model(model.model_id)) return gemini_request(model, options);
  return imagen_request(model, options);
}

// Fails only when the body is not valid JSON. A well-formed reply without images comes back as a
// value with an empty list, so a caller that needs an image must check for one. The flag must
// match the form that build_image_request chose.
core::Result<ImageReply> read_image_reply(bool gemini, std::string_view body) {
  json::Expected<json::Value> reply = json::parse(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));
  return gemini ? gemini_reply(*reply) : imagen_reply(*reply);
}

}  // namespace qelvo::providers::google::detail
