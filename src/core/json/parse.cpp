#include "core/json/parse.hpp"

#include "core/encoding/cpu_features.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/json/array_watcher.hpp"
#include "core/json/decimal.hpp"
#include "core/json/detail/short_escapes.hpp"
#include "core/json/detail/wide_unescape.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <string>

namespace qelvo::json {

Position position_of(std::string_view text, std::size_t offset) noexcept {
  if (offset > text.size()) offset = text.size();
  Position p{1, 0};
  const char* s = text.data();
  const char* last_newline = nullptr;
  for (const char* c = s; c < s + offset; ++c) {
    c = static_cast<const char*>(std::memchr(c, '\n', static_cast<std::size_t>(s + offset - c)));
    if (!c) break;
    ++p.line;
    last_newline = c;
  }
  std::size_t line_start = last_newline ? static_cast<std::size_t>(last_newline - s) + 1 : 0;
  p.column = static_cast<std::uint32_t>(offset - line_start);
  return p;
}

namespace {

// Bytes that end the fast scan of a string: the quote, the backslash, control characters and
// every non-ASCII byte (validated as UTF-8 on the slow path).
constexpr bool plain_byte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain{} {
    for (int i = 0; i < 256; ++i)
      plain[i] = plain_byte(static_cast<unsigned char>(i));
  }
};
constexpr PlainTable kPlain;

// The first byte of [p, end) that is not plain (end if none): sixteen (or eight) bytes at a time.
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    if (const std::uint32_t mask = plain_stop_mask(p)) return p + std::countr_zero(mask);
    p += 16;
  }
#else
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t quote = w ^ (ones * '"');
    std::uint64_t slash = w ^ (ones * '\\');
    std::uint64_t special =
        ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (w - ones * 0x20) | w;
    if (special & highs) break;
    p += 8;
  }
#endif
  while (p != end && kPlain.plain[static_cast<unsigned char>(*p)])
    ++p;
  return p;
}

#if defined(__SSE2__)
// One bit per byte of the sixteen at `p` that ends a run of text in any script: a quote, a
// backslash or a control character.
inline std::uint32_t text_stop_mask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(hit));
}
#endif

// The first quote, backslash or control character of [p, end) (end if none): where a run of text
// that may hold any script ends.
inline const char* skip_text(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16)
    if (const std::uint32_t mask = text_stop_mask(p)) return p + std::countr_zero(mask);
#endif
  while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
    ++p;
  return p;
}

// Whether the run of text at `p` goes on for a block at least: only then is it checked a block at
// a time (a shorter one costs less a character at a time, and most runs of accented prose are).
inline bool long_text_run(const char* p, const char* end) {
#if defined(__SSE2__)
  return end - p >= 16 && text_stop_mask(p) == 0;
#else
  return false;
#endif
}

inline bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Writes the UTF-8 form of a code point at `w` (up to four bytes) and moves past it.
inline void put_utf8(char*& w, std::uint32_t cp) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xc0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xe0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *w++ = static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *w++ = static_cast<char>(0xf0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *w++ = static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The UTF-8 form of a code point below 0x10000 (the first byte lowest) and its length, every form
// worked out and one picked without a branch.
inline std::uint32_t bmp_utf8(std::uint32_t cp, std::uint32_t& length) {
  const std::uint32_t two = (0xc0 | (cp >> 6)) | ((0x80 | (cp & 0x3f)) << 8);
  const std::uint32_t three =
      (0xe0 | (cp >> 12)) | ((0x80 | ((cp >> 6) & 0x3f)) << 8) | ((0x80 | (cp & 0x3f)) << 16);
  length = 1 + static_cast<std::uint32_t>(cp >= 0x80) + static_cast<std::uint32_t>(cp >= 0x800);
  return cp < 0x80 ? cp : (cp < 0x800 ? two : three);
}

using detail::kUnescape;

// The value of each hex digit, -1 for any other byte.
struct HexTable {
  signed char value[256];
  constexpr HexTable() : value{} {
    for (int i = 0; i < 256; ++i)
      value[i] = -1;
    for (int i = 0; i < 10; ++i)
      value['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      value['a' + i] = static_cast<signed char>(10 + i);
      value['A' + i] = static_cast<signed char>(10 + i);
    }
  }
};
constexpr HexTable kHex;

// The number the four hex digits at `p` write, or -1 if one of them is no digit.
inline int hex_value4(const char* p) {
  const int a = kHex.value[static_cast<unsigned char>(p[0])];
  const int b = kHex.value[static_cast<unsigned char>(p[1])];
  const int c = kHex.value[static_cast<unsigned char>(p[2])];
  const int d = kHex.value[static_cast<unsigned char>(p[3])];
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

// The escape at `p` (a backslash, six bytes readable) when it is one of the two common kinds, a
// short escape or a \u escape of a character outside the surrogates: its text is written at `w`,
// which moves past it, and the escape's length is returned; 0 for any other escape. Both kinds
// are worked out and one is picked without a branch on the kind: prose mixes them at random
// (quotes and line breaks beside the \u escapes that json.dumps writes for every non-ASCII letter).
[[gnu::always_inline]] inline int common_escape(const char* p, char*& w) {
  const char byte = kUnescape.byte[static_cast<unsigned char>(p[1])];
  const int cp = hex_value4(p + 2);
  const bool u = p[1] == 'u' && cp >= 0 && (cp < 0xd800 || cp > 0xdfff);
  if (byte == 0 && !u) return 0;
  std::uint32_t length = 0;
  std::uint32_t bytes = bmp_utf8(static_cast<std::uint32_t>(cp) & 0xffff, length);
  const bool short_escape = byte != 0;
  bytes = short_escape ? static_cast<unsigned char>(byte) : bytes;
  length = short_escape ? 1 : length;
  w[0] = static_cast<char>(bytes);
  w[1] = static_cast<char>(bytes >> 8);
  w[2] = static_cast<char>(bytes >> 16);
  w += length;
  return short_escape ? 2 : 6;
}

#if defined(__SSE2__)
// The bytes of the 64 at `p` that end a plain run, a bit each: the quote, the backslash, control
// characters and every byte >= 0x80 (the signed compare flags the last two at once). The
// backslashes alone go to `slashes`.
inline std::uint64_t special_bits64(const char* p, std::uint64_t& slashes) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  std::uint64_t bits = 0;
  slashes = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i is_slash = _mm_cmpeq_epi8(v, slash);
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), is_slash), _mm_cmplt_epi8(v, space));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * i);
    slashes |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_slash)))
               << (16 * i);
  }
  return bits;
}

