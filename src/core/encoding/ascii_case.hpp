#pragma once
// ASCII case folding for the name tests of redaction: names are judged as they stand, without a
// lower-cased copy, and only ASCII letters fold (a name in another script never matches a needle).

#include <cstddef>

namespace qelvo::encoding {

[[nodiscard]] constexpr char lower_ascii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the lower-case literal `needle` stands at `p`, in either case, with `left` bytes there.
template <std::size_t N>
[[nodiscard]] constexpr bool lower_at(const char* p, std::size_t left,
                                      const char (&needle)[N]) noexcept {
  if (left < N - 1) return false;
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (lower_ascii(p[i]) != needle[i]) return false;
  return true;
}

}  // namespace qelvo::encoding
