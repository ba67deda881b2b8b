/*
 * Turns JSON text into a reranking request or into its documents alone; both entry points go
 * through json::from_text, which reaches the Reader here for the documents.
 */
#include "core/types/multimodal/reranking_options.hpp"

#include <array>

namespace qelvo::json {

Expected<core::RerankingDocuments> Reader<core::RerankingDocuments>::read(Input in) {
  using core::RerankingDocuments;
  // The tags a caller may send, each paired with the function that reads its alternative; keep
  // them equal to the tag constants.
  static constexpr std::array<Variant<RerankingDocuments>, 2> variants{{
      {"Text", VariantShape::Struct, &read_as<RerankingDocuments, RerankingDocuments::Text>},
      {"Object", VariantShape::Struct, &read_as<RerankingDocuments, RerankingDocuments::Object>},
  }};
  return read_external(in, variants);
}

}  // namespace qelvo::json

namespace qelvo::core {

json::Expected<RerankingCallOptions> read_reranking_call_options(std::string_view text) {
  return json::from_text<RerankingCallOptions>(text);
}

json::Expected<RerankingDocuments> read_reranking_documents(std::string_view text) {
  return json::from_text<RerankingDocuments>(text);
}

}  // namespace qelvo::core