// Copies `n` (at most 64) bytes from `from` to `to` sixteen at a time: up to fifteen bytes past
// each end are read and written, which the caller has room for.
inline void copy_run(char* to, const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
}
#endif

inline int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}
inline unsigned digit(char c) {
  return static_cast<unsigned>(c - '0');
}

// The number written by eight digit values (0..9, the first in the lowest byte).
inline std::uint64_t eight_digits(std::uint64_t d) {
  d = d * 10 + (d >> 8);  // pairs of digits in every other byte
  return (((d & 0x000000ff000000ff) * (100 + (1000000ULL << 32))) +
          (((d >> 16) & 0x000000ff000000ff) * (1 + (10000ULL << 32)))) >>
         32;
}

// Reads the run of digits at p into `mantissa` (which wraps past 19 digits: the caller counts
// them), eight bytes at a time while eight are at hand.
inline const char* gather_digits(const char* p, const char* end, std::uint64_t& mantissa) {
  static constexpr std::uint64_t kTens[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    const std::uint64_t d = v ^ 0x3030303030303030;  // digits become 0..9
    // The high bit of each byte that is no digit (d >= 10). A carry can only spoil the bytes
    // after such a byte, and only the first one counts.
    const std::uint64_t other = ((d + 0x7676767676767676) | d) & 0x8080808080808080;
    if (other == 0) {
      mantissa = mantissa * 100000000 + eight_digits(d);
      p += 8;
      continue;
    }
    const int n = std::countr_zero(other) >> 3;
    if (n != 0) {
      // The n digits with zeros (leading digits of no weight) shifted in before them.
      mantissa = mantissa * kTens[n] + eight_digits(d << (64 - 8 * n));
      p += n;
    }
    return p;
  }
  while (p != end && is_digit(*p)) {
    mantissa = mantissa * 10 + digit(*p);
    ++p;
  }
  return p;
}

// The stacks of a parse, kept per thread so that small documents do not pay for growing them.
struct Scratch {
  std::vector<Value> values;
  std::vector<Member> members;
  bool busy = false;
};

class Parser {
  friend class qelvo::json::TextScanner;

 public:
  Parser(std::string_view text, std::uint32_t max_depth, bool keep, Scratch& scratch,
         ArrayWatcher* watcher = nullptr)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        text_(text),
        max_depth_(max_depth),
        keep_(keep),
        watcher_(watcher),
        scratch_(scratch) {}
  // Standing at `pos`, for one step of a TextScanner.
  Parser(std::string_view text, std::size_t pos, Scratch& scratch)
      : Parser(text, 1, false, scratch) {
    p_ = text.data() + pos;
  }

  Expected<Value> run() {
    Value root;
    if (!parse_value(root)) return std::unexpected(std::move(error_));
    skip_ws();
    if (p_ != end_) {
      peek_error("trailing characters");
      return std::unexpected(std::move(error_));
    }
    return root;
  }

  bool had_duplicates() const { return had_duplicates_; }

 private:
  // Failures are placed like the positions of a reading cursor: `fail_here` just after the last
  // byte consumed, `peek_error` at the byte looked at (which is counted as read).
  bool fail_at(std::size_t offset, const char* message, Error::Category category) {
    error_ = Error{category, message, position_of(text_, offset)};
    return false;
  }
  bool fail_here(const char* message, Error::Category c = Error::Category::Syntax) {
    return fail_at(static_cast<std::size_t>(p_ - begin_), message, c);
  }
  bool peek_error(const char* message, Error::Category c = Error::Category::Syntax) {
    std::size_t offset = static_cast<std::size_t>(p_ - begin_) + 1;
    return fail_at(offset > text_.size() ? text_.size() : offset, message, c);
  }
  bool eof_here(const char* message) { return fail_here(message, Error::Category::Eof); }
  bool eof_peek(const char* message) { return peek_error(message, Error::Category::Eof); }

