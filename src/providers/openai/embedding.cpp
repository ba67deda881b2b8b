/*
 * Builds the JSON body of an embeddings call, posts it, and turns the reply into one float vector
 * per input. The request side collects warnings next to the body, and embed holds them back until
 * the reply has been mapped, so they reach the caller only with a successful result. The reply
 * side parses the body together with an EmbeddingRows, decodes each element's vector, and leaves
 * counting and ordering to vectors_by_index. Errors pass through as values at every step, and a
 * refused option ends the call before a request exists.
 */
#include "providers/openai/embedding.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "core/encoding/base64.hpp"
#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/embedding_row.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/openai/detail/media_members.hpp"
#include "providers/openai/model.hpp"

namespace qelvo::providers::openai {
namespace {

// One element's vector: the row of an array, or the floats of a base64 text; nullopt when the
// element carries no embedding at all.
core::Result<std::optional<adapter::EmbeddingRow>> decode_vector(const json::Value* embedding,
                                                                 std::size_t index,
                                                                 adapter::EmbeddingRows& rows) {
  using Vector = std::optional<adapter::EmbeddingRow>;
  // A missing embedding, or one that is neither array nor string, gives an empty optional instead
  // of an error. The caller skips such an element, and the shortfall shows when the vectors are
  // matched to the inputs.
  if (embedding == nullptr) return Vector();
  // `rows` must be the object that was handed to json::parse for this same reply, since the row is
  // taken from it by its array value.
  if (embedding->is_array()) return Vector(rows.take(*embedding));
  if (!embedding->is_string()) return Vector();
  std::optional<std::vector<std::uint8_t>> bytes =
      encoding::base64_decode_canonical(embedding->as_string());
  if (!bytes) {
    return std::unexpected(core::CoreError::invalid_response_data(
        fmt::format("embedding {} is not valid base64", index)));
  }
  // Each float takes four bytes: 10 bytes leave a remainder of 2 and are refused, while 8 bytes
  // give two floats.
  if (bytes->size() % 4 != 0) {
    return std::unexpected(core::CoreError::invalid_response_data(fmt::format(
        "embedding {} holds {} bytes, not a whole number of floats", index, bytes->size())));
  }
  std::vector<float> vector(bytes->size() / 4);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    std::uint32_t bits = 0;
    // The bits are assembled lowest byte first, whatever the host's byte order: 00 00 80 3F
    // becomes 0x3F800000, which is 1.0. The cast comes before the shift so that a high byte of
    // 0x80 or more is not shifted into the sign bit of an int.
    for (std::size_t b = 0; b < 4; ++b)
      bits |= static_cast<std::uint32_t>((*bytes)[i * 4 + b]) << (8 * b);
    vector[i] = std::bit_cast<float>(bits);
  }
  return Vector(adapter::EmbeddingRow{std::move(vector)});
}

}  // namespace

core::Result<MediaBody> openai_embedding_body(std::string_view model_id,
                                              const core::EmbeddingCallOptions& options) {
  MediaBody out;
  json::Object body;
  body.set("model", json::Value(model_id));
  json::Array input;
  input.reserve(options.values.size());
  for (const std::string& value : options.values)
    input.emplace_back(value);
  body.set("input", json::Value(std::move(input)));
  body.set("encoding_format", json::Value("float"));
  // Warnings go straight into `out`, so they leave with the body; when the member is refused, both
  // are dropped and only the error is returned.
  core::Result<adapter::Member> openai = adapter::read_member(
      options.provider_options, kOpenAIProviderName, kEmbeddingMemberKeys, out.warnings);
  if (!openai) return std::unexpected(std::move(openai.error()));
  if (auto dimensions = openai->get(kEmbeddingMemberKeys.count("dimensions")))
    body.set("dimensions", json::Value(*dimensions));
  if (auto user = openai->get(kEmbeddingMemberKeys.string("user")))
    body.set("user", json::Value(*user));
  out.body = json::Value(std::move(body));
  return out;
}

core::Result<core::EmbeddingResult> map_openai_embedding_reply(
    std::string_view body, core::HeaderMap headers, const adapter::EmbeddingInputs& inputs) {
  adapter::EmbeddingRows rows;
  json::Expected<json::Value> parsed = json::parse(body, rows);
  if (!parsed) return std::unexpected(core::CoreError::json_parse(parsed.error().to_string()));
  std::vector<adapter::IndexedVector> vectors;
  // A reply without a "data" array is not refused here: it leaves `vectors` empty, and
  // vectors_by_index then compares that with the number of inputs.
  if (const json::Value* data = parsed->find("data"); data != nullptr && data->is_array()) {
    const json::Array& elements = data->as_array();
    vectors.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      core::Result<std::optional<adapter::EmbeddingRow>> vector =
          decode_vector(elements[i].find("embedding"), i, rows);
      if (!vector) return std::unexpected(std::move(vector.error()));
      // The "index" lookup points into `parsed`, so the tree must stay in place until
      // vectors_by_index has run.
      if (*vector) vectors.push_back({elements[i].find("index"), std::move(**vector)});
    }
  }
  core::Result<std::vector<std::vector<float>>> ordered =
      adapter::vectors_by_index(inputs, std::move(vectors));
  if (!ordered) return std::unexpected(std::move(ordered.error()));
  core::EmbeddingResult result;
  result.embeddings = std::move(*ordered);
  if (const json::Value* usage = parsed->find("usage")) {
    // Usage stays unset when the count is absent or not a non-negative integer; the embeddings are
    // still returned.
    if (std::optional<std::uint32_t> tokens = low_u32(usage->find("prompt_tokens")))
      result.usage = core::EmbeddingUsage{*tokens};
  }
  // The parsed tree is moved out last, because the index and usage pointers above refer into it.
  result.response = core::HttpResponseMetadata{std::move(headers), std::move(*parsed)};
  return result;
}

// `options` is held by reference and read again after the await, so the caller must keep it and
// this model alive until the task finishes.
core::Task<core::Result<core::EmbeddingResult>> OpenAIEmbeddingModel::embed(
    const core::EmbeddingCallOptions& options) const {
  core::Result<MediaBody> built = openai_embedding_body(record_.model_id, options);
  if (!built) co_return std::unexpected(std::move(built.error()));
  adapter::ProviderRequest request;
  request.url = record_.config.base_url + "/embeddings";
  request.headers =
      adapter::json_header_list(build_openai_headers(record_.config, options.headers));
  // Only the body is moved out of `built`; its warnings stay behind for the result.
  request.body = http::JsonBody{std::move(built->body)};
  request.retry = record_.config.retry_settings;
  core::Result<http::HttpResponse> response =
      co_await adapter::post_media(std::move(request), options.abort_signal);
  if (!response) co_return std::unexpected(std::move(response.error()));
  core::Result<core::EmbeddingResult> result =
      map_openai_embedding_reply(response->body, adapter::to_header_map(response->headers),
                                 {provider(), options.values.size()});
  if (result) result->warnings = std::move(built->warnings);
  co_return result;
}

core::EmbeddingModel create_openai_embedding_model(OpenAIConfig config, std::string model_id) {
  return std::make_shared<OpenAIEmbeddingModel>(
      new_openai_model(std::move(model_id), std::move(config)));
}

}  // namespace qelvo::providers::openai
