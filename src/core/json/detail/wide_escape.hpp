#pragma once
// The escaping of JSON string text 32 bytes at a time, for processors with AVX-512 byte
// permutations and compression: each byte is doubled, the first of each pair becomes a backslash
// where the byte needs one, and the pairs' unneeded halves are squeezed out together. A long
// prompt's body has a quote, tab or line break every few words.

#include <cstddef>

namespace qelvo::json::detail {

// For processors where encoding::has_avx512_vbmi2() holds (stubs that do nothing elsewhere).
// How many bytes of the text at `p` need an escape, 64 at a time while 64 are left before `end`;
// `p` moves past those it counted.
std::size_t wide_escaped_count(const char*& p, const char* end) noexcept;

// Escapes the text at `p` at `w` while at least 64 bytes of it are left before `end`, and
// returns where the output ends; `p` moves past what was escaped. `w` has room for 64 bytes past
// what it writes for the text it takes (every byte still to come takes at least one). It stops
// before a block with a control character that has no short escape, for the narrower path.
char* wide_escape(char* w, const char*& p, const char* end) noexcept;

}  // namespace qelvo::json::detail
