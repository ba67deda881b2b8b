#include "core/json/detail/wide_unescape.hpp"

#include "core/encoding/cpu_features.hpp"
#include "core/json/detail/short_escapes.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QELVO_WIDE_UNESCAPE 1
#endif

namespace qelvo::json::detail {

#if defined(QELVO_WIDE_UNESCAPE)
// Compiled for the processors that have it, and run only there (see encoding::has_avx512_vbmi2).
QELVO_AVX512_BEGIN
namespace {

constexpr std::ptrdiff_t kBlock = 64;

// Each byte of a block from the one before it (the first from itself, which no use reads).
struct BackOne {
  alignas(64) unsigned char index[64];
  constexpr BackOne() : index{} {
    for (int i = 1; i < 64; ++i)
      index[i] = static_cast<unsigned char>(i - 1);
  }
};
constexpr BackOne kBackOne;

// The backslashes of a block that start an escape: the first of each run and every other one
// after it. A run's escaped bytes are the odd places from its start, so the runs that start at
// an odd place have their parity flipped; adding a run's start bit carries through the run and
// flips the parity mask from just past its end on.
inline std::uint64_t escape_starts(std::uint64_t slashes) {
  constexpr std::uint64_t even = 0x5555555555555555ULL;
  const std::uint64_t follows = slashes << 1;
  const std::uint64_t odd_starts = slashes & ~even & ~follows;
  const std::uint64_t escaped = (even ^ ((odd_starts + slashes) << 1)) & follows;
  return slashes & ~escaped;
}

inline __m512i bits(__m512i x, int mask) {
  return _mm512_and_si512(x, _mm512_set1_epi8(static_cast<char>(mask)));
}
inline __m512i with(__m512i x, int lead) {
  return _mm512_or_si512(x, _mm512_set1_epi8(static_cast<char>(lead)));
}

// Where the well-formed UTF-8 of the block at `v` ends, which starts where a character does: 64,
// or the first byte of the first character of four bytes, cut by the block's end or not
// well-formed (an overlong form, a surrogate, a stray or missing continuation byte).
inline __m512i byte(int b) {
  return _mm512_set1_epi8(static_cast<char>(b));
}

inline std::ptrdiff_t utf8_end(__m512i v) {
  const std::uint64_t high = _mm512_movepi8_mask(v);
  if (high == 0) return kBlock;
  // Continuations are 80-BF, below C0 as signed bytes.
  const std::uint64_t cont = _mm512_cmplt_epi8_mask(v, byte(0xC0));
  const std::uint64_t lead2 = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, byte(0xC2)), byte(0x1E));
  const std::uint64_t lead3 = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, byte(0xE0)), byte(0x10));
  const std::uint64_t below_a0 = _mm512_cmplt_epu8_mask(v, byte(0xA0));
  const std::uint64_t after_e0 = _mm512_cmpeq_epi8_mask(v, byte(0xE0)) << 1;
  const std::uint64_t after_ed = _mm512_cmpeq_epi8_mask(v, byte(0xED)) << 1;
  const std::uint64_t expected = (lead2 << 1) | (lead3 << 1) | (lead3 << 2);
  const std::uint64_t faults = (cont ^ expected) | (high & ~(lead2 | lead3 | cont)) |
                               (after_e0 & below_a0) | (after_ed & ~below_a0) |
                               (lead2 & (std::uint64_t{1} << 63)) |
                               (lead3 & (std::uint64_t{3} << 62));
  if (faults == 0) return kBlock;
  const int first = std::countr_zero(faults);
  // A fault at a continuation's place belongs to the character before it.
  if (((expected | cont) >> first & 1) == 0) return first;
  const std::uint64_t starts_before = ~cont & ((std::uint64_t{1} << first) - 1);
  return starts_before == 0 ? 0 : 63 - std::countl_zero(starts_before);
}

struct Block {
  std::ptrdiff_t read;
  std::ptrdiff_t written;
};

