/*
 * Numbers an answer's sources and builds the source record of a citation, whose id comes from the
 * same numbering function.
 */
#include "provider_utils/adapter/citation_source.hpp"

#include <utility>

namespace qelvo::adapter {

std::string next_source_id(std::string_view prefix, std::uint64_t& counted) {
  return std::string(prefix) + std::to_string(counted++);
}

// `index` is a copy, so the increment in next_source_id is lost and the caller must advance its
// own count.
core::OutputContentPart::Source citation_source(std::uint64_t index, std::optional<std::string> url,
                                                std::optional<std::string> title,
                                                json::Value provider_metadata) {
  // Presence alone decides: an empty but present URL still gives "url".
  std::string type = url ? "url" : "document";
  return core::OutputContentPart::Source{next_source_id("citation-", index), std::move(type),
                                         std::move(url), std::move(title),
                                         std::move(provider_metadata)};
}

}  // namespace qelvo::adapter
