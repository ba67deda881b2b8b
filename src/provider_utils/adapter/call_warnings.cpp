#include "provider_utils/adapter/call_warnings.hpp"

#include <variant>

#include <fmt/format.h>

namespace qelvo::adapter {

std::optional<core::Warning> dropped_response_format(const core::CallOptions& options,
                                                     std::string_view provider) {
  if (!options.response_format ||
      !std::holds_alternative<core::ResponseFormatJson>(*options.response_format))
    return std::nullopt;
  return core::Warning::unsupported(
      "responseFormat",
      fmt::format("{} requests carry no response format: the JSON mode and its schema are not sent",
                  provider));
}

}  // namespace qelvo::adapter
