/*
 * Cuts tool names down to letters, numbers, '-' and '_', and maps each cut name back to the
 * declared one. The map's keys come from the same cutting function, so a name sent in its cut form
 * can be looked up again.
 */
#include "providers/bedrock/detail/unicode.hpp"

#include <variant>

#include "core/encoding/utf8_text.hpp"

namespace qelvo::providers::bedrock::detail {

std::string sanitize_tool_name(std::string_view name) {
  std::string out;
  // A byte that is no character reads as U+FFFD, which is neither letter nor number: it is dropped.
  for (std::size_t i = 0; i < name.size();) {
    const encoding::Utf8Char c = encoding::decode_utf8_at(name, i);
    if (c.code_point == '-' || c.code_point == '_' || is_letter_or_number(c.code_point))
      out.append(name, i, c.length);
    i += c.length;
  }
  // A name with nothing to keep, such as "!!", becomes "_", so the result is never empty.
  if (out.empty()) out.push_back('_');
  return out;
}

DeclaredToolNames declared_tool_names(const std::optional<std::vector<core::Tool>>& tools) {
  DeclaredToolNames names;
  // The first declaration wins: "a.b" and then "ab" both cut to "ab", which maps to "a.b".
  if (tools)
    for (const core::Tool& tool : *tools)
      if (const auto* function = std::get_if<core::FunctionTool>(&tool))
        names.try_emplace(sanitize_tool_name(function->name), function->name);
  return names;
}

std::string declared_tool_name(const DeclaredToolNames& names, std::string name) {
  auto it = names.find(name);
  return it == names.end() ? std::move(name) : it->second;
}

}  // namespace qelvo::providers::bedrock::detail
