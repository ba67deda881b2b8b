#include "python/long_str.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QELVO_LATIN1_SSSE3 1
#endif

#include "core/encoding/cpu_features.hpp"
#include "python/args.hpp"
#include "python/blocking.hpp"
#include "python/py_ref.hpp"
#include "python/py_str.hpp"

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

// The bytes of a block that cannot be Latin-1 in well-formed UTF-8 (`carry`: the block before
// ended with a lead byte): any high byte but the two leads and the continuations, and a
// continuation where no lead comes before it or a lead's byte after it that is none.
inline std::uint32_t not_latin1(const Latin1Marks& m, std::uint32_t carry) {
  return (m.high & ~(m.lead | m.cont)) | (m.cont ^ (((m.lead << 1) | carry) & 0xFFFF));
}

// The sixteen bytes of `v` (`last`: the block before, whose last byte may lead into this one)
// as Latin-1 at `w`, which moves past them: a byte for each but the lead bytes. The two halves
// are stored eight bytes each, so that nothing past w + 16 is written.
__attribute__((target("ssse3"))) inline void latin1_block(const Latin1Marks& m, __m128i v,
                                                          __m128i last, char*& w) {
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

// How far latin1_prefix_in_place got: the Latin-1 text it wrote from the start, and the bytes of
// UTF-8 that text was read from. From `read` on the text is as it was.
struct Latin1Prefix {
  std::size_t written = 0;
  std::size_t read = 0;
};

// Where the Latin-1 rewrite stops before the block at `p` (or the text's end): a lead byte that
// ended the block before was left out of what was written and may have been written over, so it
// is put back in front of what is left.
__attribute__((target("ssse3"))) inline Latin1Prefix stopped(char* text, const char* p,
                                                             const char* w, __m128i last,
                                                             std::uint32_t carry) {
  std::size_t read = static_cast<std::size_t>(p - text);
  if (carry != 0) {
    --read;
    text[read] = static_cast<char>(_mm_extract_epi16(last, 7) >> 8);
  }
  return {static_cast<std::size_t>(w - text), read};
}

// Rewrites the text as Latin-1 in its own place for as long as its characters are all below
// U+0100 in well-formed UTF-8, checked and rewritten in one pass, each block the same way without
// a branch on what it holds (prose has a non-ASCII letter every few words, at random). A block is
// checked and read before its bytes are written, and never more than its sixteen bytes are
// written, at or before where it was read: what is still to be read stays as it was.
__attribute__((target("ssse3"))) Latin1Prefix latin1_prefix_in_place(char* text, std::size_t size) {
  const char* p = text;
  const char* const end = text + size;
  char* w = text;
  __m128i last = _mm_setzero_si128();
  std::uint32_t carry = 0;
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const Latin1Marks m = latin1_marks(v);
    if (not_latin1(m, carry) != 0) return stopped(text, p, w, last, carry);
    if (m.high == 0 && w == p) {
      w += 16;  // ASCII before anything was rewritten: it is already in its place
    } else {
      latin1_block(m, v, last, w);
    }
    last = v;
    carry = m.lead >> 15;
  }
  if (p != end) {
    // The padding NULs come out last, after the tail's own bytes, and are left out; a lead byte
    // at the very end has a NUL after it, which is no continuation.
    const auto n = static_cast<std::size_t>(end - p);
    const __m128i v = tail_block(p, n);
    const Latin1Marks m = latin1_marks(v);
    if (not_latin1(m, carry) != 0) return stopped(text, p, w, last, carry);
    char out[16];
    char* o = out;
    latin1_block(m, v, last, o);
    const auto made = static_cast<std::size_t>(o - out) - (16 - n);
    std::memcpy(w, out, made);
    w += made;
    carry = 0;
  }
  if (carry != 0) return stopped(text, p, w, last, carry);
  return {static_cast<std::size_t>(w - text), size};
}

// The same rewrite 64 bytes at a time, for processors with AVX-512 byte permutations and
// compression: a block's characters are worked out in place and its lead bytes squeezed out.
QELVO_AVX512_BEGIN

// Each byte of a block from the one before it: the first from the last byte of the block before.
struct FromBefore {
  alignas(64) unsigned char index[64];
  constexpr FromBefore() : index{} {
    index[0] = 63;
    for (int i = 1; i < 64; ++i)
      index[i] = static_cast<unsigned char>(64 + i - 1);
  }
};
constexpr FromBefore kFromBefore;

