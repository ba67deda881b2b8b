#pragma once
// Unicode White_Space over UTF-8 text (NBSP, the ideographic space and the line separators
// included), for trimming what callers and recorded bodies wrap around their content.

#include <string_view>

namespace qelvo::core {

[[nodiscard]] bool is_unicode_space(char32_t c) noexcept;
// `text` without white space at either end. Bytes that do not decode count as content.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text) noexcept;

}  // namespace qelvo::core
