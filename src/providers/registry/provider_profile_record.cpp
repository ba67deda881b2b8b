#include "providers/registry/provider_profile_record.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace qelvo::providers::registry {

json::Expected<std::optional<std::string>> read_max_tokens_key(json::Input in) {
  static constexpr std::array<std::string_view, 2> keys{"max_tokens", "max_completion_tokens"};
  if (in.is_null()) return std::nullopt;
  if (!in.value().is_string()) return std::unexpected(in.invalid_type("a string"));
  if (std::ranges::find(keys, std::string_view(in.value().as_string())) == keys.end())
    return std::unexpected(in.invalid_value(json::detail::one_of_names(keys)));
  return in.take_string();
}

}  // namespace qelvo::providers::registry
