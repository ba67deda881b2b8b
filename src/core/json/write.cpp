#include "core/json/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
#define QELVO_JSON_SSSE3 1
#endif

#include "core/encoding/cpu_features.hpp"
#include "core/json/detail/short_escapes.hpp"
#include "core/json/detail/wide_escape.hpp"
#include "core/json/parse.hpp"

namespace qelvo::json {

namespace {

// 0 = written as is, otherwise the letter of a short escape or 'u' for \u00xx.
struct EscapeTable {
  char code[256];
  constexpr EscapeTable() : code{} {
    for (int i = 0; i < 0x20; ++i)
      code[i] = 'u';
    for (const auto& [byte, letter] : detail::kShortEscapes)
      code[static_cast<unsigned char>(byte)] = letter;
  }
};
constexpr EscapeTable kEscape;

// Lays out the shortest digits `digits` (no point) with decimal exponent `point` (value =
// 0.digits × 10^point) in the house notation.
void layout(std::string& out, bool negative, std::string_view digits, int point) {
  if (negative) out.push_back('-');
  const int length = static_cast<int>(digits.size());
  const int k = point - length;  // value = digits × 10^k
  if (k >= 0 && point <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    out.append(digits.substr(0, static_cast<std::size_t>(point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(point)));
  } else if (point > -5 && point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, point - 1);
    out.append(buf, r.ptr);
  }
}

// Splits std::to_chars' shortest scientific form ("-1.5e-07") into digits and exponent.
template <class F>
void write_floating(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  char buf[64];
  // Where the plain notation applies and every whole number is exact (below 2^24 for a float,
  // 2^53 for a double), the shortest fixed form is already the text but for a ".0" on whole
  // numbers: one call instead of taking the scientific form apart. Above that the fixed form
  // would spell out the exact integer rather than the shortest digits.
  constexpr F kExactWhole = sizeof(F) == 4 ? F(16777216.0) : F(9007199254740992.0);
  const F magnitude = std::fabs(value);
  if (magnitude >= F(1e-5) && magnitude < kExactWhole) {
    auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, fixed.ptr);
    if (std::find(buf, fixed.ptr, '.') == fixed.ptr) out.append(".0");
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  char digits[32];
  int n = 0;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exponent);
  layout(out, negative, std::string_view(digits, static_cast<std::size_t>(n)), exponent + 1);
}

void write_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      out.append("null");
      return;
    case Kind::Bool:
      out.append(v.as_bool() ? "true" : "false");
      return;
    case Kind::Int:
      write_integer(out, v.int_unchecked());
      return;
    case Kind::UInt:
      write_unsigned(out, v.uint_unchecked());
      return;
    case Kind::Double:
      write_double(out, v.double_unchecked());
      return;
    case Kind::String:
      write_string(out, v.as_string());
      return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, m.key);
        out.push_back(':');
        write_value(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void write_double(std::string& out, double value) {
  write_floating(out, value);
}

void write_float(std::string& out, float value) {
  write_floating(out, value);
}

void write_integer(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void write_unsigned(std::string& out, std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

namespace {

// The bytes of [p, end) that are written escaped: `"`, `\` and control characters.
inline std::size_t escaped_count(const char* p, const char* end) {
  std::size_t count = 0;
  if (end - p >= 64 && encoding::has_avx512_vbmi2()) count = detail::wide_escaped_count(p, end);
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  // Per-byte counters (a hit is 0xff, so subtracting it adds one), summed before they can wrap.
  while (end - p >= 16) {
    __m128i counts = _mm_setzero_si128();
    for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Unsigned v <= 0x1f is min(v, 0x1f) == v; bytes >= 0x80 pass unescaped.
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                 _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
      counts = _mm_sub_epi8(counts, hit);
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p != end; ++p)
    count += kEscape.code[static_cast<unsigned char>(*p)] != 0;
  return count;
}

// Writes the escape of the byte `c` (one that needs one) at `w` and moves past it.
inline void put_escape(char*& w, unsigned char c) {
  const char code = kEscape.code[c];
  w[0] = '\\';
  if (code == 'u') {
    static constexpr char hex[] = "0123456789abcdef";
    w[1] = 'u';
    w[2] = '0';
    w[3] = '0';
    w[4] = hex[c >> 4];
    w[5] = hex[c & 15];
    w += 6;
  } else {
    w[1] = code;
    w += 2;
  }
}

#if defined(QELVO_JSON_SSSE3)
// Sixteen bytes at a time with every escape of the block done at once: each half of the block is
// spread out by one shuffle that doubles its escaped bytes, and the first of each pair becomes
// the backslash. A text with an escape every few words (prose with quotes and line breaks, a
// prompt) goes as fast as one without. Needs SSSE3 (every x86-64 processor of the last fifteen
// years has it; the others take the portable path).
struct SpreadTables {
  // For the escaped bytes of eight (a bit each): which input byte goes to each output byte.
  alignas(16) unsigned char shuffle[256][16];
  // 0xff at the output bytes that are backslashes.
  alignas(16) unsigned char slash[256][16];
  unsigned char length[256];
  constexpr SpreadTables() : shuffle{}, slash{}, length{} {
    for (int m = 0; m < 256; ++m) {
      int j = 0;
      for (int i = 0; i < 8; ++i) {
        if ((m >> i) & 1) {
          shuffle[m][j] = static_cast<unsigned char>(i);
          slash[m][j++] = 0xff;
        }
        shuffle[m][j++] = static_cast<unsigned char>(i);
      }
      length[m] = static_cast<unsigned char>(j);
      for (; j < 16; ++j)
        shuffle[m][j] = 0x80;
    }
  }
};
constexpr SpreadTables kSpread;

// The letters of the short escapes of the bytes 0x00-0x0f, 0 for those written \u00xx.
struct ControlLetters {
  alignas(16) char letter[16];
  constexpr ControlLetters() : letter{} {
    for (const auto& [byte, name] : detail::kShortEscapes)
      if (static_cast<unsigned char>(byte) < 16) letter[static_cast<unsigned char>(byte)] = name;
  }
};
constexpr ControlLetters kControlLetters;

// One half (the low eight bytes of `mapped`, escaped bytes `m`) spread out at `w`.
__attribute__((target("ssse3"))) inline char* spread_half(char* w, __m128i mapped, unsigned m,
                                                          __m128i slash) {
  const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread.shuffle[m]));
  const __m128i at = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread.slash[m]));
  const __m128i spread = _mm_shuffle_epi8(mapped, order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                   _mm_or_si128(_mm_and_si128(at, slash), _mm_andnot_si128(at, spread)));
  return w + kSpread.length[m];
}

