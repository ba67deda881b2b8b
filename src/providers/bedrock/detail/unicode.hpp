#pragma once
// The Unicode properties the Converse conversion needs: White_Space for trimming and blank
// texts, letters and numbers for tool names.

#include <string>
#include <string_view>

namespace qelvo::providers::bedrock::detail {

// `text` without leading and trailing White_Space characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;
[[nodiscard]] inline bool is_blank(std::string_view text) noexcept {
  return trim_white_space(text).empty();
}

// The characters of `name` that are Alphabetic, of category Nd, Nl or No, "-" or "_", in order;
// "_" when none is.
[[nodiscard]] std::string sanitize_tool_name(std::string_view name);

}  // namespace qelvo::providers::bedrock::detail
