#include "core/json/detail/wide_escape.hpp"

#include "core/encoding/cpu_features.hpp"
#include "core/json/detail/short_escapes.hpp"

#include <bit>
#include <cstdint>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QELVO_WIDE_ESCAPE 1
#endif

namespace qelvo::json::detail {

#if defined(QELVO_WIDE_ESCAPE)
QELVO_AVX512_BEGIN
namespace {

// What follows the backslash of each byte below 0x40 that needs one (the control characters with
// a short escape, the quote): 0 for the rest. The backslash, above it, follows itself.
struct Letters {
  alignas(64) unsigned char letter[64];
  constexpr Letters() : letter{} {
    for (const auto& [byte, name] : kShortEscapes)
      if (static_cast<unsigned char>(byte) < 64)
        letter[static_cast<unsigned char>(byte)] = static_cast<unsigned char>(name);
  }
};
constexpr Letters kLetters;

// Each of 32 bytes twice: byte i at places 2i and 2i + 1.
struct Doubled {
  alignas(64) unsigned char index[64];
  constexpr Doubled() : index{} {
    for (int i = 0; i < 64; ++i)
      index[i] = static_cast<unsigned char>(i / 2);
  }
};
constexpr Doubled kDoubled;

constexpr std::uint64_t kEven = 0x5555555555555555ULL;

// The bytes of 64 that need an escape: control characters, the quote and the backslash.
inline std::uint64_t needs_escape(__m512i v) {
  return _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20)) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
}

}  // namespace

std::size_t wide_escaped_count(const char*& from, const char* end) noexcept {
  std::size_t count = 0;
  const char* p = from;
  for (; end - p >= 64; p += 64)
    count += static_cast<std::size_t>(std::popcount(needs_escape(_mm512_loadu_si512(p))));
  from = p;
  return count;
}

char* wide_escape(char* w, const char*& from, const char* end) noexcept {
  const __m512i letters = _mm512_load_si512(kLetters.letter);
  const __m512i doubled = _mm512_load_si512(kDoubled.index);
  const __m512i slash = _mm512_set1_epi8('\\');
  const char* p = from;
  while (end - p >= 64) {
    const __m512i v =
        _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    const std::uint64_t control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20)) & 0xFFFFFFFF;
    const __m512i letter = _mm512_permutexvar_epi8(v, letters);
    const std::uint64_t named = _mm512_test_epi8_mask(letter, letter);
    if ((control & ~named) != 0) break;
    const std::uint64_t escaped = needs_escape(v) & 0xFFFFFFFF;
    // The byte as it follows its backslash: a control's letter, the quote and backslash as they
    // are; then each byte twice, the first of a pair a backslash, kept where it is needed.
    const __m512i mapped = _mm512_mask_mov_epi8(v, control, letter);
    const __m512i pairs =
        _mm512_mask_mov_epi8(_mm512_permutexvar_epi8(doubled, mapped), kEven, slash);
    const std::uint64_t keep = ~kEven | _pdep_u64(escaped, kEven);
    _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, pairs));
    w += 32 + std::popcount(escaped);
    p += 32;
  }
  from = p;
  return w;
}
QELVO_AVX512_END

#else

std::size_t wide_escaped_count(const char*&, const char*) noexcept {
  return 0;
}

char* wide_escape(char* w, const char*&, const char*) noexcept {
  return w;
}

#endif

}  // namespace qelvo::json::detail