// Escapes whole blocks of [p, end) at `w` (sixteen bytes of room past the text's own bound for
// the last store); `p` is left before the last fifteen bytes or fewer. A block with a control
// character that has no short escape is done byte by byte. Where escapes are `dense`, a block
// without one is spread out like any other (with nothing to spread): prose has a quote or a
// line break every few words, at random, and a branch on each block would mostly be guessed
// wrong. Where they are sparse, such a block is copied as it is.
template <bool dense>
__attribute__((target("ssse3"))) char* put_blocks_ssse3(char* w, const char*& p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  const __m128i low = _mm_set1_epi8(0x0f);
  const __m128i letters = _mm_load_si128(reinterpret_cast<const __m128i*>(kControlLetters.letter));
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i is_control = _mm_cmpeq_epi8(_mm_min_epu8(v, control), v);
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), is_control);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (!dense && mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      p += 16;
      w += 16;
      continue;
    }
    // Below 0x10 the low nibble picks the letter (pshufb reads only it); 0x10-0x1f have none.
    const __m128i letter =
        _mm_and_si128(_mm_shuffle_epi8(letters, v), _mm_cmpeq_epi8(_mm_min_epu8(v, low), v));
    const __m128i named =
        _mm_xor_si128(_mm_cmpeq_epi8(letter, _mm_setzero_si128()), _mm_set1_epi8(-1));
    if (_mm_movemask_epi8(_mm_andnot_si128(named, is_control)) != 0) {
      for (const char* stop = p + 16; p != stop; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (kEscape.code[c] == 0)
          *w++ = *p;
        else
          put_escape(w, c);
      }
      continue;
    }
    // The bytes as they follow their backslash: a control's letter, `"` and `\` themselves.
    const __m128i mapped = _mm_or_si128(letter, _mm_andnot_si128(is_control, v));
    w = spread_half(w, mapped, mask & 0xff, slash);
    w = spread_half(w, _mm_srli_si128(mapped, 8), mask >> 8, slash);
    p += 16;
  }
  return w;
}

