#pragma once
// The decoder of escaped JSON string text 64 bytes at a time, for processors with AVX-512 byte
// shuffles and compression. Prompts arrive from json.dumps with an escape every few words (quotes,
// line breaks, and a \u escape for every letter beyond ASCII), which a decoder going from escape to
// escape spends most of its time on; here a block's escapes are all found, decoded and squeezed
// out together.

#include <cstddef>

namespace qelvo::json::detail {

// For processors where encoding::has_avx512_vbmi2() holds (a stub that does nothing elsewhere).
// Decodes the string text at `p`, which starts outside an escape, 64 bytes at a time: plain
// ASCII, short escapes and \u escapes of the Basic Multilingual Plane. It stops at anything else
// (the closing quote, a control or non-ASCII byte, a surrogate or any other escape) with `p` at
// it, or once fewer than 64 bytes are left before `end` or fewer than `room` + 64 before `limit`.
// Both `p` and `w` move on past what was decoded.
void wide_unescape(const char*& p, const char* end, char*& w, const char* limit,
                   std::ptrdiff_t room) noexcept;

}  // namespace qelvo::json::detail
