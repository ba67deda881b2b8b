#include "providers/bedrock/detail/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <variant>

namespace qelvo::providers::bedrock::detail {
namespace {

// The code point at `i` (advanced past it); an invalid sequence reads as U+FFFD, one byte long.
UChar32 next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto length = static_cast<std::int32_t>(s.size());
  auto at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), at, length, c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? 0xfffd : c;
}

}  // namespace

std::string sanitize_tool_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t start = i;
    const UChar32 c = next_code_point(name, i);
    const auto type = u_charType(c);
    const bool keep = c == '-' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                      type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
                      type == U_OTHER_NUMBER;
    if (keep)
      for (std::size_t k = start; k < i; ++k)
        out.push_back(name[k]);
  }
  if (out.empty()) out.push_back('_');
  return out;
}

DeclaredToolNames declared_tool_names(const std::optional<std::vector<core::Tool>>& tools) {
  DeclaredToolNames names;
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