  void skip_ws() {
    // Compact text has none: one test for that.
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ != end_ && is_ws(*p_))
      ++p_;
  }

  std::uint32_t offset() const {
    std::size_t o = static_cast<std::size_t>(p_ - begin_);
    return o > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(o);
  }

  bool parse_value(Value& out) {
    skip_ws();
    if (p_ == end_) return eof_peek("EOF while parsing a value");
    std::uint32_t start = offset();
    switch (*p_) {
      case 'n':
        if (!literal("null")) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        out = Value(true);
        break;
      case 'f':
        if (!literal("false")) return false;
        out = Value(false);
        break;
      case '"': {
        ++p_;
        std::string& s = out.emplace_string();
        std::string_view view;
        if (!parse_string(s, view)) return false;
        if (view.data()) s.assign(view.data(), view.size());
        break;
      }
      case '[':
        if (!parse_array(out)) return false;
        break;
      case '{':
        if (!parse_object(out)) return false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!parse_number(out)) return false;
        break;
      default:
        return peek_error("expected value");
    }
    out.set_offset(start);
    return true;
  }

  bool literal(const char* word) {
    ++p_;
    for (const char* w = word + 1; *w; ++w) {
      if (p_ == end_) return eof_here("EOF while parsing a value");
      if (*p_++ != *w) return fail_here("expected ident");
    }
    return true;
  }

  bool enter() {
    if (++depth_ >= max_depth_) return peek_error("recursion limit exceeded");
    ++p_;
    return true;
  }

  // Elements and members are gathered on parser-owned stacks and moved into their container
  // once its size is known, so that no container grows by reallocation. An array as long as the
  // last one closed at its depth (the rows of an embeddings reply, of a matrix) is big enough
  // for that move to cost, and its size is foretold: it is read straight into an array of that
  // capacity instead.
  bool parse_array(Value& out) {
    if (!enter()) return false;
    std::uint32_t* const last_size = depth_ < kSizedDepths ? &last_sizes_[depth_] : nullptr;
    if (last_size && *last_size >= kForetoldSize) {
      Array& array = out.emplace_array();
      array.reserve(*last_size);
      if (!elements<true>(array)) return false;
      // A foretelling far off leaves no more than a quarter of the room unused.
      if (array.size() < array.capacity() - array.capacity() / 4) array.shrink_to_fit();
      *last_size = static_cast<std::uint32_t>(array.size());
      if (watcher_) watcher_->completed(array);
      return true;
    }
    const std::size_t base = value_stack_.size();
    if (!elements<false>(value_stack_)) return false;
    const auto first_element = value_stack_.begin() + static_cast<std::ptrdiff_t>(base);
    out.emplace_array().assign(std::make_move_iterator(first_element),
                               std::make_move_iterator(value_stack_.end()));
    value_stack_.erase(first_element, value_stack_.end());
    if (last_size) *last_size = static_cast<std::uint32_t>(out.as_array().size());
    if (watcher_) watcher_->completed(out.as_array());
    return true;
  }

  static constexpr std::uint32_t kSizedDepths = 8;
  static constexpr std::uint32_t kForetoldSize = 64;

  // The elements of an array, after its '[', up to and past its ']', appended to `into`: the
  // array itself, or else the parser's stack (which the containers among them use too, so that
  // each of those is built apart and moved on).
  template <bool kOwn>
  bool elements(Array& into) {
    bool first = true;
    for (;;) {
      skip_ws();
      if (p_ == end_) return eof_peek("EOF while parsing a list");
      if (*p_ == ']') break;
      if (!first) {
        if (*p_ != ',') return peek_error("expected `,` or `]`");
        ++p_;
        skip_ws();
        if (p_ == end_) return eof_peek("EOF while parsing a value");
        if (*p_ == ']') return peek_error("trailing comma");
      }
      first = false;
      if (*p_ == '-' || is_digit(*p_)) {
        if (!number_run(into)) return false;
      } else if (!kOwn && (*p_ == '[' || *p_ == '{')) {
        Value element;
        if (!parse_value(element)) return false;
        into.push_back(std::move(element));
      } else if (!parse_value(into.emplace_back())) {
        return false;
      }
    }
    ++p_;
    --depth_;
    return true;
  }

  // Arrays of numbers are the bulk of big documents: the numbers that follow each other with
  // nothing but a comma and white space between them are read here in one loop, which leaves
  // before the first comma that no number follows (or at whatever else comes), for the array's
  // loop to judge.
  bool number_run(Array& into) {
    for (;;) {
      const std::uint32_t start = offset();
      Value& element = into.emplace_back();
      if (!parse_number(element)) return false;
      element.set_offset(start);
      const char* p = p_;
      while (p != end_ && is_ws(*p))
        ++p;
      if (p == end_ || *p != ',') return true;
      const char* const comma = p;
      ++p;
      while (p != end_ && is_ws(*p))
        ++p;
      if (p == end_ || (*p != '-' && !is_digit(*p))) {
        p_ = comma;
        return true;
      }
      p_ = p;
    }
  }

  // Small objects collect their members on the stack (searched linearly for repeated keys); a
  // big one moves into its Object early and goes on with the Object's index.
  static constexpr std::size_t kStackedMembers = 16;

  bool parse_object(Value& out) {
    if (!enter()) return false;
    const std::size_t base = member_stack_.size();
    Object* direct = nullptr;
    bool first = true;
    std::string key_buffer;
    for (;;) {
      skip_ws();
      if (p_ == end_) return eof_peek("EOF while parsing an object");
      if (*p_ == '}') break;
      if (!first) {
        if (*p_ != ',') return peek_error("expected `,` or `}`");
        ++p_;
        skip_ws();
        if (p_ == end_) return eof_peek("EOF while parsing a value");
      }
      first = false;
      if (*p_ != '"') {
        if (*p_ == '}') return peek_error("trailing comma");
        return peek_error("key must be a string");
      }
      ++p_;
      key_buffer.clear();
      std::string_view key;
      if (!parse_string(key_buffer, key)) return false;
      if (!key.data()) key = key_buffer;
      skip_ws();
      if (p_ == end_) return eof_peek("EOF while parsing an object");
      if (*p_ != ':') return peek_error("expected `:`");
      ++p_;
      Value* existing = nullptr;
      if (direct) {
        existing = direct->find(key);
      } else {
        for (std::size_t i = base; i < member_stack_.size(); ++i) {
          const std::string& k = member_stack_[i].key;
          if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0) {
            existing = &member_stack_[i].value;
            break;
          }
        }
      }
      if (existing) {
        had_duplicates_ = true;
        if (!keep_) {
          // The last value wins, at the place of the first key.
          Value v;
          if (!parse_value(v)) return false;
          // Re-find: the nested parse may have moved the member stack.
          if (direct)
            *direct->find(key) = std::move(v);
          else
            *find_stacked(base, key) = std::move(v);
          if (watcher_) watcher_->dropped();
          continue;
        }
      }
      if (direct) {
        // The key view may point into key_buffer; append copies it before the value is parsed.
        if (!parse_value(direct->append(key))) return false;
        continue;
      }
      std::string stacked_key(key);
      Value v;
      if (!parse_value(v)) return false;
      member_stack_.emplace_back(std::move(stacked_key), std::move(v));
      if (member_stack_.size() - base == kStackedMembers) {
        direct = &out.emplace_object();
        move_members(*direct, base);
      }
    }
    ++p_;
    --depth_;
    if (!direct) move_members(out.emplace_object(), base);
    return true;
  }

  Value* find_stacked(std::size_t base, std::string_view key) {
    for (std::size_t i = base; i < member_stack_.size(); ++i)
      if (member_stack_[i].key == key) return &member_stack_[i].value;
    return nullptr;
  }

  void move_members(Object& target, std::size_t base) {
    target.reserve(member_stack_.size() - base);
    for (std::size_t i = base; i < member_stack_.size(); ++i)
      target.push_back(std::move(member_stack_[i]));
    member_stack_.resize(base);
  }

  // Parses the rest of a string after its opening quote. When the string has no escapes, `view`
  // points into the input and `buffer` is untouched; otherwise the decoded text is in `buffer`
  // and `view` stays empty (null data).
  bool parse_string(std::string& buffer, std::string_view& view) {
    const char* run = p_;
    for (;;) {
      p_ = skip_plain(p_, end_);
      if (p_ == end_) return eof_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        view = std::string_view(run, static_cast<std::size_t>(p_ - run));
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        if (!pass_utf8()) return false;
        continue;
      }
      if (c == '\\') return parse_escaped_string(run, buffer);
      // A control character.
      ++p_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  // Validates the run of text at p_ (at a byte >= 0x80) up to the next quote, backslash or control
  // character and passes it: a long run in one pass, a short one (or a fault, for its place) a
  // character at a time. A fault is gone to straight: going back to the string's loop at each
  // ASCII byte would check the rest of a long run again from every character on.
  [[gnu::noinline]] bool pass_utf8() {
    if (long_text_run(p_, end_)) {
      const char* stop = skip_text(p_ + 16, end_);
      if (encoding::is_utf8(std::string_view(p_, static_cast<std::size_t>(stop - p_)))) {
        p_ = stop;
        return true;
      }
    }
    p_ = skip_plain_text(p_, end_);
    return p_ == end_ || static_cast<unsigned char>(*p_) < 0x80 || peek_error("invalid UTF-8");
  }

  // The rest of a string from its first backslash (at p_; `run` is where its text began),
  // decoded into `buffer`, sixteen bytes at a time where no escape is. The buffer grows
  // geometrically while the text goes on; between growths, each block only checks the room left.
  // Decoded text is never longer than its source, so a string that outgrows kWhole takes room for
  // all the input left at once instead of being copied again at each doubling (a prompt of a
  // megabyte would be copied once more whole), and gives back what it did not use: a short
  // string early in a long document must not keep the room of the whole document.
  bool parse_escaped_string(const char* run, std::string& buffer) {
    std::size_t size = buffer.size();
    const std::size_t prefix = static_cast<std::size_t>(p_ - run);
    const std::size_t whole =
        std::min(size + prefix + static_cast<std::size_t>(end_ - p_) + kSpare, kWholeAtMost);
    std::size_t want = size + 2 * prefix + 64;
    Decoded state = Decoded::Room;
    bool first = true;
    while (state == Decoded::Room) {
      buffer.resize_and_overwrite(want, [&](char* data, std::size_t n) {
        char* w = data + size;
        if (first) {
          std::memcpy(w, run, prefix);
          w += prefix;
          first = false;
        }
        state = decode_escaped(w, data + n);
        return static_cast<std::size_t>(w - data);
      });
      size = buffer.size();
      want = 2 * buffer.capacity();
      if (want >= kWhole) want = std::max(want, whole);
    }
    if (buffer.capacity() >= kWhole && buffer.capacity() / 2 > buffer.size())
      buffer.shrink_to_fit();
    return state == Decoded::Done;
  }

  // A string outgrowing kWhole takes room for the rest of the input at once (up to
  // kWholeAtMost, past which it doubles again), and the decoder's room to spare beyond it.
  static constexpr std::size_t kWhole = std::size_t{64} << 10;
  static constexpr std::size_t kWholeAtMost = std::size_t{64} << 20;
  static constexpr std::size_t kSpare = 256;

  enum class Decoded { Done, Failed, Room };

  // The room the decoder keeps before its limit: a block's store, and after a block's first few
  // bytes an escape or character (four bytes at most).
  static constexpr std::ptrdiff_t kRoom = 32;

  // Decodes from p_ (at a backslash or in the text after one) up to the closing quote, which it
  // passes, writing at `out` while at least kRoom bytes are left before `limit`: Room when it
  // stopped for room, Failed with the error set. The cursors are locals: a store through a char
  // pointer could alias the parser's own members, which would then be read again after each one.
  Decoded decode_escaped(char*& out, const char* const limit) {
    const char* p = p_;
    const char* const end = end_;
    char* w = out;
    Decoded state = Decoded::Room;
    const bool wide = encoding::has_avx512_vbmi2();
    while (limit - w >= kRoom) {
      if (wide) {
        detail::wide_unescape(p, end, w, limit, kRoom);
      }
#if defined(__SSE2__)
      else if (end - p >= kBlock + 16 && limit - w >= kBlock + 16 + kRoom) {
        decode_block(p, w);
      }
#endif
      if (p != end && *p == '\\') {
        if (!unescape(p, w)) {
          state = Decoded::Failed;
          break;
        }
        continue;
      }
#if defined(__SSE2__)
      // Copied before it is looked at; the bytes from the first special one on are then
      // overwritten by what follows.
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i slash = _mm_set1_epi8('\\');
      const __m128i space = _mm_set1_epi8(0x20);
      int mask = 0;
      while (end - p >= 16 && limit - w >= kRoom) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        // The signed compare flags control characters and every byte >= 0x80 at once.
        mask = _mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                         _mm_cmplt_epi8(v, space)));
        if (mask != 0) break;
        p += 16;
        w += 16;
      }
      if (mask != 0) {
        const auto n = __builtin_ctz(static_cast<unsigned>(mask));
        p += n;
        w += n;
      } else if (end - p >= 16) {
        break;  // for room
      } else
