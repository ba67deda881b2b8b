#pragma once

// A forward reader of JSON text for the stream decoder's reader of the usual chunk: the steps of
// json::TextScanner, inlined into the reader, with names and plain strings found sixteen bytes at
// a time, so that the twenty-odd strings of a chunk cost a compare or two each. Whatever is not
// plain (escapes, non-ASCII text, fractions and exponents) is handed to a TextScanner over just
// that token, so that strings and numbers follow the parser's own rules. As with the scanner,
// each step says whether the text holds what was asked for there and consumes it only then; the
// reader gives up at the first "no" and the chunk is parsed the full way.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/json/parse.hpp"

namespace qelvo::providers::google::detail {

template <class Word>
[[gnu::always_inline]] inline Word load(const char* p) noexcept {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whether a member's name is `name`: its length, then a word or two of a known size, overlapping
// where the name is not a whole number of words (a call to memcmp would cost more than the
// compare).
template <std::size_t N>
[[gnu::always_inline]] inline bool named(std::string_view key, const char (&name)[N]) noexcept {
  constexpr std::size_t n = N - 1;
  if (key.size() != n) return false;
  const char* k = key.data();
  if constexpr (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load<std::uint64_t>(k + i) != load<std::uint64_t>(name + i)) return false;
    return load<std::uint64_t>(k + n - 8) == load<std::uint64_t>(name + n - 8);
  } else if constexpr (n >= 4) {
    return load<std::uint32_t>(k) == load<std::uint32_t>(name) &&
           load<std::uint32_t>(k + n - 4) == load<std::uint32_t>(name + n - 4);
  } else {
    return std::memcmp(k, name, n) == 0;
  }
}

class TextCursor {
 public:
  explicit TextCursor(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // `c` (one of {}[],:) after white space.
  [[gnu::always_inline]] bool take(char c) noexcept {
    skip_ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // A null.
  [[gnu::always_inline]] bool null() noexcept { return literal("null"); }
  // Whether a null is next (not consumed: null() takes it).
  [[gnu::always_inline]] bool at_null() noexcept {
    skip_ws();
    return p_ != end_ && *p_ == 'n';
  }
  // true or false.
  bool boolean(bool& out) noexcept {
    if (literal("true")) {
      out = true;
      return true;
    }
    if (!literal("false")) return false;
    out = false;
    return true;
  }
  // An object: `member(key)` is called at each member's value and reads it. False at anything but
  // an object whose every member `member` accepts. `key` is a view of the text, or of a buffer
  // when the name has escapes, and lives until the next name is read.
  template <class Member>
  bool members(Member&& member) {
    if (!take('{')) return false;
    if (take('}')) return true;
    std::string_view key;
    do {
      if (!string_view(key_buffer_, key) || !take(':') || !member(key)) return false;
    } while (take(','));
    return take('}');
  }
  // A string as a view: of the text when it has no escape, else of `buffer`.
  [[gnu::always_inline]] bool string_view(std::string& buffer, std::string_view& out) {
    skip_ws();
    if (p_ == end_ || *p_ != '"') return false;
    const char* begin = p_ + 1;
    const char* q = skip_plain(begin);
    if (q != end_ && *q == '"') {
      out = std::string_view(begin, static_cast<std::size_t>(q - begin));
      p_ = q + 1;
      return true;
    }
    return decode_string(q, buffer, out);
  }
  // A string, into `out` (whose room is reused).
  bool string(std::string& out) {
    std::string_view view;
    if (!string_view(out, view)) return false;
    if (view.data() == out.data()) return true;
    // Into the room the string has (assign's general replace costs more than the copy).
    out.clear();
    out.append(view.data(), view.size());
    return true;
  }
  // An integer from 0 to 2^64-1 written as digits only, without a leading zero (others, such as
  // 1e3 or 20.0, are the parser's to judge).
  [[gnu::always_inline]] bool unsigned_integer(std::uint64_t& out) noexcept {
    skip_ws();
    const char* q = p_;
    const char* stop = end_ - p_ > 19 ? p_ + 19 : end_;  // 19 digits cannot overflow
    std::uint64_t value = 0;
    while (q != stop && digit(*q))
      value = value * 10 + static_cast<std::uint64_t>(*q++ - '0');
    if (q == p_ || (*p_ == '0' && q - p_ > 1)) return false;
    if (q != end_ && (digit(*q) || *q == '.' || *q == 'e' || *q == 'E')) return false;
    out = value;
    p_ = q;
    return true;
  }
  // A string, number, true, false or null, passed over.
  bool skip_scalar() {
    skip_ws();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': {
        std::string_view view;
        return string_view(skip_buffer_, view);
      }
      case 'n':
        return null();
      case 't':
      case 'f': {
        bool flag = false;
        return boolean(flag);
      }
      default:
        return skip_number();
    }
  }
  // Nothing but white space is left.
  bool at_end() noexcept {
    skip_ws();
    return p_ == end_;
  }

