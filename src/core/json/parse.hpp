#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace qelvo::json {

// What the parser does with a key repeated inside one object.
enum class Duplicates {
  Collapse,  // one member per key: the last value, at the place of the first key
  Keep,      // every member as written (record readers then report "duplicate field")
};

struct ParseOptions {
  Duplicates duplicates = Duplicates::Collapse;
  // Arrays and objects nested this deep or deeper are refused ("recursion limit exceeded").
  std::uint32_t max_depth = 128;
};

// Parses exactly one JSON value with only JSON white space (space, tab, LF, CR) around it. The
// input must be valid UTF-8; \u escapes are joined into UTF-8, and lone surrogates are refused.
// Integers that fit i64 become Int, larger non-negative ones up to 2^64-1 UInt, any other number
// a double ("-0" stays the double -0.0 so that its sign survives). Every node records its start
// offset. Failures carry a Syntax or Eof category and their line and column.
Expected<Value> parse(std::string_view text, ParseOptions options = {});

// The line and column of a byte offset: line from 1, column = bytes of that line before the
// offset (so a failure at the first byte that was read reports column 1).
Position position_of(std::string_view text, std::size_t offset) noexcept;

#if defined(__SSE2__)
// One bit per byte of the sixteen at `p` that ends a plain string run: a quote, a backslash, a
// control character or a byte >= 0x80 (the signed compare flags those two kinds at once). For
// readers of strings straight from text.
inline std::uint32_t plain_stop_mask(const char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(hit));
}
#endif

// The end of the run from `p` of text a string holds as it stands: plain printable ASCII and
// whole, valid UTF-8 characters. It stops at a quote, a backslash, a control character, a byte
// that starts no valid character, or `end`. For readers of strings straight from text, so that
// a string in another script than Latin is no reason to read it the parser's way.
const char* skip_plain_text(const char* p, const char* end) noexcept;

// Reads JSON text a token at a time, for a reader of one known shape that maps it straight onto
// its types without building a tree. Strings and numbers follow the parser's own rules (escapes,
// UTF-8, the number grammar). Each step says whether the text holds what was asked for there,
// consuming it only then; a reader gives up at its first "no" and has the text parsed the full
// way instead, which also names what is wrong with it, if anything is.
class TextScanner {
 public:
  explicit TextScanner(std::string_view text) noexcept : text_(text) {}

  // `c` (one of {}[],:) after white space.
  bool take(char c) noexcept {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }
  // A null.
  bool null() noexcept {
    if (!at('n') || text_.size() - pos_ < 4 || text_.compare(pos_, 4, "null") != 0) return false;
    pos_ += 4;
    return true;
  }
  // A string, decoded into `out`.
  bool string(std::string& out);
  // A string as a view: of the text itself when it has no escapes, else of `buffer`, into which
  // it is decoded.
  bool string_view(std::string& buffer, std::string_view& out) {
    if (!at('"')) return false;
    return short_plain_string(out) || string_view_at_quote(buffer, out);
  }
  // An integer from 0 to 2^64-1, with no fraction or exponent.
  bool unsigned_integer(std::uint64_t& out);
  // A string, number, true, false or null, passed over.
  bool skip_scalar() {
    std::string_view plain;
    if (at('"') && short_plain_string(plain)) return true;
    return skip_scalar_here();
  }
  // Any value, objects and arrays included, passed over as the parser would read it (every
  // string decoded, every number by the grammar). Nesting deeper than `depth` is refused, and so
  // left to the parser to judge.
  bool skip_value(unsigned depth = 32);
  // The same, for a member a stream repeats chunk after chunk (the content-filter verdicts Azure
  // puts on every choice): where the text at hand starts with `before`, the object or array this
  // passed over the last time, it is that value again and is passed over without being read (a
  // container ends at the same byte whatever follows it). A container read the full way is kept
  // in `before` for the next time.
  bool skip_value_as_before(std::string& before);
  // Nothing but white space is left.
  bool at_end() noexcept;
  // An object: `member(key)` is called at each member's value and reads it. False at anything but
  // an object whose every member `member` accepts. `key` lives until the next key is read.
  template <class Member>
  bool members(Member&& member) {
    if (!take('{')) return false;
    if (take('}')) return true;
    return members_from(pos_, std::forward<Member>(member));
  }