#endif
      {
        while (p != end && limit - w > kRoom && kPlain.plain[static_cast<unsigned char>(*p)])
          *w++ = *p++;
        if (p == end) {
          p_ = p;
          eof_here("EOF while parsing a string");
          state = Decoded::Failed;
          break;
        }
        if (limit - w <= kRoom) break;
      }
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        state = Decoded::Done;
        break;
      }
      if (c == '\\') continue;
      if (c >= 0x80) {
        // A long run of text in another script is checked in one pass and copied whole, as far
        // as the room goes (cut where a character starts); a short one goes a character at a time.
        if (long_text_run(p, end) && (limit - w) - kRoom >= 16 && copy_text_run(p, end, w, limit))
          continue;
        // A character at a time: its bytes checked, then copied.
        std::size_t n = 0;
        do {
          n = encoding::utf8_char_length(reinterpret_cast<const unsigned char*>(p),
                                         static_cast<std::size_t>(end - p), 0);
          if (n == 0) break;
          w[0] = p[0];
          w[1] = p[1];
          if (n > 2) w[2] = p[2];
          if (n > 3) w[3] = p[3];
          p += n;
          w += n;
        } while (p != end && static_cast<unsigned char>(*p) >= 0x80 && limit - w >= kRoom);
        if (n == 0) {
          p_ = p;
          peek_error("invalid UTF-8");
          state = Decoded::Failed;
          break;
        }
        continue;
      }
      p_ = p + 1;
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      state = Decoded::Failed;
      break;
    }
    if (state != Decoded::Failed) p_ = p;
    out = w;
    return state;
  }

  // Copies the run of text at `p` (a block of it at least, up to the next quote, backslash or
  // control character) to `w`, as far as the room before `limit` goes (cut where a character
  // starts): whole when it is valid UTF-8, else up to its first fault, so that the fault is found
  // in one pass whatever its distance (it is reported once the caller reads it). False when
  // nothing was copied: the fault is at `p`.
  [[gnu::noinline]] static bool copy_text_run(const char*& p, const char* end, char*& w,
                                              const char* limit) {
    const char* stop = skip_text(p + 16, end);
    std::ptrdiff_t run = std::min(stop - p, (limit - w) - kRoom);
    if (run < stop - p)
      while (run > 0 && (static_cast<unsigned char>(p[run]) & 0xc0) == 0x80)
        --run;
    std::ptrdiff_t good = run;
    if (!encoding::is_utf8(std::string_view(p, static_cast<std::size_t>(run))))
      good = skip_plain_text(p, p + run) - p;
    std::memcpy(w, p, static_cast<std::size_t>(good));
    p += good;
    w += good;
    return good != 0;
  }

