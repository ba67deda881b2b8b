// CRC-32 (the reflected polynomial 0xEDB88320 of zlib and IEEE 802.3) for the event-stream
// checksums. Every message of a stream is checked twice (prelude and whole message) and most are
// a hundred to a few hundred bytes long, where zlib's byte-at-a-time start dominates: short runs
// and tails are taken eight bytes at a time from tables, and on x86 with carry-less multiplication
// a run of 64 bytes or more is folded sixteen bytes at a time.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "core/encoding/cpu_features.hpp"
#include "provider_utils/aws/event_stream.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QELVO_CRC32_FOLD 1
#endif

namespace qelvo::aws {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// Table k gives the remainder of a byte followed by k zero bytes.
constexpr std::array<std::array<std::uint32_t, 256>, 8> kTables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xff];
  return tables;
}();

std::uint32_t load32(const unsigned char* p) noexcept {
  // The tables are indexed from the low byte: the word is read little-endian on every host.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// `state` is the inverted running remainder, as in the folding below.
std::uint32_t crc_by_tables(const unsigned char* p, std::size_t n, std::uint32_t state) noexcept {
  const auto& t = kTables;
  for (; n >= 8; p += 8, n -= 8) {
    const std::uint32_t a = load32(p) ^ state;
    const std::uint32_t b = load32(p + 4);
    state = t[7][a & 0xff] ^ t[6][(a >> 8) & 0xff] ^ t[5][(a >> 16) & 0xff] ^ t[4][a >> 24] ^
            t[3][b & 0xff] ^ t[2][(b >> 8) & 0xff] ^ t[1][(b >> 16) & 0xff] ^ t[0][b >> 24];
  }
  for (; n > 0; ++p, --n)
    state = t[0][(state ^ *p) & 0xff] ^ (state >> 8);
  return state;
}

#ifdef QELVO_CRC32_FOLD

#define QELVO_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

QELVO_FOLD_TARGET inline __m128i load16(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// `lane` moved on by the distance whose constants `k` holds, added to `next`.
QELVO_FOLD_TARGET inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Folds `n` bytes (64 or more, a multiple of 16) into the inverted running remainder `state`
// with carry-less multiplication: four 128-bit lanes while 64 bytes remain, then one, then a
// Barrett reduction to 32 bits. The constants are x^k mod P for the fold distances, bit-reflected.
QELVO_FOLD_TARGET std::uint32_t crc_by_folding(const unsigned char* p, std::size_t n,
                                               std::uint32_t state) {
  const __m128i by64 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i by16 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = load16(p + 16);
  __m128i x3 = load16(p + 32);
  __m128i x4 = load16(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x1 = fold(x1, by64, load16(p));
    x2 = fold(x2, by64, load16(p + 16));
    x3 = fold(x3, by64, load16(p + 32));
    x4 = fold(x4, by64, load16(p + 48));
  }
  x1 = fold(x1, by16, x2);
  x1 = fold(x1, by16, x3);
  x1 = fold(x1, by16, x4);
  for (; n >= 16; p += 16, n -= 16)
    x1 = fold(x1, by16, load16(p));

  // 128 bits to 64.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by16, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  // 64 bits to 32.
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

#undef QELVO_FOLD_TARGET

#endif

constexpr std::size_t kFoldMinimum = 64;

}  // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  if (n < kFoldMinimum) return ~crc_by_tables(p, n, ~crc);
#ifdef QELVO_CRC32_FOLD
  if (encoding::has_clmul()) {
    const std::size_t folded = n & ~std::size_t{15};
    const std::uint32_t state = crc_by_folding(p, folded, ~crc);
    return ~crc_by_tables(p + folded, n - folded, state);
  }
#endif
  uLong c = crc;
  while (n > 0) {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    c = ::crc32(c, p, chunk);
    p += chunk;
    n -= chunk;
  }
  return static_cast<std::uint32_t>(c);
}

}  // namespace qelvo::aws