  // The members of an object whose text before `at` was read already, up to the object's end:
  // `at` is where a member's key starts, after the object's "{" or a member's ",".
  template <class Member>
  bool members_from(std::size_t at, Member&& member) {
    pos_ = at;
    std::string buffer;
    std::string_view key;
    do {
      if (!string_view(buffer, key) || !take(':') || !member(key)) return false;
    } while (take(','));
    return take('}');
  }
  // How far the scanner has read.
  [[nodiscard]] std::size_t position() const noexcept { return pos_; }

  // A null (leaving `out` alone) or a string.
  bool optional_string(std::optional<std::string>& out) {
    if (null()) return true;
    std::string value;
    if (!string(value)) return false;
    out = std::move(value);
    return true;
  }

 private:
  void skip_ws() noexcept {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\t' || text_[pos_] == '\r'))
      ++pos_;
  }
  // Passes white space; whether `c` is next (not consumed).
  bool at(char c) noexcept {
    // Compact text has no white space between tokens: looked for only past a mismatch.
    if (pos_ < text_.size() && text_[pos_] == c) return true;
    skip_ws();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  // Standing at a string's opening quote: takes it when it is plain printable ASCII.
  bool plain_string(std::string_view& out) noexcept;
  // The same for a short string (keys, most values are one), inline where it is asked for rather
  // than by a call: sixteen bytes at a time, twice, where the text has them; false for a longer
  // one too, which the other readers then take.
  bool short_plain_string(std::string_view& out) noexcept {
    const char* begin = text_.data() + pos_ + 1;
    const std::size_t left = text_.size() - pos_ - 1;
#if defined(__SSE2__)
    if (left >= 32) {
      const std::uint32_t quote = plain_stop_mask(begin);
      if (quote != 0) return plain_taken(begin, quote, out);
      const std::uint32_t more = plain_stop_mask(begin + 16);
      return more != 0 && plain_taken(begin + 16, more, out);
    }
#endif
    constexpr std::size_t kShort = 24;
    const char* end = begin + (left < kShort ? left : kShort);
    for (const char* p = begin; p != end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        out = std::string_view(begin, static_cast<std::size_t>(p - begin));
        pos_ = static_cast<std::size_t>(p + 1 - text_.data());
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
    }
    return false;
  }
#if defined(__SSE2__)
  // Takes the string when the first stop in `mask` (of the block at `block`) is its closing quote.
  bool plain_taken(const char* block, std::uint32_t mask, std::string_view& out) noexcept {
    const char* stop = block + std::countr_zero(mask);
    if (*stop != '"') return false;
    const char* begin = text_.data() + pos_ + 1;
    out = std::string_view(begin, static_cast<std::size_t>(stop - begin));
    pos_ = static_cast<std::size_t>(stop + 1 - text_.data());
    return true;
  }
#endif
  // Standing at a string's opening quote.
  bool string_view_at_quote(std::string& buffer, std::string_view& out);
  // Standing wherever white space left the scanner.
  bool skip_scalar_here();

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The known members an object reader has met, by number (0 to 31), so that it can refuse a
// repeated one and tell whether the required ones were all there.
class SeenMembers {
 public:
  // Whether member `n` is met for the first time; marks it met.
  bool first(unsigned n) noexcept {
    const std::uint32_t bit = std::uint32_t{1} << n;
    if (seen_ & bit) return false;
    seen_ |= bit;
    return true;
  }
  bool has(unsigned n) const noexcept { return (seen_ & (std::uint32_t{1} << n)) != 0; }

 private:
  std::uint32_t seen_ = 0;
};

namespace detail {
// The parse behind the text-path record readers: keeps duplicates and reports whether any object
// had one, so that free JSON values taken from such a tree can be collapsed only when needed.
Expected<Value> parse_keeping(std::string_view text, std::uint32_t max_depth, bool& had_duplicates);
}  // namespace detail

}  // namespace qelvo::json