#if defined(__SSE2__)
  static constexpr std::ptrdiff_t kBlock = 64;

  // Decodes the 64 bytes at `p` (with sixteen more readable and room for 80 more at `w`), both
  // moving on, as far as plain runs and common escapes go: their positions are found for the
  // whole block at once, so that escape-dense prose is not scanned again after each escape. It
  // stops at the first byte it leaves to the caller (the quote, a control or non-ASCII byte, any
  // other escape), or past the block.
  static void decode_block(const char*& p, char*& w) {
    std::uint64_t slashes = 0;
    const std::uint64_t bits = special_bits64(p, slashes);
    // The block starts outside an escape. Where no backslash follows another, each one starts an
    // escape and the byte after it is the escape's own: the stops are then known before any
    // escape is read, and the next stop is found without waiting for the last escape's length.
    // A backslash after a backslash may be an escaped one or start an escape, which only the
    // escapes before it tell.
    if ((slashes & (slashes << 1)) == 0)
      decode_stops<true>(p, w, bits & ~(slashes << 1));
    else
      decode_stops<false>(p, w, bits);
  }

  // The loop of decode_block over the block's stops, `bits`: with `known`, every stop past an
  // escape is one to visit; without, those inside the escape are dropped as each is read.
  template <bool known>
  static void decode_stops(const char*& p, char*& w, std::uint64_t bits) {
    const char* const block = p;
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = bits == 0 ? kBlock : static_cast<std::size_t>(std::countr_zero(bits));
      copy_run(w, block + from, at - from);
      w += at - from;
      p = block + at;
      if (bits == 0 || *p != '\\') return;
      const int n = common_escape(p, w);
      if (n == 0) return;
      from = at + static_cast<std::size_t>(n);
      p = block + from;
      if (from >= kBlock) return;
      if constexpr (known)
        bits &= bits - 1;
      else
        bits &= ~std::uint64_t{0} << from;
    }
  }
