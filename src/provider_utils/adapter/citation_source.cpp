#include "provider_utils/adapter/citation_source.hpp"

#include <utility>

namespace qelvo::adapter {

core::OutputContentPart::Source citation_source(std::uint64_t index, std::optional<std::string> url,
                                                std::optional<std::string> title,
                                                json::Value provider_metadata) {
  std::string type = url ? "url" : "document";
  return core::OutputContentPart::Source{"citation-" + std::to_string(index), std::move(type),
                                         std::move(url), std::move(title),
                                         std::move(provider_metadata)};
}

}  // namespace qelvo::adapter