// The 64 bytes at `p` decoded at `w` (64 bytes written, the first `written` of them the text),
// as far as `read`: up to the first byte that is left to the narrower decoder.
inline Block decode_block(const char* p, char* w) {
  const __m512i v = _mm512_loadu_si512(p);
  const std::uint64_t slash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  const std::uint64_t quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  // The signed compare takes control characters and every byte >= 0x80 at once.
  const std::uint64_t odd = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(0x20));
  const std::uint64_t starts = escape_starts(slash);
  const std::uint64_t letters = starts << 1;

  // Short escapes: the letter's byte from the table (bytes >= 0x80 index it by their low bits,
  // but such a byte is a stop of its own).
  const __m512i decoded = _mm512_permutex2var_epi8(_mm512_load_si512(kUnescape.byte), v,
                                                   _mm512_load_si512(kUnescape.byte + 64));
  const std::uint64_t short_letter = _mm512_test_epi8_mask(decoded, decoded) & ~odd;
  const std::uint64_t short_starts = starts & (short_letter >> 1);

  // \uXXXX: the value of every hex digit, and the escapes by the length of their UTF-8: one byte
  // below U+0080 (digits 0, 0, below 8), two below U+0800 (0, below 8), else three. Surrogates
  // (D, 8 or more) are left to the narrower decoder, which pairs them.
  const __m512i digit = _mm512_sub_epi8(v, _mm512_set1_epi8('0'));
  const __m512i alpha =
      _mm512_sub_epi8(_mm512_or_si512(v, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a'));
  const std::uint64_t is_digit = _mm512_cmplt_epu8_mask(digit, _mm512_set1_epi8(10));
  const std::uint64_t is_alpha = _mm512_cmplt_epu8_mask(alpha, _mm512_set1_epi8(6));
  const __m512i hex =
      _mm512_mask_mov_epi8(_mm512_add_epi8(alpha, _mm512_set1_epi8(10)), is_digit, digit);
  const std::uint64_t is_hex = is_digit | is_alpha;
  const std::uint64_t zero = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('0'));
  const std::uint64_t below8 = _mm512_cmplt_epu8_mask(hex, _mm512_set1_epi8(8)) & is_hex;
  const std::uint64_t is_d = _mm512_cmpeq_epi8_mask(hex, _mm512_set1_epi8(0xD)) & is_hex;
  const std::uint64_t u = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('u'));
  const std::uint64_t u_starts = starts & (u >> 1) & (is_hex >> 2) & (is_hex >> 3) & (is_hex >> 4) &
                                 (is_hex >> 5) & ~((is_d >> 2) & ~(below8 >> 3));
  const std::uint64_t up_to_two = u_starts & (zero >> 2) & (below8 >> 3);
  const std::uint64_t one = up_to_two & (zero >> 3) & (below8 >> 4);
  const std::uint64_t two = up_to_two & ~one;
  const std::uint64_t three = u_starts & ~up_to_two;

  // What the narrower decoder takes: any other escape (one cut by the block's end among them:
  // its letters or digits are not in the masks), the closing quote, control characters, and
  // text beyond ASCII from the first character that is not two or three bytes of well-formed
  // UTF-8 wholly in the block.
  const std::uint64_t control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20));
  const std::uint64_t stops = (starts & ~(short_starts | u_starts)) | (quote & ~letters) | control;
  const std::ptrdiff_t read = std::min(stops == 0 ? kBlock : std::countr_zero(stops), utf8_end(v));
  const std::uint64_t before = read == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << read) - 1;

  // Every escape's text lands on its last bytes, each made of a digit and the one before it
  // (digits are at most 15, and each shift is masked to its own byte's bits): the letter's byte;
  // a one-byte character's two digits; a lead of 110 and five bits, or 1110 and four, then
  // continuations of 10 and six.
  const __m512i prev = _mm512_permutexvar_epi8(_mm512_load_si512(kBackOne.index), hex);
  const __m512i low8 = _mm512_or_si512(bits(_mm512_slli_epi16(prev, 4), 0xF0), bits(hex, 0x0F));
  const __m512i middle6 = _mm512_or_si512(bits(_mm512_slli_epi16(prev, 2), 0x3C),
                                          bits(_mm512_srli_epi16(hex, 2), 0x03));
  const __m512i last6 = _mm512_or_si512(bits(_mm512_slli_epi16(prev, 4), 0x30), bits(hex, 0x0F));
  __m512i out = _mm512_mask_mov_epi8(v, short_starts << 1, decoded);
  out = _mm512_mask_mov_epi8(out, one << 5, low8);
  out = _mm512_mask_mov_epi8(out, two << 4, with(middle6, 0xC0));
  out = _mm512_mask_mov_epi8(out, three << 3, with(bits(prev, 0x0F), 0xE0));
  out = _mm512_mask_mov_epi8(out, three << 4, with(middle6, 0x80));
  out = _mm512_mask_mov_epi8(out, (two | three) << 5, with(last6, 0x80));
  // \\u escapes are six bytes apart at least, so each product sets a run of bits of its own.
  const std::uint64_t dropped = starts | (one * 0x1E) | (two * 0x0E) | (three * 0x06);
  const std::uint64_t keep = before & ~dropped;
  _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, out));
  return {read, std::popcount(keep)};
}

}  // namespace

void wide_unescape(const char*& from, const char* end, char*& to, const char* limit,
                   std::ptrdiff_t room) noexcept {
  // The cursors are locals: the block's store through a char pointer could alias them.
  const char* p = from;
  char* w = to;
  while (end - p >= kBlock && limit - w >= kBlock + room) {
    const Block block = decode_block(p, w);
    w += block.written;
    // A whole block is the common case, taken as a branch: the next block's load then need not
    // wait for this block's stops to be worked out.
    if (block.read == kBlock) [[likely]] {
      p += kBlock;
      continue;
    }
    p += block.read;
    // An escape that starts in the last five bytes may be cut by the block's end: the next block
    // starts with it. Anything earlier is a stop of its own.
    if (block.read < kBlock - 5) break;
  }
  from = p;
  to = w;
}
QELVO_AVX512_END

#else

void wide_unescape(const char*&, const char*, char*&, const char*, std::ptrdiff_t) noexcept {}

#endif

}  // namespace qelvo::json::detail
