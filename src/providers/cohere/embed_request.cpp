#include "providers/cohere/detail/embed_request.hpp"

#include <cstdint>
#include <utility>

#include "core/json/write.hpp"
#include "provider_utils/adapter/embedding_row.hpp"
#include "provider_utils/adapter/option_member.hpp"
#include "provider_utils/adapter/provider_options.hpp"

namespace qelvo::providers::cohere::detail {

namespace {

// The keys the embed and rerank endpoints take from the caller's "cohere" member.
constexpr auto kEmbedOptionKeys = adapter::option_keys("inputType", "truncate", "outputDimension");
constexpr auto kRerankOptionKeys = adapter::option_keys("maxTokensPerDoc", "priority");

adapter::OptionMember cohere_member(const std::optional<core::ProviderOptionsMap>& options) {
  return adapter::OptionMember(adapter::provider_member(options, "cohere"),
                               "provider_options.cohere.");
}

}  // namespace

core::Result<EmbedBody> embed_body(std::string_view model_id,
                                   const core::EmbeddingCallOptions& options) {
  EmbedBody out;
  const adapter::OptionMember cohere = cohere_member(options.provider_options);
  auto input_type = cohere.string(kEmbedOptionKeys.key("inputType"));
  if (!input_type) return std::unexpected(std::move(input_type.error()));
  auto truncate = cohere.string(kEmbedOptionKeys.key("truncate"));
  if (!truncate) return std::unexpected(std::move(truncate.error()));
  auto dimension = cohere.count(kEmbedOptionKeys.key("outputDimension"));
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  adapter::warn_unknown_provider_options(options.provider_options, "cohere", kEmbedOptionKeys.all(),
                                         out.warnings);

  json::Array types;
  types.emplace_back("float");
  json::Array texts;
  texts.reserve(options.values.size());
  for (const std::string& text : options.values)
    texts.emplace_back(text);

  json::Object body;
  body.push_back("model", json::Value(model_id));
  body.push_back("embedding_types", json::Value(std::move(types)));
  body.push_back("texts", json::Value(std::move(texts)));
  body.push_back("input_type", json::Value(input_type->value_or("search_query")));
  if (*truncate) body.push_back("truncate", json::Value(**truncate));
  if (*dimension) body.push_back("output_dimension", json::Value(**dimension));
  out.body = json::Value(std::move(body));
  return out;
}

EmbedReply read_embed_reply(const json::Value& reply) {
  EmbedReply out;
  const json::Value* embeddings = reply.find("embeddings");
  const json::Value* rows = embeddings ? embeddings->find("float") : nullptr;
  if (rows != nullptr && rows->is_array()) {
    out.embeddings.reserve(rows->as_array().size());
    for (const json::Value& row : rows->as_array())
      out.embeddings.push_back(adapter::embedding_row(row));
  }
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
  const adapter::OptionMember cohere = cohere_member(options.provider_options);
  auto max_tokens = cohere.count(kRerankOptionKeys.key("maxTokensPerDoc"));
  if (!max_tokens) return std::unexpected(std::move(max_tokens.error()));
  auto priority = cohere.count(kRerankOptionKeys.key("priority"));
  if (!priority) return std::unexpected(std::move(priority.error()));
  json::Array documents;
  if (const auto* texts = std::get_if<core::RerankingDocuments::Text>(&options.documents)) {
    documents.reserve(texts->values.size());
    for (const std::string& text : texts->values)
      documents.emplace_back(text);
  } else {
    const auto& objects = std::get<core::RerankingDocuments::Object>(options.documents);
    documents.reserve(objects.values.size());
    for (const json::Value& document : objects.values)
      documents.emplace_back(json::write(document));
    out.warnings.push_back(core::Warning::compatibility(
        "object documents", "Object documents are converted to strings."));
  }

  json::Object body;
  body.push_back("model", json::Value(model_id));
  body.push_back("query", json::Value(options.query));
  body.push_back("documents", json::Value(std::move(documents)));
  body.push_back("top_n", options.top_n ? json::Value(*options.top_n) : json::Value());
  if (*max_tokens) body.push_back("max_tokens_per_doc", json::Value(**max_tokens));
  if (*priority) body.push_back("priority", json::Value(**priority));
  adapter::warn_unknown_provider_options(options.provider_options, "cohere",
                                         kRerankOptionKeys.all(), out.warnings);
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