#endif

  // At a backslash (`p`): the escape, written at `w`; both move past it. False with the error
  // set.
  bool unescape(const char*& p, char*& w) {
    // With the longest escape's six bytes at hand, the two common kinds take the branch-free way.
    if (end_ - p >= 6) {
      if (const int n = common_escape(p, w); n != 0) {
        p += n;
        return true;
      }
    }
    ++p;
    if (p != end_) {
      if (const char byte = kUnescape.byte[static_cast<unsigned char>(*p)]; byte != 0) {
        *w++ = byte;
        ++p;
        return true;
      }
      // A \u escape of a character outside the surrogates, here; surrogate pairs and failures
      // take the full way below.
      if (*p == 'u' && end_ - p >= 5) {
        const int cp = hex_value4(p + 1);
        if (cp >= 0 && (cp < 0xd800 || cp > 0xdfff)) {
          put_utf8(w, static_cast<std::uint32_t>(cp));
          p += 5;
          return true;
        }
      }
    }
    p_ = p;
    if (!parse_escape(w)) return false;
    p = p_;
    return true;
  }

  // After a backslash (at p_): the escape, written at `w`.
  bool parse_escape(char*& w) {
    if (p_ == end_) return eof_here("EOF while parsing a string");
    const char c = *p_++;
    if (const char byte = kUnescape.byte[static_cast<unsigned char>(c)]; byte != 0) {
      *w++ = byte;
      return true;
    }
    if (c == 'u') return parse_unicode_escape(w);
    return fail_here("invalid escape");
  }

  bool hex4(std::uint32_t& v) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return eof_here("EOF while parsing a string");
    }
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_digit(static_cast<unsigned char>(p_[i]));
      if (d < 0) {
        p_ += 4;
        return fail_here("invalid escape");
      }
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return true;
  }

  // After "\u": a code point, or a surrogate pair written as two escapes. Lone surrogates are
  // refused, since they cannot be written as UTF-8.
  bool parse_unicode_escape(char*& w) {
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    if (n >= 0xdc00 && n <= 0xdfff) return fail_here("lone trailing surrogate in hex escape");
    if (n < 0xd800 || n > 0xdbff) {
      put_utf8(w, n);
      return true;
    }
    if (p_ == end_) return eof_here("EOF while parsing a string");
    if (*p_ != '\\') {
      ++p_;
      return fail_here("unexpected end of hex escape");
    }
    ++p_;
    if (p_ == end_) return eof_here("EOF while parsing a string");
    if (*p_ != 'u') {
      ++p_;
      return fail_here("unexpected end of hex escape");
    }
    ++p_;
    std::uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xdc00 || n2 > 0xdfff) return fail_here("lone leading surrogate in hex escape");
    put_utf8(w, (((n - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
    return true;
  }

  // One pass over the text: the grammar is checked and the digits gathered into a 64-bit
  // mantissa on the way. Integers of up to 19 digits and decimals of up to 19 digits (with any
  // exponent the table of powers covers) are done from that mantissa; anything longer goes to
  // from_chars on the text.
  bool parse_number(Value& out) {
    const char* p = p_;
    const char* const end = end_;
    const char* const start = p;
    const bool negative = *p == '-';
    if (negative) {
      ++p;
      if (p == end) {
        p_ = p;
        return eof_here("EOF while parsing a value");
      }
    }
    const char* const int_start = p;
    std::uint64_t mantissa = 0;
    if (*p == '0') {
      ++p;
      if (p != end && is_digit(*p)) {
        p_ = p;
        return peek_error("invalid number");
      }
    } else if (is_digit(*p)) {
      p = gather_digits(p, end, mantissa);
    } else {
      p_ = p + 1;
      return fail_here("invalid number");
    }
    const char* const int_end = p;
    // Digits gathered (leading zeros of a fraction included, so "> 19" errs only towards the
    // exact slow path).
    std::size_t digits = static_cast<std::size_t>(int_end - int_start);
    if (p == end || (*p != '.' && (*p | 0x20) != 'e')) {
      p_ = p;
      if (integer(out, negative, mantissa, digits)) return true;
      return slow_double(out, start, int_start, int_end, negative);
    }
    std::int64_t exponent = 0;
    if (*p == '.') {
      ++p;
      const char* const fraction = p;
      p = gather_digits(p, end, mantissa);
      if (p == fraction) {
        p_ = p;
        if (p == end) return eof_peek("EOF while parsing a value");
        return peek_error("invalid number");
      }
      digits += static_cast<std::size_t>(p - fraction);
      exponent = fraction - p;
    }
    if (p != end && (*p | 0x20) == 'e') {
      ++p;
      bool minus = false;
      if (p != end && (*p == '+' || *p == '-')) minus = *p++ == '-';
      if (p == end) {
        p_ = p;
        return eof_here("EOF while parsing a value");
      }
      if (!is_digit(*p)) {
        p_ = p + 1;
        return fail_here("invalid number");
      }
      // Capped well past any double's reach, so that it cannot overflow.
      std::int64_t written = 0;
      do {
        if (written < 100000000) written = written * 10 + digit(*p);
        ++p;
      } while (p != end && is_digit(*p));
      exponent += minus ? -written : written;
    }
    p_ = p;
    double d = 0;
    if (digits <= 19 && detail::decimal_to_double(mantissa, exponent, negative, d)) {
      out = Value(d);
      return true;
    }
    return slow_double(out, start, int_start, int_end, negative);
  }

  // An integer of `digits` digits whose first 19 are in `mantissa`: Int or UInt when it is one.
  bool integer(Value& out, bool negative, std::uint64_t mantissa, std::size_t digits) {
    if (digits <= 19) {
      if (!negative) {
        out = Value(mantissa);
        return true;
      }
      constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
      if (mantissa == 0) {
        // "-0" keeps its sign as a double.
        out = Value(-0.0);
        return true;
      }
      if (mantissa <= min_magnitude) {
        out = Value(mantissa == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(mantissa));
        return true;
      }
      return false;
    }
    if (digits == 20 && !negative) {
      // The wrapped mantissa is of no use here: the digits again, with an overflow check.
      std::uint64_t v = 0;
      for (const char* c = p_ - 20; c < p_; ++c) {
        const unsigned d = digit(*c);
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
      }
      out = Value(v);
      return true;
    }
    // Integers outside -2^63..2^64-1 are held as doubles.
    return false;
  }

  // The number [start, p_) by the general converter, which also tells overflow from underflow.
  bool slow_double(Value& out, const char* start, const char* int_start, const char* int_end,
                   bool negative) {
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (magnitude_is_positive(int_start, int_end)) return fail_here("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p_) {
      return fail_here("invalid number");
    }
    out = Value(d);
    return true;
  }

  // For a number that does not fit a double: whether it is too big (rather than too small).
  bool magnitude_is_positive(const char* int_start, const char* int_end) const {
    // Decimal exponent of the first significant digit: digits before the point, less the
    // leading zeros after it, plus the written exponent.
    long long lead = 0;
    const char* c = int_start;
    bool int_zero = int_end - int_start == 1 && *int_start == '0';
    if (!int_zero) {
      lead = int_end - int_start - 1;
      c = int_end;
    } else {
      c = int_end;
    }
    if (c < p_ && *c == '.') {
      ++c;
      if (int_zero) {
        long long zeros = 0;
        while (c < p_ && *c == '0') {
          ++zeros;
          ++c;
        }
        lead = -zeros - 1;
      }
      while (c < p_ && *c >= '0' && *c <= '9')
        ++c;
    }
    long long exp = 0;
    if (c < p_ && (*c == 'e' || *c == 'E')) {
      ++c;
      bool neg = false;
      if (*c == '+' || *c == '-') neg = *c++ == '-';
      while (c < p_) {
        if (exp < 100000000) exp = exp * 10 + (*c - '0');
        ++c;
      }
      if (neg) exp = -exp;
    }
    return lead + exp > 0;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string_view text_;
  std::uint32_t max_depth_;
  std::uint32_t depth_ = 0;
  // The size of the array last closed at each depth.
  std::uint32_t last_sizes_[kSizedDepths] = {};
  bool keep_;
  bool had_duplicates_ = false;
  ArrayWatcher* watcher_;
  Error error_;
  Scratch& scratch_;
  std::vector<Value>& value_stack_ = scratch_.values;
  std::vector<Member>& member_stack_ = scratch_.members;
};

// Runs a parse on this thread's scratch stacks (or fresh ones if a parse is already using them).
template <class F>
auto with_scratch(F&& body) {
  thread_local Scratch shared;
  if (shared.busy) {
    Scratch own;
    return body(own);
  }
  shared.busy = true;
  auto result = body(shared);
  shared.values.clear();
  shared.members.clear();
  shared.busy = false;
  // Keep the memory of ordinary documents (an embeddings reply or an array of tens of thousands
  // of numbers among them, about a megabyte), not of a huge one.
  if (shared.values.capacity() > 32768) shared.values.shrink_to_fit();
  if (shared.members.capacity() > 4096) shared.members.shrink_to_fit();
  return result;
}

// A parser standing at `pos` of `text`, for one step of a TextScanner. Those steps read strings,
// numbers and literals only, never containers, so the scratch stacks (one for the process, not
// a thread-local one: its lookup would cost every step) are never touched.
Scratch g_untouched_scratch;
Parser parser_at(std::string_view text, std::size_t pos) {
  return Parser(text, pos, g_untouched_scratch);
}

}  // namespace

const char* skip_plain_text(const char* p, const char* end) noexcept {
  for (;;) {
    p = skip_plain(p, end);
    if (p == end || static_cast<unsigned char>(*p) < 0x80) return p;
    do {
      const std::size_t n = encoding::utf8_char_length(reinterpret_cast<const unsigned char*>(p),
                                                       static_cast<std::size_t>(end - p), 0);
      if (n == 0) return p;
      p += n;
    } while (p != end && static_cast<unsigned char>(*p) >= 0x80);
  }
}

// Text with no escape reads as itself, which is what keys and most texts are, in any script:
// such a string is taken here, and anything else is left to the parser's own rules.
bool TextScanner::plain_string(std::string_view& out) noexcept {
  const char* begin = text_.data() + pos_ + 1;
  const char* end = text_.data() + text_.size();
  const char* stop = skip_plain_text(begin, end);
  if (stop == end || *stop != '"') return false;
  out = std::string_view(begin, static_cast<std::size_t>(stop - begin));
  pos_ = static_cast<std::size_t>(stop + 1 - text_.data());
  return true;
}

bool TextScanner::string(std::string& out) {
  std::string_view view;
  if (!string_view(out, view)) return false;
  if (view.data() != out.data()) out.assign(view);
  return true;
}

bool TextScanner::string_view_at_quote(std::string& buffer, std::string_view& out) {
  if (plain_string(out)) return true;
  Parser p = parser_at(text_, pos_ + 1);
  buffer.clear();
  std::string_view view;
  if (!p.parse_string(buffer, view)) return false;
  out = view.data() ? view : std::string_view(buffer);
  pos_ = static_cast<std::size_t>(p.p_ - p.begin_);
  return true;
}

bool TextScanner::unsigned_integer(std::uint64_t& out) {
  skip_ws();
  if (pos_ == text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
  // Up to 19 digits cannot overflow; a leading zero, a fraction, an exponent or more digits are
  // the parser's to judge.
  std::size_t end = pos_;
  std::uint64_t value = 0;
  while (end < text_.size() && end - pos_ < 19 && text_[end] >= '0' && text_[end] <= '9')
    value = value * 10 + static_cast<std::uint64_t>(text_[end++] - '0');
  const char next = end < text_.size() ? text_[end] : ' ';
  const bool plain = (text_[pos_] != '0' || end - pos_ == 1) && !(next >= '0' && next <= '9') &&
                     next != '.' && next != 'e' && next != 'E';
  if (plain) {
    out = value;
    pos_ = end;
    return true;
  }
  Parser p = parser_at(text_, pos_);
  Value number;
  if (!p.parse_number(number)) return false;
  if (number.kind() == Kind::Int) {
    if (number.int_unchecked() < 0) return false;
    out = static_cast<std::uint64_t>(number.int_unchecked());
  } else if (number.kind() == Kind::UInt) {
    out = number.uint_unchecked();
  } else {
    return false;
  }
  pos_ = static_cast<std::size_t>(p.p_ - p.begin_);
  return true;
}

bool TextScanner::skip_scalar_here() {
  std::string_view plain;
  if (at('"') && plain_string(plain)) return true;
  // The literals (a content filter's "filtered": false), taken here only: anything else that
  // starts like one is no scalar the parser would read either.
  const std::string_view rest = text_.substr(pos_);
  for (const std::string_view word :
       {std::string_view("null"), std::string_view("false"), std::string_view("true")}) {
    if (rest.starts_with(word)) {
      pos_ += word.size();
      return true;
    }
  }
  Parser p = parser_at(text_, pos_);
  if (p.p_ == p.end_) return false;
  bool ok = false;
  if (*p.p_ == '"') {
    ++p.p_;
    std::string buffer;
    std::string_view view;
    ok = p.parse_string(buffer, view);
  } else if (*p.p_ == '-' || (*p.p_ >= '0' && *p.p_ <= '9')) {
    Value number;
    ok = p.parse_number(number);
  }
  if (ok) pos_ = static_cast<std::size_t>(p.p_ - p.begin_);
  return ok;
}

bool TextScanner::skip_value(unsigned depth) {
  if (at('{')) {
    if (depth == 0) return false;
    ++pos_;
    if (take('}')) return true;
    std::string buffer;
    std::string_view key;
    do {
      if (!string_view(buffer, key) || !take(':') || !skip_value(depth - 1)) return false;
    } while (take(','));
    return take('}');
  }
  if (at('[')) {
    if (depth == 0) return false;
    ++pos_;
    if (take(']')) return true;
    do {
      if (!skip_value(depth - 1)) return false;
    } while (take(','));
    return take(']');
  }
  return skip_scalar();
}

bool TextScanner::skip_value_as_before(std::string& before) {
  if (!at('{') && !at('[')) return skip_scalar();
  const std::string_view rest = text_.substr(pos_);
  if (!before.empty() && rest.starts_with(before)) {
    pos_ += before.size();
    return true;
  }
  const std::size_t start = pos_;
  if (!skip_value()) return false;
  before.assign(text_.substr(start, pos_ - start));
  return true;
}

bool TextScanner::at_end() noexcept {
  skip_ws();
  return pos_ == text_.size();
}

Expected<Value> parse(std::string_view text, ParseOptions options) {
  return with_scratch([&](Scratch& scratch) {
    Parser parser(text, options.max_depth, options.duplicates == Duplicates::Keep, scratch);
    return parser.run();
  });
}

Expected<Value> parse(std::string_view text, ArrayWatcher& watcher, ParseOptions options) {
  return with_scratch([&](Scratch& scratch) {
    Parser parser(text, options.max_depth, options.duplicates == Duplicates::Keep, scratch,
                  &watcher);
    return parser.run();
  });
}

namespace detail {
Expected<Value> parse_keeping(std::string_view text, std::uint32_t max_depth,
                              bool& had_duplicates) {
  return with_scratch([&](Scratch& scratch) {
    Parser parser(text, max_depth, true, scratch);
    Expected<Value> v = parser.run();
    had_duplicates = parser.had_duplicates();
    return v;
  });
}
}  // namespace detail

}  // namespace qelvo::json
