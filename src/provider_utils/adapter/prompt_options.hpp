#pragma once
// The provider options of a prompt part, whatever its kind. A provider's members there are
// declared and checked with the member tables (member_table.hpp).

#include <optional>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"

namespace qelvo::adapter {

// The provider options of a part, whichever kind it is.
[[nodiscard]] const std::optional<json::Value>& part_provider_options(
    const core::ContentPart& part) noexcept;

}  // namespace qelvo::adapter