Latin1Prefix latin1_prefix_in_place_avx512(char* text, std::size_t size) {
  const char* p = text;
  const char* const end = text + size;
  char* w = text;
  const __m512i from_before = _mm512_load_si512(kFromBefore.index);
  __m512i last = _mm512_setzero_si512();
  std::uint64_t carry = 0;
  while (p != end) {
    // The last block is read with NULs after its end, and its text stored as far as it goes: a
    // lead byte at the very end has a NUL after it, which is no continuation.
    const auto n = static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - p, 64));
    const std::uint64_t in = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(in, p);
    const std::uint64_t lead =
        _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xFE))),
                               _mm512_set1_epi8(static_cast<char>(0xC2)));
    const std::uint64_t cont = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC0)));
    const std::uint64_t high = _mm512_movepi8_mask(v);
    const std::uint64_t bad = (high & ~(lead | cont)) | (cont ^ ((lead << 1) | carry));
    if (bad != 0) {
      std::size_t read = static_cast<std::size_t>(p - text);
      if (carry != 0) {
        // The block before ended with a lead byte, left out of what was written and perhaps
        // written over: it goes back in front of what is left.
        alignas(64) char before[64];
        _mm512_store_si512(before, last);
        --read;
        text[read] = before[63];
      }
      return {static_cast<std::size_t>(w - text), read};
    }
    // A continuation byte becomes the character: two bits of the byte before it, six of its own.
    const __m512i before = _mm512_permutex2var_epi8(last, from_before, v);
    const __m512i value =
        _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(before, _mm512_set1_epi8(3)), 6),
                        _mm512_and_si512(v, _mm512_set1_epi8(0x3F)));
    const std::uint64_t keep = ~lead & in;
    const __m512i out = _mm512_maskz_compress_epi8(keep, _mm512_mask_mov_epi8(v, cont, value));
    const auto made = static_cast<unsigned>(std::popcount(keep));
    _mm512_mask_storeu_epi8(w, made == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << made) - 1,
                            out);
    w += made;
    p += n;
    last = v;
    carry = lead >> 63;
  }
  return {static_cast<std::size_t>(w - text), size};
}

QELVO_AVX512_END

// Latin-1 text back as UTF-8, for the rare text that is not UTF-8 after a Latin-1 start.
std::string latin1_as_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(2 * latin1.size());
  for (const char c : latin1) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

#endif

}  // namespace

PyObject* new_long_str(char* data, std::size_t size) {
  const std::string_view text(data, size);
#if defined(QELVO_LATIN1_SSSE3)
  if (text.size() >= kShortText && encoding::has_ssse3()) {
    const Latin1Prefix done = encoding::has_avx512_vbmi2()
                                  ? latin1_prefix_in_place_avx512(data, size)
                                  : latin1_prefix_in_place(data, size);
    const std::string_view head(data, done.written);
    if (done.read == text.size())
      return PyUnicode_DecodeLatin1(head.data(), static_cast<Py_ssize_t>(head.size()), nullptr);
    const std::string_view rest = text.substr(done.read);
    if (done.read == 0) return new_str(rest);
    // A Latin-1 start, then wider characters: the two parts' strs joined.
    PyObject* tail = new_str(rest);
    if (tail == nullptr) {
      // Not UTF-8: the decoder's error, of the whole text as it came.
      PyErr_Clear();
      return new_str(latin1_as_utf8(head).append(rest));
    }
    PyObject* start =
        PyUnicode_DecodeLatin1(head.data(), static_cast<Py_ssize_t>(head.size()), nullptr);
    PyObject* whole = start == nullptr ? nullptr : PyUnicode_Concat(start, tail);
    Py_XDECREF(start);
    Py_DECREF(tail);
    return whole;
  }
#endif
  return new_str(text);
}

PyObject* new_long_str(std::string& text) {
  return new_long_str(text.data(), text.size());
}

PyObject* new_pieced_str(PiecedText& text) {
  const std::vector<json::TextPiece>& pieces = text.pieces;
  if (pieces.empty()) return new_long_str(text.text);
  // Every other part of the whole: the text before the first piece, between each two, after the
  // last.
  const std::size_t parts = 2 * pieces.size() + 1;
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(parts)));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = *pieces[i].text;
    PyRef made;
    for (std::size_t j = 0; j < i && !made; ++j) {
      const std::string& before = *pieces[j].text;
      if (&before == &piece || before == piece)
        made = PyRef::borrow(PyList_GetItem(list.get(), static_cast<Py_ssize_t>(2 * j + 1)));
    }
    if (!made) made = PyRef::steal(new_str(piece));
    if (!made) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(2 * i + 1), made.release());
  }
  without_lock([&] { text.holds.reset(); });
  std::size_t from = 0;
  for (std::size_t i = 0; i <= pieces.size(); ++i) {
    const std::size_t to = i < pieces.size() ? pieces[i].at : text.text.size();
    PyObject* part = new_long_str(text.text.data() + from, to - from);
    if (part == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(2 * i), part);
    from = to;
  }
  PyRef empty = PyRef::steal(PyUnicode_FromStringAndSize("", 0));
  if (!empty) return nullptr;
  return PyUnicode_Join(empty.get(), list.get());
}

}  // namespace qelvo::python
