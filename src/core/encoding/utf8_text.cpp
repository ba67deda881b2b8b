#include "core/encoding/utf8_text.hpp"

#include <cstring>

#include <fmt/format.h>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>

#include "core/encoding/cpu_features.hpp"
#endif

namespace qelvo::encoding {

namespace {

inline bool is_cont(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Index of the first non-ASCII byte at or after `i`.
inline std::size_t skip_ascii(const unsigned char* s, std::size_t n, std::size_t i) {
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80)
    ++i;
  return i;
}

// Whether s[0, n) is UTF-8, read a character at a time; the first fault goes to `error`, when
// given.
bool is_utf8_char_by_char(const unsigned char* s, std::size_t n, Utf8Error* error) noexcept {
  std::size_t i = 0;
  while (true) {
    i = skip_ascii(s, n, i);
    if (i >= n) return true;
    const std::size_t w = utf8_char_length(s, n, i, error);
    if (w == 0) return false;
    i += w;
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The check of table 3-7 for every byte of a block at once, with three table lookups per byte:
// each pair of adjacent bytes is looked up by the high and low nibble of the first and the high
// nibble of the second, and the three answers, bit sets of the faults that pair may show, are
// anded; the third and fourth bytes of a character are then told apart from stray continuation
// bytes by the lead two or three places before them. (Keiser and Lemire, "Validating UTF-8 in
// less than one instruction per byte", 2021.)
namespace lookup {
constexpr char kTooShort = 1 << 0;   // a lead not followed by a continuation byte
constexpr char kTooLong = 1 << 1;    // a continuation byte after ASCII
constexpr char kOverlong3 = 1 << 2;  // E0 followed by 80..9F
constexpr char kTooLarge = 1 << 3;   // F4 followed by 90..BF, or F5..FF
constexpr char kSurrogate = 1 << 4;  // ED followed by A0..BF
constexpr char kOverlong2 = 1 << 5;  // C0 or C1
constexpr char kTooLarge1000 = 1 << 6;
constexpr char kOverlong4 = 1 << 6;                    // F0 followed by 80..8F
constexpr char kTwoConts = static_cast<char>(1 << 7);  // a continuation byte after another
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
}  // namespace lookup

__attribute__((target("ssse3"))) inline __m128i block_faults(__m128i in, __m128i prev) {
  using namespace lookup;
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i first_high_table = _mm_setr_epi8(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
      kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
      kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  const __m128i first_low_table = _mm_setr_epi8(
      kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
      kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000);
  const __m128i second_high_table = _mm_setr_epi8(
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort,
      kTooShort);
  const __m128i prev1 = _mm_alignr_epi8(in, prev, 15);
  const __m128i first_high =
      _mm_shuffle_epi8(first_high_table, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
  const __m128i first_low = _mm_shuffle_epi8(first_low_table, _mm_and_si128(prev1, nibble));
  const __m128i second_high =
      _mm_shuffle_epi8(second_high_table, _mm_and_si128(_mm_srli_epi16(in, 4), nibble));
  const __m128i pair_faults = _mm_and_si128(_mm_and_si128(first_high, first_low), second_high);
  // Bytes two after a lead of three or more, or three after a lead of four, must be continuation
  // bytes: there the pair check's "two continuation bytes in a row" is no fault, elsewhere it is.
  const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(in, prev, 14), _mm_set1_epi8(0xe0 - 0x80));
  const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(in, prev, 13), _mm_set1_epi8(0xf0 - 0x80));
  const __m128i must_continue =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_continue, pair_faults);
}

// Nonzero where the block's last bytes begin a character that it does not finish.
__attribute__((target("ssse3"))) inline __m128i unfinished_at_end(__m128i in) {
  const __m128i limits =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xf0 - 1),
                    static_cast<char>(0xe0 - 1), static_cast<char>(0xc0 - 1));
  return _mm_subs_epu8(in, limits);
}

__attribute__((target("ssse3"))) bool is_utf8_ssse3(const unsigned char* s, std::size_t n) {
  __m128i faults = _mm_setzero_si128();
  __m128i prev = _mm_setzero_si128();
  __m128i unfinished = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(in) == 0) {
      // ASCII: only a character the block before left unfinished can be at fault.
      faults = _mm_or_si128(faults, unfinished);
      unfinished = _mm_setzero_si128();
    } else {
      faults = _mm_or_si128(faults, block_faults(in, prev));
      unfinished = unfinished_at_end(in);
    }
    prev = in;
  }
  if (i < n) {
    // The last few bytes, followed by zeros: a character they leave unfinished is a lead (or
    // continuation) followed by ASCII, which the pair check finds.
    alignas(16) unsigned char tail[16] = {};
    std::memcpy(tail, s + i, n - i);
    faults =
        _mm_or_si128(faults, block_faults(_mm_load_si128(reinterpret_cast<__m128i*>(tail)), prev));
  } else {
    faults = _mm_or_si128(faults, unfinished);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(faults, _mm_setzero_si128())) == 0xffff;
}
#endif

}  // namespace

bool is_utf8(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  if (bytes.size() >= 16 && has_ssse3()) return is_utf8_ssse3(s, bytes.size());
#endif
  return is_utf8_char_by_char(s, bytes.size(), nullptr);
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  // Valid text, by far the most common, is judged in one pass; only a fault is looked for
  // character by character, for its place and length.
  Utf8Error error;
  if (is_utf8(bytes) || is_utf8_char_by_char(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             bytes.size(), &error))
    return std::nullopt;
  return error;
}

Utf8Char decode_utf8_at(std::string_view text, std::size_t i) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  Utf8Error error;
  const std::size_t length = utf8_char_length(s, text.size(), i, &error);
  if (length == 0) return Utf8Char{0xFFFD, error.error_len ? *error.error_len : text.size() - i};
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = s[i] & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (s[i + k] & 0x3F);
  return Utf8Char{c, length};
}

std::string utf8_error_text(const Utf8Error& error) {
  if (error.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                       error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

std::string to_utf8_lossy(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  Utf8Error error;
  while (i < n) {
    const std::size_t ascii_end = skip_ascii(s, n, i);
    std::size_t j = ascii_end;
    std::size_t w = 0;
    // Copy the longest valid run in one go.
    while (j < n && (w = utf8_char_length(s, n, j, &error)) != 0) {
      j += w;
      j = skip_ascii(s, n, j);
    }
    out.append(bytes.data() + i, j - i);
    if (j >= n) break;
    out.append("\xEF\xBF\xBD");
    i = j + (error.error_len ? *error.error_len : n - j);
  }
  return out;
}

std::string to_utf8_lossy(std::string&& bytes) {
  if (!validate_utf8(bytes)) return std::move(bytes);
  return to_utf8_lossy(std::string_view(bytes));
}

std::size_t truncate_at_char_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t pos = limit;
  while (pos > 0 && is_cont(static_cast<unsigned char>(text[pos])))
    --pos;
  return pos;
}

}  // namespace qelvo::encoding
