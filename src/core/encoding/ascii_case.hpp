#pragma once
// ASCII case folding for the name tests of redaction: names are judged as they stand, without a
// lower-cased copy, and only ASCII letters fold (a name in another script never matches a needle).

#include <cstddef>
#include <string_view>

namespace qelvo::encoding {

[[nodiscard]] constexpr char lower_ascii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `s` begins with the lower-case `needle`, ASCII case ignored.
[[nodiscard]] constexpr bool lower_at(std::string_view s, std::string_view needle) noexcept {
  if (s.size() < needle.size()) return false;
  for (std::size_t i = 0; i < needle.size(); ++i)
    if (lower_ascii(s[i]) != needle[i]) return false;
  return true;
}

// Whether the lower-case literal `needle` stands at `p`, in either case, with `left` bytes there.
template <std::size_t N>
[[nodiscard]] constexpr bool lower_at(const char* p, std::size_t left,
                                      const char (&needle)[N]) noexcept {
  return lower_at(std::string_view(p, left), std::string_view(needle, N - 1));
}

}  // namespace qelvo::encoding