 private:
  static bool digit(char c) noexcept { return c >= '0' && c <= '9'; }
  static bool plain(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  }
  [[gnu::always_inline]] void skip_ws() noexcept {
    // Compact text has none: one compare passes it.
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r'))
      ++p_;
  }
  template <std::size_t N>
  [[gnu::always_inline]] bool literal(const char (&word)[N]) noexcept {
    skip_ws();
    if (static_cast<std::size_t>(end_ - p_) < N - 1 || std::memcmp(p_, word, N - 1) != 0)
      return false;
    p_ += N - 1;
    return true;
  }
  // The first byte from `p` on that is not plain printable ASCII (end_ if none).
  [[gnu::always_inline]] const char* skip_plain(const char* p) const noexcept {
#if defined(__SSE2__)
    while (end_ - p >= 16) {
      if (const unsigned mask = json::plain_stop_mask(p)) return p + __builtin_ctz(mask);
      p += 16;
    }
    // The last few bytes (the ids stand at the end of a chunk): the text's last sixteen, less
    // those before `p`.
    if (p != end_ && end_ - begin_ >= 16) {
      const char* last = end_ - 16;
      const unsigned mask = json::plain_stop_mask(last) >> (p - last);
      return mask != 0 ? p + __builtin_ctz(mask) : end_;
    }
#endif
    while (p != end_ && plain(*p))
      ++p;
    return p;
  }
  // The string that opens at p_ and is not plain ASCII from `q` on: up to its closing quote (past
  // any escaped quote), decoded by a scanner over just that token.
  [[gnu::noinline]] bool decode_string(const char* q, std::string& buffer, std::string_view& out) {
    // Text in another script than Latin, with no escape, is still a view of the text.
    q = json::skip_plain_text(q, end_);
    if (q != end_ && *q == '"') {
      out = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
      p_ = q + 1;
      return true;
    }
    while (q != end_ && *q != '"') {
      if (*q == '\\' && ++q == end_) return false;
      ++q;
    }
    if (q == end_) return false;
    const std::string_view token(p_, static_cast<std::size_t>(q + 1 - p_));
    json::TextScanner scanner(token);
    std::string_view view;
    if (!scanner.string_view(buffer, view) || !scanner.at_end()) return false;
    out = view;  // of the token, and so of the text, or of the buffer
    p_ = q + 1;
    return true;
  }
  // The number's characters, judged by a scanner over just them.
  [[gnu::noinline]] bool skip_number() {
    const char* q = p_;
    while (q != end_ &&
           (digit(*q) || *q == '-' || *q == '+' || *q == '.' || *q == 'e' || *q == 'E'))
      ++q;
    if (q == p_) return false;
    json::TextScanner scanner(std::string_view(p_, static_cast<std::size_t>(q - p_)));
    if (!scanner.skip_scalar() || !scanner.at_end()) return false;
    p_ = q;
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string key_buffer_;   // a name with escapes, decoded
  std::string skip_buffer_;  // a passed-over string with escapes, decoded
};

}  // namespace qelvo::providers::google::detail
