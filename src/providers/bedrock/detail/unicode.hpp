#pragma once
// The Unicode properties the Converse conversion needs: White_Space for blank texts, letters and
// numbers for tool names.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/tool.hpp"
#include "core/types/unicode_space.hpp"

namespace qelvo::providers::bedrock::detail {

[[nodiscard]] inline bool is_blank(std::string_view text) noexcept {
  return core::trim_unicode_space(text).empty();
}

// Whether `c` is Alphabetic or of general category Nd, Nl or No: a letter or number in the Unicode
// sense. The table behind it is generated (unicode_table.cpp, by tools/gen_unicode_table.py).
[[nodiscard]] bool is_letter_or_number(char32_t c) noexcept;

// The characters of `name` that are letters or numbers (as above), "-" or "_", in order; "_" when
// none is.
[[nodiscard]] std::string sanitize_tool_name(std::string_view name);

// The names the caller declared, by the sanitised names Converse sees and answers with, so that a
// tool call comes back under the name its tool was declared with. The first declaration of a
// sanitised name wins.
using DeclaredToolNames = std::map<std::string, std::string, std::less<>>;
[[nodiscard]] DeclaredToolNames declared_tool_names(
    const std::optional<std::vector<core::Tool>>& tools);
// `name` as declared, or unchanged when no declared tool sanitises to it.
[[nodiscard]] std::string declared_tool_name(const DeclaredToolNames& names, std::string name);

}  // namespace qelvo::providers::bedrock::detail
