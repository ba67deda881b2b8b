/*
 * Visits the alternative the part holds and returns a reference into it, valid only while the part
 * lives.
 */
#include "provider_utils/adapter/prompt_options.hpp"

#include <variant>

namespace qelvo::adapter {

const std::optional<json::Value>& part_provider_options(const core::ContentPart& part) noexcept {
  return std::visit(
      [](const auto& p) -> const std::optional<json::Value>& { return p.provider_options; },
      static_cast<const core::ContentPart::variant_type&>(part));
}

}  // namespace qelvo::adapter
