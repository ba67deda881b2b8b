#pragma once

// The stored-file identifier of one provider inside a file reference part.

#include <expected>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qelvo::providers::xai::detail {

// The member `provider` of an object reference: a string as itself, anything else as its compact
// JSON text. Otherwise "No provider reference found for provider '<provider>'. Available
// providers: <member names joined by ", ">".
[[nodiscard]] std::expected<std::string, std::string> lookup_provider_reference(
    const json::Value& reference, std::string_view provider);

}  // namespace qelvo::providers::xai::detail
