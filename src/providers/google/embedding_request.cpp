/*
 * Maps an embedding call to its JSON request and the reply back to vectors. The provider options
 * are read first, so a bad value stops the call before a body exists; the settings read then go
 * unchanged into the request of every text. The number of texts picks the endpoint and sets
 * `single`, which the caller must hand back when the reply is read, because the two endpoints put
 * their vectors under different keys.
 */
#include "providers/google/detail/embedding_request.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "core/json/error.hpp"
#include "provider_utils/adapter/embedding_row.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/google/detail/media_members.hpp"

namespace qelvo::providers::google::detail {

namespace {

// A setting left empty is omitted from the request, not sent as null.
struct EmbeddingSettings {
  std::optional<std::uint32_t> output_dimensionality;
  std::optional<std::string> task_type;
  // The title of a document: the API reads it with the task type RETRIEVAL_DOCUMENT.
  std::optional<std::string> title;
};

// Adds to `warnings` even when it then fails; the caller drops them with the request in that case.
core::Result<EmbeddingSettings> read_settings(const core::EmbeddingCallOptions& options,
                                              std::vector<core::Warning>& warnings) {
  EmbeddingSettings out;
  core::Result<adapter::Member> google =
      adapter::read_member(options.provider_options, "google", kEmbeddingMemberKeys, warnings);
  if (!google) return std::unexpected(std::move(google.error()));
  constexpr auto kDimensions = kEmbeddingMemberKeys.count("outputDimensionality");
  if (std::optional<std::uint64_t> dimensions = google->get(kDimensions)) {
    // The key table admits any 64-bit count, but the field has 32 bits: without this check
    // 4294967296 would be cast to 0 and sent as such.
    if (*dimensions > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(core::CoreError::invalid_argument(
          json::wrong_type_text("provider_options.google.outputDimensionality",
                                *google->get(kEmbeddingMemberKeys.key("outputDimensionality")),
                                "a count of dimensions")));
    out.output_dimensionality = static_cast<std::uint32_t>(*dimensions);
  }
  if (auto task_type = google->get(kEmbeddingMemberKeys.string("taskType")))
    out.task_type = std::string(*task_type);
  if (auto title = google->get(kEmbeddingMemberKeys.string("title")))
    out.title = std::string(*title);
  return out;
}

// The body of a single request and the element of a batch alike; `with_role` is the one
// difference, set for batch elements only.
json::Value content_request(const std::string& model_path, const std::string& text, bool with_role,
                            const EmbeddingSettings& settings) {
  json::Object part;
  part.push_back("text", json::Value(text));
  json::Array parts;
  parts.emplace_back(std::move(part));
  json::Object content;
  if (with_role) content.push_back("role", json::Value("user"));
  content.push_back("parts", json::Value(std::move(parts)));

  json::Object request;
  request.push_back("model", json::Value(model_path));
  request.push_back("content", json::Value(std::move(content)));
  if (settings.output_dimensionality)
    request.push_back("outputDimensionality", json::Value(*settings.output_dimensionality));
  if (settings.task_type) request.push_back("taskType", json::Value(*settings.task_type));
  if (settings.title) request.push_back("title", json::Value(*settings.title));
  return json::Value(std::move(request));
}

}  // namespace

core::Result<EmbeddingRequest> build_embedding_request(const core::SettingsModel& model,
                                                       const core::EmbeddingCallOptions& options) {
  EmbeddingRequest out;
  core::Result<EmbeddingSettings> read = read_settings(options, out.warnings);
  if (!read) return std::unexpected(std::move(read.error()));
  const EmbeddingSettings& settings = *read;
  // Always "models/<id>", also for an id that holds a path of its own.
  const std::string model_path = "models/" + model.model_id;
  // The model path serves both the URL and each body's "model", so the two agree. An id of
  // "models/x" gives "models/models/x".
  const std::string prefix = model.base_url + "/" + model_path;

  // An empty list is not single either: it takes the batch branch and sends an empty "requests"
  // array.
  if (options.values.size() == 1) {
    out.single = true;
    out.url = prefix + ":embedContent";
    out.body = content_request(model_path, options.values.front(), false, settings);
    return out;
  }
  json::Array requests;
  requests.reserve(options.values.size());
  for (const std::string& text : options.values)
    requests.push_back(content_request(model_path, text, true, settings));
  json::Object body;
  body.push_back("requests", json::Value(std::move(requests)));
  out.url = prefix + ":batchEmbedContents";
  out.body = json::Value(std::move(body));
  return out;
}

// Collects what the reply holds without judging it; the comparison with the inputs is left to
// one_vector_per_input, so a reply lacking the expected key ends up there as a list of no vectors.
core::Result<std::vector<std::vector<float>>> read_embeddings(
    const json::Value& reply, bool single, const adapter::EmbeddingInputs& inputs) {
  std::vector<std::optional<adapter::EmbeddingRow>> vectors;
  auto add = [&vectors](const json::Value& embedding) {
    vectors.push_back(adapter::embedding_vector(embedding.find("values")));
  };
  if (single) {
    if (const json::Value* embedding = reply.find("embedding")) add(*embedding);
  } else if (const json::Value* embeddings = reply.find("embeddings");
             embeddings != nullptr && embeddings->is_array()) {
    vectors.reserve(embeddings->as_array().size());
    // An element without usable values still takes its place in the list, so later vectors keep
    // the index of their input.
    for (const json::Value& element : embeddings->as_array())
      add(element);
  }
  return adapter::one_vector_per_input(inputs, std::move(vectors));
}

}  // namespace qelvo::providers::google::detail
