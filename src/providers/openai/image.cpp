/*
 * Generates or edits images over HTTP and turns the reply into image data, usage and per-image
 * metadata. The presence of input files picks the path: with files a multipart form goes to the
 * edits endpoint, without them a JSON body goes to the generations endpoint. One warnings vector
 * travels through the call: openai_image_warnings starts it, the chosen builder appends to it, and
 * generate attaches it once the reply has been read. Both paths share headers, retry settings, the
 * sending step and the reply mapping, and an error at any of the steps ends the call.
 */
#include "providers/openai/image.hpp"

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/openai/detail/media_members.hpp"
#include "providers/openai/model.hpp"

namespace qelvo::providers::openai {
namespace {

// The models that return base64 only when asked to.
bool wants_response_format(std::string_view model_id) {
  // True for "dall-e-3", false for "gpt-image-1"; on false the generation body leaves
  // response_format out.
  return !model_id.starts_with("gpt-image-") && !model_id.starts_with("chatgpt-image-");
}

// A null object, a missing key and a value of another type all give null, so callers need a single
// check. The pointer refers into `object` and is valid no longer than it is.
const json::Value* string_member(const json::Value* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  const json::Value* value = object->find(key);
  return value != nullptr && value->is_string() ? value : nullptr;
}

core::Result<std::string> image_file_bytes(const core::ImageFile& file) {
  // The form carries the bytes themselves and nothing here downloads, so a URL is refused.
  if (std::holds_alternative<core::ImageFile::Url>(file)) {
    return std::unexpected(core::CoreError::invalid_argument(
        "OpenAI image edit does not support URL files in this implementation"));
  }
  return payload_bytes(std::get<core::ImageFile::File>(file).data);
}

// Requires the File alternative: std::get throws on a Url. The edit form meets this by first
// passing every file and the mask through image_file_bytes, which returns an error for a URL.
const std::string& image_media_type(const core::ImageFile& file) {
  return std::get<core::ImageFile::File>(file).media_type;
}

// One element's share of a token total: an even split, the remainder to the last element.
std::optional<std::uint64_t> token_share(const json::Value* details, std::string_view key,
                                         std::size_t index, std::size_t count) {
  if (details == nullptr) return std::nullopt;
  const json::Value* total_value = details->find(key);
  if (total_value == nullptr) return std::nullopt;
  std::optional<std::uint64_t> total = total_value->get_u64();
  if (!total) return std::nullopt;
  // Integer division leaves a remainder for the last element, so the shares add up to the total:
  // 10 tokens over 3 images give 3, 3 and 10 - 2 * 3 = 4. The count must not be zero; it is the
  // size of the array being looped over, hence at least 1.
  const std::uint64_t each = *total / count;
  return index + 1 == count ? *total - (count - 1) * each : each;
}

// Joins the element's own revised prompt with values the reply states once for the whole call and
// which are repeated for each image. Token totals are split instead of repeated, so summing over
// the images does not count them twice.
json::Value image_metadata(const json::Value& element, std::size_t index, std::size_t count,
                           const json::Value& reply) {
  json::Object out;
  if (const json::Value* revised = string_member(&element, "revised_prompt"))
    out.set("revisedPrompt", *revised);
  if (const json::Value* created = reply.find("created")) {
    if (std::optional<std::uint64_t> seconds = created->get_u64())
      out.set("created", json::Value(*seconds));
  }
  // Pairs of reply key and metadata key. A value that is missing or not a string leaves its key
  // out.
  for (auto [from, to] :
       {std::pair{"size", "size"}, std::pair{"quality", "quality"},
        std::pair{"background", "background"}, std::pair{"output_format", "outputFormat"}}) {
    if (const json::Value* value = string_member(&reply, from)) out.set(to, *value);
  }
  const json::Value* usage = reply.find("usage");
  // Without usage the details are null, which token_share answers with no value, so both token
  // keys are left out.
  const json::Value* details = usage != nullptr ? usage->find("input_tokens_details") : nullptr;
  if (auto share = token_share(details, "image_tokens", index, count))
    out.set("imageTokens", json::Value(*share));
  if (auto share = token_share(details, "text_tokens", index, count))
    out.set("textTokens", json::Value(*share));
  return json::Value(std::move(out));
}

}  // namespace

std::uint32_t openai_max_images_per_call(std::string_view model_id) {
  // "gpt-image-1" matches by prefix and gives 10; "dall-e-3" matches nothing and gives 1.
  if (model_id == "dall-e-2" || model_id.starts_with("gpt-image-") ||
      model_id == "chatgpt-image-latest") {
    return 10;
  }
  return 1;
}

std::optional<std::uint32_t> OpenAIImageModel::max_images_per_call() const noexcept {
  return openai_max_images_per_call(record_.model_id);
}

std::vector<core::Warning> openai_image_warnings(const core::ImageCallOptions& options) {
  std::vector<core::Warning> warnings;
  // A warning does not stop the call: the setting is left out of the request and reported with the
  // result.
  if (options.aspect_ratio) {
    warnings.push_back(core::Warning::unsupported(
        "aspectRatio", "This model does not support aspect ratio. Use `size` instead."));
  }
  if (options.seed) warnings.push_back(core::Warning::unsupported("seed"));
  // Without input images the call is a generation, which has no mask.
  if (options.mask && !options.files) {
    warnings.push_back(core::Warning::unsupported(
        "mask",
        "OpenAI image generation takes no mask; it applies to an edit of the given files."));
  }
  return warnings;
}

// Absent options leave their keys out of the body, while the model and n are always written.
core::Result<json::Value> openai_image_generation_body(std::string_view model_id,
                                                       const core::ImageCallOptions& options,
                                                       std::vector<core::Warning>& warnings) {
  json::Object body;
  body.set("model", json::Value(model_id));
  if (options.prompt) body.set("prompt", json::Value(*options.prompt));
  body.set("n", json::Value(options.n));
  if (options.size) body.set("size", json::Value(core::display_size(*options.size)));
  core::Result<adapter::Member> openai = adapter::read_member(
      options.provider_options, kOpenAIProviderName, kImageGenerationMemberKeys, warnings);
  if (!openai) return std::unexpected(std::move(openai.error()));
  constexpr const auto& keys = kImageGenerationMemberKeys;
  // Pairs of option key and request key; outputFormat is the one whose spelling changes.
  for (auto [from, to] :
       {std::pair{keys.string("quality"), "quality"}, std::pair{keys.string("style"), "style"},
        std::pair{keys.string("background"), "background"},
        std::pair{keys.string("moderation"), "moderation"},
        std::pair{keys.string("outputFormat"), "output_format"}}) {
    if (auto value = openai->get(from)) body.set(to, json::Value(*value));
  }
  if (auto compression = openai->get(keys.count("outputCompression")))
    body.set("output_compression", json::Value(*compression));
  if (auto user = openai->get(keys.string("user"))) body.set("user", json::Value(*user));
  // The key is in the table, so its type is still checked, but its value is dropped with a warning
  // instead of reaching the body.
  if (openai->get(keys.string("inputFidelity"))) {
    warnings.push_back(core::Warning::unsupported(
        "provider_options.openai.inputFidelity",
        "OpenAI image generation has no input fidelity; it applies to edits only."));
  }
  // map_openai_image_reply takes images from "b64_json" alone, so a reply holding URLs would yield
  // no images.
  if (wants_response_format(model_id)) body.set("response_format", json::Value("b64_json"));
  return json::Value(std::move(body));
}

// options.files must be set, since it is dereferenced without a check; generate calls this in that
// case alone.
core::Result<encoding::FormData> openai_image_edit_form(std::string_view model_id,
                                                        const core::ImageCallOptions& options,
                                                        std::vector<core::Warning>& warnings) {
  // The options and every file's bytes first: a bad value or file fails the call before
  // anything is built or sent.
  core::Result<adapter::Member> openai = adapter::read_member(
      options.provider_options, kOpenAIProviderName, kImageEditMemberKeys, warnings);
  if (!openai) return std::unexpected(std::move(openai.error()));
  constexpr const auto& keys = kImageEditMemberKeys;
  // Holds the option fields until the files have been read; they then follow model, prompt, n and
  // size in the form. The names are string literals and need no copy, the values are owned and
  // moved out later.
  std::vector<std::pair<const char*, std::string>> fields;
  for (auto [from, to] : {std::pair{keys.string("quality"), "quality"},
                          std::pair{keys.string("background"), "background"},
                          std::pair{keys.string("moderation"), "moderation"},
                          std::pair{keys.string("outputFormat"), "output_format"}}) {
    if (auto value = openai->get(from)) fields.emplace_back(to, std::string(*value));
  }
  // Form fields are text, so the number is written in decimal: 80 becomes "80".
  if (auto compression = openai->get(keys.count("outputCompression")))
    fields.emplace_back("output_compression", std::to_string(*compression));
  for (auto [from, to] : {std::pair{keys.string("inputFidelity"), "input_fidelity"},
                          std::pair{keys.string("user"), "user"}}) {
    if (auto value = openai->get(from)) fields.emplace_back(to, std::string(*value));
  }
  if (openai->get(keys.string("style"))) {
    warnings.push_back(core::Warning::unsupported(
        "provider_options.openai.style",
        "OpenAI image edits have no style; it applies to generation only."));
  }

  const std::vector<core::ImageFile>& files = *options.files;
  std::vector<std::string> images;
  images.reserve(files.size());
  // Each pass adds one entry or returns, so images[i] holds the bytes of files[i] when the parts
  // are added below.
  for (const core::ImageFile& file : files) {
    core::Result<std::string> bytes = image_file_bytes(file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    images.push_back(std::move(*bytes));
  }
  std::optional<std::string> mask;
  if (options.mask) {
    core::Result<std::string> bytes = image_file_bytes(*options.mask);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    mask = std::move(*bytes);
  }

  encoding::FormData form;
  form.add_text("model", std::string(model_id));
  if (options.prompt) form.add_text("prompt", *options.prompt);
  form.add_text("n", std::to_string(options.n));
  if (options.size) form.add_text("size", core::display_size(*options.size));
  for (auto& [name, value] : fields)
    form.add_text(name, std::move(value));
  // A single file is sent as "image"; two or more repeat the name "image[]", the usual form
  // notation for a list.
  const char* image_name = files.size() == 1 ? "image" : "image[]";
  for (std::size_t i = 0; i < files.size(); ++i)
    form.add_file(image_name, "image", image_media_type(files[i]), std::move(images[i]));
  // `mask` is filled only when options.mask is set, which makes the dereference valid.
  if (mask) form.add_file("mask", "mask", image_media_type(*options.mask), std::move(*mask));
  return form;
}

core::Result<core::ImageResult> map_openai_image_reply(std::string_view body) {
  json::Expected<json::Value> parsed = json::parse(body);
  if (!parsed) return std::unexpected(core::CoreError::json_parse(parsed.error().to_string()));
  const json::Value& reply = *parsed;
  core::ImageResult result;
  core::GeneratedImages::Base64 images;
  json::Array metadata;
  // A reply without a "data" array is not an error: it gives an empty image list and empty
  // metadata.
  if (const json::Value* data = reply.find("data"); data != nullptr && data->is_array()) {
    const json::Array& elements = data->as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // An element without a "b64_json" string adds metadata but no image, so the two lists can
      // differ in length.
      if (const json::Value* b64 = string_member(&elements[i], "b64_json"))
        images.images.push_back(b64->as_string());
      metadata.push_back(image_metadata(elements[i], i, elements.size(), reply));
    }
  }
  result.images = std::move(images);
  // Without "usage" the result's usage keeps its default. Inside it each count is read separately,
  // so one missing count does not lose the others.
  if (const json::Value* usage = reply.find("usage")) {
    result.usage = core::ImageUsage{low_u32(usage->find("input_tokens")),
                                    low_u32(usage->find("output_tokens")),
                                    low_u32(usage->find("total_tokens"))};
  }
  json::Object openai;
  openai.set("images", json::Value(std::move(metadata)));
  result.provider_metadata = core::ProviderMetadataMap{{"openai", json::Value(std::move(openai))}};
  return result;
}

core::Task<core::Result<core::ImageResult>> OpenAIImageModel::generate(
    const core::ImageCallOptions& options) const {
  std::vector<core::Warning> warnings = openai_image_warnings(options);
  // Taken before the request is built and sent, so it marks the start of the call and not the
  // arrival of the reply.
  std::string timestamp = core::result_timestamp_now();
  adapter::ProviderRequest request;
  for (auto& [name, value] : build_openai_headers(record_.config, options.headers))
    request.headers.emplace_back(name, value);
  if (options.files) {
    core::Result<encoding::FormData> form =
        openai_image_edit_form(record_.model_id, options, warnings);
    if (!form) co_return std::unexpected(std::move(form.error()));
    // The content type comes from the encoder together with the bytes, because a multipart type
    // has to name the boundary that separates the parts.
    encoding::FormData::Encoded encoded = form->encode();
    request.url = record_.config.base_url + "/images/edits";
    request.body = http::RawBody{std::move(encoded.bytes), std::move(encoded.content_type)};
  } else {
    core::Result<json::Value> body =
        openai_image_generation_body(record_.model_id, options, warnings);
    if (!body) co_return std::unexpected(std::move(body.error()));
    request.url = record_.config.base_url + "/images/generations";
    request.body = http::JsonBody{std::move(*body)};
  }
  request.retry = record_.config.retry_settings;
  core::Result<http::HttpResponse> response =
      co_await adapter::post_media(std::move(request), options.abort_signal);
  if (!response) co_return std::unexpected(std::move(response.error()));
  core::Result<core::ImageResult> result = map_openai_image_reply(response->body);
  // An error leaves here without the collected warnings; they are attached to successful results
  // only.
  if (!result) co_return result;
  result->warnings = std::move(warnings);
  // The model id reported is the one requested, not one read from the reply.
  result->response = core::MediaResponseMetadata{std::move(timestamp), record_.model_id,
                                                 adapter::to_header_map(response->headers)};
  co_return result;
}

core::ImageModel create_openai_image_model(OpenAIConfig config, std::string model_id) {
  return std::make_shared<OpenAIImageModel>(
      new_openai_model(std::move(model_id), std::move(config)));
}

}  // namespace qelvo::providers::openai