#endif

// The extra room `put_string` may use past the text's own bound (the last store of a block).
constexpr std::size_t kBlockSlack = 16;

// The quoted text of [p, end), `escaped` of its bytes escaped, written at `w`; returns the end.
char* put_string(char* w, const char* p, const char* end, std::size_t escaped) {
  *w++ = '"';
  if (escaped == 0) {
    std::memcpy(w, p, static_cast<std::size_t>(end - p));
    w += end - p;
    *w++ = '"';
    return w;
  }
  if (end - p >= 64 && encoding::has_avx512_vbmi2()) w = detail::wide_escape(w, p, end);
#if defined(QELVO_JSON_SSSE3)
  if (encoding::has_ssse3()) {
    // Dense: on average a byte to escape in every 32 or fewer.
    if (escaped * 32 >= static_cast<std::size_t>(end - p))
      w = put_blocks_ssse3<true>(w, p, end);
    else
      w = put_blocks_ssse3<false>(w, p, end);
  }
#endif
  for (;;) {
#if defined(__SSE2__)
    // Copied before it is looked at: the bytes from the first one that needs an escape on are
    // then overwritten. Room for the block is there, since every byte still to come takes at
    // least one byte of output.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1f);
    int mask = 0;
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                 _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
      mask = _mm_movemask_epi8(hit);
      if (mask != 0) break;
      p += 16;
      w += 16;
    }
    if (mask != 0) {
      const auto n = __builtin_ctz(static_cast<unsigned>(mask));
      p += n;
      w += n;
    } else
#endif
    {
      while (p != end && kEscape.code[static_cast<unsigned char>(*p)] == 0)
        *w++ = *p++;
      if (p == end) break;
    }
    put_escape(w, static_cast<unsigned char>(*p++));
  }
  *w++ = '"';
  return w;
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  const std::size_t escaped = escaped_count(p, end);
  // The most the text can take: quotes, text, and five more bytes for each escape (\u00xx).
  const std::size_t most = text.size() + 2 + 5 * escaped;
  const std::size_t at = out.size();
  // Room beyond this string for what follows it (the rest of a body or a result), so that a long
  // text is not copied again to grow the buffer right after it has been written.
  if (out.capacity() - at < most + kBlockSlack) out.reserve(at + most + (most >> 4) + 64);
  out.resize_and_overwrite(at + most + kBlockSlack, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(put_string(data + at, p, end, escaped) - data);
  });
}

std::size_t escaped_byte_count(std::string_view text) noexcept {
  return escaped_count(text.data(), text.data() + text.size());
}

std::string write(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

void write(std::string& out, const Value& value) {
  write_value(out, value);
}

// ---- ValueBuilder -----------------------------------------------------------------------------

ValueBuilder& ValueBuilder::value(double d) {
  if (!std::isfinite(d)) return put(Value());
  return put(Value(d));
}

ValueBuilder& ValueBuilder::raw(std::string_view json) {
  Expected<Value> v = parse(json);
  if (!v) throw std::logic_error(cat({"ValueBuilder::raw: ", v.error().to_string()}));
  return put(std::move(*v));
}

ValueBuilder& ValueBuilder::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return *this;
  }
  Value& top = *stack_.back();
  if (top.is_array())
    top.as_array().push_back(std::move(v));
  else
    // An emitter writes each key once, as the text writer does: no need to look for it first.
    top.as_object().push_back(std::move(key_), std::move(v));
  return *this;
}

void ValueBuilder::open(Value container) {
  Value* slot;
  if (stack_.empty()) {
    root_ = std::move(container);
    slot = &root_;
  } else {
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.as_array().push_back(std::move(container));
      slot = &top.as_array().back();
    } else {
      Object& object = top.as_object();
      object.push_back(std::move(key_), std::move(container));
      slot = &object.member(object.size() - 1).value;
    }
  }
  stack_.push_back(slot);
}

}  // namespace qelvo::json
