/*
 * Builds the JSON bodies of embed and rerank requests and turns the parsed replies into typed
 * results. Both builders first read the "cohere" provider options against a key table, stop on its
 * error, then append the members in a fixed order, leaving out provider options that are unset and
 * have no default. Nothing here sends a request or keeps state between calls.
 */
#include "providers/cohere/detail/embed_request.hpp"

#include <cstdint>
#include <utility>

#include "core/json/write.hpp"
#include "provider_utils/adapter/embedding_row.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/cohere/detail/chat_config.hpp"
#include "providers/cohere/detail/media_members.hpp"

namespace qelvo::providers::cohere::detail {

core::Result<EmbedBody> embed_body(std::string_view model_id,
                                   const core::EmbeddingCallOptions& options) {
  EmbedBody out;
  // Warnings are written straight into out, so they travel with the body; on the error return
  // below they are dropped with it.
  core::Result<adapter::Member> cohere =
      adapter::read_member(options.provider_options, "cohere", kEmbedMemberKeys, out.warnings);
  if (!cohere) return std::unexpected(std::move(cohere.error()));
  const std::optional<std::string_view> input_type =
      cohere->get(kEmbedMemberKeys.string("inputType"));
  const std::optional<std::string_view> truncate = cohere->get(kEmbedMemberKeys.string("truncate"));
  const std::optional<std::uint64_t> dimension =
      cohere->get(kEmbedMemberKeys.count("outputDimension"));

  json::Array types;
  for (std::string_view type : kEmbeddingTypes)
    types.emplace_back(type);
  json::Array texts;
  texts.reserve(options.values.size());
  for (const std::string& text : options.values)
    texts.emplace_back(text);

  json::Object body;
  body.push_back("model", json::Value(model_id));
  body.push_back("embedding_types", json::Value(std::move(types)));
  body.push_back("texts", json::Value(std::move(texts)));
  // Filled in here when unset, so each request carries the member; truncate and the dimension have
  // no default and stay out.
  body.push_back("input_type", json::Value(input_type.value_or("search_query")));
  if (truncate) body.push_back("truncate", json::Value(*truncate));
  if (dimension) body.push_back("output_dimension", json::Value(*dimension));
  out.body = json::Value(std::move(body));
  return out;
}

// The count comes from the request, so the reply is held against what was sent: 2 rows under
// "float" for 3 texts is an error.
core::Result<EmbedReply> read_embed_reply(const json::Value& reply, std::size_t texts) {
  EmbedReply out;
  const json::Value* embeddings = reply.find("embeddings");
  for (std::string_view type : kEmbeddingTypes) {
    const json::Value* rows = embeddings ? embeddings->find(type) : nullptr;
    // One slot per row, in row order; a slot can be empty, which keeps the later ones at their own
    // input's position. If "embeddings" or the type is missing or is no array, the list stays
    // empty and the check below sees 0 rows.
    std::vector<std::optional<adapter::EmbeddingRow>> vectors;
    if (rows != nullptr && rows->is_array()) {
      vectors.reserve(rows->as_array().size());
      for (const json::Value& row : rows->as_array())
        vectors.push_back(adapter::embedding_vector(&row));
    }
    core::Result<std::vector<std::vector<float>>> checked =
        adapter::one_vector_per_input({kCohereProviderId, texts, type}, std::move(vectors));
    if (!checked) return std::unexpected(std::move(checked.error()));
    // The result has room for float rows alone; another type added to the list would be checked
    // but not returned.
    if (type == "float") out.embeddings = std::move(*checked);
  }
  // Each lookup passes a null on to the next, so a reply that lacks one of these members leaves
  // tokens at 0 instead of failing.
  const json::Value* meta = reply.find("meta");
  const json::Value* billed = meta ? meta->find("billed_units") : nullptr;
  const json::Value* tokens = billed ? billed->find("input_tokens") : nullptr;
  if (tokens != nullptr) {
    if (std::optional<std::uint64_t> n = tokens->get_u64())
      out.tokens = static_cast<std::uint32_t>(*n);
  }
  return out;
}

core::Result<RerankBody> rerank_body(std::string_view model_id,
                                     const core::RerankingCallOptions& options) {
  RerankBody out;
  core::Result<adapter::Member> cohere =
      adapter::read_member(options.provider_options, "cohere", kRerankMemberKeys, out.warnings);
  if (!cohere) return std::unexpected(std::move(cohere.error()));
  const std::optional<std::uint64_t> max_tokens =
      cohere->get(kRerankMemberKeys.count("maxTokensPerDoc"));
  const std::optional<std::uint64_t> priority = cohere->get(kRerankMemberKeys.count("priority"));
  json::Array documents;
  if (const auto* texts = std::get_if<core::RerankingDocuments::Text>(&options.documents)) {
    documents.reserve(texts->values.size());
    for (const std::string& text : texts->values)
      documents.emplace_back(text);
  } else {
    const auto& objects = std::get<core::RerankingDocuments::Object>(options.documents);
    documents.reserve(objects.values.size());
    // Each object becomes a JSON string holding its text: {"a":1} is sent as "{\"a\":1}". The
    // warning below is added once, however many objects there are.
    for (const json::Value& document : objects.values)
      documents.emplace_back(json::write(document));
    out.warnings.push_back(core::Warning::compatibility(
        "object documents", "Object documents are converted to strings."));
  }

  json::Object body;
  body.push_back("model", json::Value(model_id));
  body.push_back("query", json::Value(options.query));
  body.push_back("documents", json::Value(std::move(documents)));
  // Unlike the two members below, this one is present even when unset, as an explicit null.
  body.push_back("top_n", options.top_n ? json::Value(*options.top_n) : json::Value());
  if (max_tokens) body.push_back("max_tokens_per_doc", json::Value(*max_tokens));
  if (priority) body.push_back("priority", json::Value(*priority));
  out.body = json::Value(std::move(body));
  return out;
}

core::Result<RerankReply> read_rerank_reply(const json::Value& reply) {
  json::Expected<RerankReply> read = json::from_value<RerankReply>(reply);
  if (!read)
    return std::unexpected(core::CoreError::invalid_response_data(read.error().to_string()));
  return std::move(*read);
}

}  // namespace qelvo::providers::cohere::detail
