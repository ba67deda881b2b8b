#include "python/long_str.hpp"

#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
#define QELVO_LATIN1_SSSE3 1
#endif

#include "python/args.hpp"

namespace qelvo::python {
namespace {

#if defined(QELVO_LATIN1_SSSE3)

// Below this a text goes to the UTF-8 decoder as it is: a pass of our own would cost more than it
// saves.
constexpr std::size_t kShortText = 4096;

// For the bytes of eight that are kept (a bit each): which input byte goes to each output byte,
// and how many there are.
struct KeepTables {
  alignas(16) unsigned char shuffle[256][16];
  unsigned char count[256];
  constexpr KeepTables() : shuffle{}, count{} {
    for (int m = 0; m < 256; ++m) {
      int j = 0;
      for (int i = 0; i < 8; ++i)
        if ((m >> i) & 1) shuffle[m][j++] = static_cast<unsigned char>(i);
      count[m] = static_cast<unsigned char>(j);
      for (; j < 16; ++j)
        shuffle[m][j] = 0x80;
    }
  }
};
constexpr KeepTables kKeep;

// The lead bytes of the two-byte forms of U+0080-U+00FF (C2, C3) among the sixteen of `v`, a
// bit each, and their continuation bytes (80-BF: below C0 as signed bytes).
struct Latin1Marks {
  __m128i is_cont;
  std::uint32_t lead, cont, high;
};
__attribute__((target("ssse3"))) inline Latin1Marks latin1_marks(__m128i v) {
  const __m128i is_lead = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))),
                                         _mm_set1_epi8(static_cast<char>(0xC2)));
  const __m128i is_cont = _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0)));
  return {is_cont, static_cast<std::uint32_t>(_mm_movemask_epi8(is_lead)),
          static_cast<std::uint32_t>(_mm_movemask_epi8(is_cont)),
          static_cast<std::uint32_t>(_mm_movemask_epi8(v))};
}

// The last bytes of a text, fewer than sixteen, padded with NULs.
__attribute__((target("ssse3"))) inline __m128i tail_block(const char* p, std::size_t n) {
  alignas(16) char tail[16] = {};
  std::memcpy(tail, p, n);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
}

enum class Widest : std::uint8_t { Ascii, Latin1, Other };

// What widest_char has seen so far: bytes that cannot be Latin-1 in well-formed UTF-8, any byte
// >= 0x80, and whether the block before ended with a lead byte.
struct WidestScan {
  std::uint32_t bad = 0;
  std::uint32_t high = 0;
  std::uint32_t carry = 0;
};

// One block of widest_char. A function of its own with the target of the marks, not a lambda: a
// lambda has no target of its own, so the marks would not be inlined into it and each block would
// make a call.
__attribute__((target("ssse3"))) inline void scan_block(WidestScan& scan, __m128i v) {
  const Latin1Marks m = latin1_marks(v);
  scan.bad |= (m.high & ~(m.lead | m.cont)) | (m.cont ^ (((m.lead << 1) | scan.carry) & 0xFFFF));
  scan.high |= m.high;
  scan.carry = m.lead >> 15;
}

// Whether every character of the text is ASCII, or below U+0100 in well-formed UTF-8, or
// neither: each block checked the same way, without a branch on what it holds (prose has a
// non-ASCII letter every few words, at random).
__attribute__((target("ssse3"))) Widest widest_char(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  WidestScan scan;
  for (; end - p >= 16; p += 16)
    scan_block(scan, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  if (p != end) scan_block(scan, tail_block(p, static_cast<std::size_t>(end - p)));
  if ((scan.bad | scan.carry) != 0) return Widest::Other;
  return scan.high == 0 ? Widest::Ascii : Widest::Latin1;
}

// The sixteen bytes of `v` (`last`: the block before, whose last byte may lead into this one)
// as Latin-1 at `w`, which moves past them: a byte for each but the lead bytes. The two halves
// are stored eight bytes each, so that nothing past w + 16 is written.
__attribute__((target("ssse3"))) inline void latin1_block(__m128i v, __m128i last, char*& w) {
  const Latin1Marks m = latin1_marks(v);
  // A continuation byte becomes the character: two bits of the byte before it, six of its own.
  const __m128i before = _mm_alignr_epi8(v, last, 15);
  const __m128i value = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(before, _mm_set1_epi8(3)), 6),
                                     _mm_and_si128(v, _mm_set1_epi8(0x3F)));
  const __m128i out = _mm_or_si128(_mm_and_si128(m.is_cont, value), _mm_andnot_si128(m.is_cont, v));
  const std::uint32_t keep = ~m.lead & 0xFFFF;
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(kKeep.shuffle[keep & 0xFF]));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(kKeep.shuffle[keep >> 8]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(out, lo));
  w += kKeep.count[keep & 0xFF];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(_mm_srli_si128(out, 8), hi));
  w += kKeep.count[keep >> 8];
}

// Rewrites text that widest_char found Latin-1 as Latin-1 in its own place and returns its new
// length. A block is read before its bytes are written, and never more than its sixteen bytes
// are written, at or before where it was read: what is still to be read stays as it was.
__attribute__((target("ssse3"))) std::size_t latin1_in_place(char* text, std::size_t size) {
  const char* p = text;
  const char* const end = text + size;
  char* w = text;
  __m128i last = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    latin1_block(v, last, w);
    last = v;
  }
  if (p != end) {
    // The padding NULs come out last, after the tail's own bytes, and are left out.
    const auto n = static_cast<std::size_t>(end - p);
    char out[16];
    char* o = out;
    latin1_block(tail_block(p, n), last, o);
    const auto made = static_cast<std::size_t>(o - out) - (16 - n);
    std::memcpy(w, out, made);
    w += made;
  }
  return static_cast<std::size_t>(w - text);
}

bool has_ssse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

#endif

}  // namespace

PyObject* new_long_str(std::string& text) {
#if defined(QELVO_LATIN1_SSSE3)
  if (text.size() >= kShortText && has_ssse3() && widest_char(text) == Widest::Latin1) {
    const std::size_t length = latin1_in_place(text.data(), text.size());
    return PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(length), nullptr);
  }
#endif
  return new_str(text);
}

}  // namespace qelvo::python
