/*
 * Reads embedding options and writes usage through their field tables; abort_signal has no entry,
 * so reading leaves it empty.
 */
#include "core/types/multimodal/embedding_options.hpp"

namespace qelvo::core {

json::Expected<EmbeddingCallOptions> read_embedding_call_options(std::string_view text) {
  return json::from_text<EmbeddingCallOptions>(text);
}

std::string write_embedding_usage(const EmbeddingUsage& usage) {
  return json::to_text(usage);
}

}  // namespace qelvo::core
