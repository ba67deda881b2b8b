/*
 * Closes JSON text that breaks off before its end, in one pass from left to right. A stack of
 * states tracks the open strings, objects and arrays, while a byte offset marks the end of the
 * prefix worth keeping. Each character may change the stack, and moves the offset only where a cut
 * would leave something that can be closed. At the end the kept prefix is copied and the stack is
 * read from the top down to add the missing ends. Nothing inside the prefix is rewritten.
 */
#include "core/generate/json_repair.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/encoding/utf8_text.hpp"

namespace qelvo::core {
namespace {

// Each entry of the stack is one of these. A nested value is pushed above its container, whose
// entry has already been set to the state that applies once the value ends, so a pop is enough to
// carry on there.
enum class State : std::uint8_t {
  root,    // no value has started
  finish,  // the root value has started; everything after it is dropped
  inside_string,
  inside_string_escape,
  inside_string_unicode,
  inside_literal,
  inside_number,
  inside_object_start,
  inside_object_key,
  inside_object_key_escape,
  inside_object_after_key,
  inside_object_before_value,
  inside_object_after_value,
  inside_object_after_comma,
  inside_array_start,
  inside_array_after_value,
  inside_array_after_comma,
};

// The words start with different letters, so a non-empty prefix fits at most one of them and its
// completion is unambiguous.
constexpr std::array<std::string_view, 3> kLiterals = {"true", "false", "null"};

// Byte length of the character that starts at `pos`: a well-formed UTF-8 sequence is taken
// whole, anything else is one byte.
std::size_t char_length(std::string_view s, std::size_t pos) {
  const std::size_t len =
      encoding::utf8_char_length(reinterpret_cast<const unsigned char*>(s.data()), s.size(), pos);
  // Never zero, or the loop in run() would stop advancing on a malformed byte.
  return len == 0 ? 1 : len;
}

bool is_digit(std::string_view c) {
  return c.size() == 1 && c[0] >= '0' && c[0] <= '9';
}

bool is_hex_digit(std::string_view c) {
  if (c.size() != 1) return false;
  const char ch = c[0];
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Expects a character that is_hex_digit has accepted; anything else falls through to the last line
// and gives a meaningless number.
std::uint32_t hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return static_cast<std::uint32_t>(ch - '0');
  if (ch >= 'a' && ch <= 'f') return static_cast<std::uint32_t>(ch - 'a' + 10);
  return static_cast<std::uint32_t>(ch - 'A' + 10);
}

// A literal's characters are compared as bytes: a multi-byte character never matches the
// ASCII words, so the byte and character views agree.
bool is_literal_prefix(std::string_view partial) {
  for (auto word : kLiterals) {
    if (partial.size() <= word.size() && word.starts_with(partial)) return true;
  }
  return false;
}

// Returns what is still missing: "tr" gives "ue", and a whole word gives nothing.
std::string_view literal_completion(std::string_view partial) {
  for (auto word : kLiterals) {
    if (partial.size() <= word.size() && word.starts_with(partial)) {
      return word.substr(partial.size());
    }
  }
  return {};
}

[[noreturn]] void invariant_broken(const char* what) {
  throw std::logic_error(what);
}

// Works for a single run over a view, so the text must outlive the object. The kept offset never
// moves back, because positions only increase.
class Repairer {
 public:
  explicit Repairer(std::string_view text) : text_(text) { stack_.push_back(State::root); }

  std::string run() {
    for (std::size_t pos = 0; pos < text_.size();) {
      const std::size_t len = char_length(text_, pos);
      step(pos, len);
      pos += len;
    }
    return finish();
  }

 private:
  State top() const { return stack_.back(); }
  void push(State s) { stack_.push_back(s); }
  void pop() {
    // The bottom (root or finish) is never popped by any rule.
    if (stack_.size() <= 1) invariant_broken("fix-json stack is never empty (seeded with Root)");
    stack_.pop_back();
  }
  void replace_top(State s) { stack_.back() = s; }
  void keep_through(std::size_t pos, std::size_t len) { kept_end_ = pos + len; }

  // Begins a value if `c` can start one; otherwise the state stays and the character is passed
  // over. `follow` replaces the top before the push, so it is what a later pop uncovers.
  void start_value(std::string_view c, std::size_t pos, std::size_t len, State follow) {
    if (c.size() != 1) return;
    switch (c[0]) {
      case '"':
        keep_through(pos, len);
        replace_top(follow);
        push(State::inside_string);
        break;
      case '[':
        keep_through(pos, len);
        replace_top(follow);
        push(State::inside_array_start);
        break;
      case '{':
        keep_through(pos, len);
        replace_top(follow);
        push(State::inside_object_start);
        break;
      case 't':
      case 'f':
      case 'n':
        // The first letter is kept at once because finish() can complete it: [t becomes [true].
        keep_through(pos, len);
        literal_start_ = pos;
        replace_top(follow);
        push(State::inside_literal);
        break;
      case '-':
        // A lone minus is no usable value yet, so the kept prefix does not grow.
        replace_top(follow);
        push(State::inside_number);
        break;
      default:
        if (is_digit(c)) {
          keep_through(pos, len);
          replace_top(follow);
          push(State::inside_number);
        }
        break;
    }
  }

  void step(std::size_t pos, std::size_t len) {
    const std::string_view c = text_.substr(pos, len);
    // A multi-byte character turns into a NUL here, so it matches none of the structural
    // characters below.
    const char ch = len == 1 ? c[0] : '\0';
    const bool ascii = len == 1;

    switch (top()) {
      case State::root:
        start_value(c, pos, len, State::finish);
        break;
      case State::finish:
        break;

      case State::inside_string:
        if (ascii && ch == '"') {
          pop();
          keep_through(pos, len);
        } else if (ascii && ch == '\\') {
          push(State::inside_string_escape);
        } else {
          keep_through(pos, len);
        }
        break;
      case State::inside_string_escape:
        if (ascii && ch == 'u') {
          replace_top(State::inside_string_unicode);
          unicode_digits_ = 0;
          unicode_value_ = 0;
        } else {
          pop();
          keep_through(pos, len);
        }
        break;
      case State::inside_string_unicode:
        // Anything but a hex digit is skipped; even a quotation mark does not end the string.
        if (!is_hex_digit(c)) break;
        // Builds the code unit digit by digit: 00e9 gives 14 * 16 + 9 = 233.
        unicode_value_ = unicode_value_ * 16 + hex_value(ch);
        if (++unicode_digits_ == 4) {
          pop();
          // The first half of a surrogate pair alone is no character (the parser refuses it),
          // so a cut between the halves must drop the first one too.
          if (unicode_value_ < 0xD800 || unicode_value_ > 0xDBFF) keep_through(pos, len);
        }
        break;

      case State::inside_literal: {
        if (!literal_start_) {
          invariant_broken("literal_start is set whenever INSIDE_LITERAL is pushed");
        }
        // Includes the current character, so the one after a complete word also fails the prefix
        // test: "true," is longer than "true".
        const std::string_view partial = text_.substr(*literal_start_, pos + len - *literal_start_);
        if (is_literal_prefix(partial)) {
          keep_through(pos, len);
          break;
        }
        // The character that ended the literal also belongs to the container, and step() sees it
        // only once. Its closing bracket or comma therefore has to be handled here.
        pop();
        if (top() == State::inside_array_after_value) {
          if (ascii && ch == ']') {
            keep_through(pos, len);
            pop();
          } else if (ascii && ch == ',') {
            replace_top(State::inside_array_after_comma);
          }
        } else if (top() == State::inside_object_after_value) {
          if (ascii && ch == '}') {
            keep_through(pos, len);
            pop();
          } else if (ascii && ch == ',') {
            // A comma is not kept by itself, so {"a":true, is closed as {"a":true}.
            replace_top(State::inside_object_after_comma);
          }
        }
        break;
      }

      case State::inside_number:
        step_number(c, pos, len);
        break;

      case State::inside_object_start:
        if (ascii && ch == '"') {
          replace_top(State::inside_object_key);
        } else if (ascii && ch == '}') {
          keep_through(pos, len);
          pop();
        }
        break;
      case State::inside_object_key:
        // Nothing in a key moves the kept prefix: a cut key drops its whole member. An escaped
        // quotation mark must not end the key, or a valid document would lose its structure.
        if (ascii && ch == '"') {
          replace_top(State::inside_object_after_key);
        } else if (ascii && ch == '\\') {
          replace_top(State::inside_object_key_escape);
        }
        break;
      case State::inside_object_key_escape:
        replace_top(State::inside_object_key);
        break;
      case State::inside_object_after_key:
        if (ascii && ch == ':') replace_top(State::inside_object_before_value);
        break;
      case State::inside_object_before_value:
        // Keeping the first character of the value also keeps the comma, key and colon before it,
        // as the kept part is a prefix. Until then, {"a":1,"b": is cut back to {"a":1}.
        start_value(c, pos, len, State::inside_object_after_value);
        break;
      case State::inside_object_after_value:
        if (ascii && ch == '}') {
          keep_through(pos, len);
          pop();
        } else if (ascii && ch == ',') {
          replace_top(State::inside_object_after_comma);
        }
        break;
      case State::inside_object_after_comma:
        if (ascii && ch == '"') replace_top(State::inside_object_key);
        break;

      case State::inside_array_start:
        if (ascii && ch == ']') {
          keep_through(pos, len);
          pop();
        } else {
          keep_through(pos, len);
          start_value(c, pos, len, State::inside_array_after_value);
        }
        break;
      case State::inside_array_after_value:
        if (ascii && ch == ',') {
          replace_top(State::inside_array_after_comma);
        } else if (ascii && ch == ']') {
          keep_through(pos, len);
          pop();
        } else {
          keep_through(pos, len);
        }
        break;
      case State::inside_array_after_comma:
        // The comma before this state was not kept either; it comes in with the next value, so [1,
        // is closed as [1].
        start_value(c, pos, len, State::inside_array_after_value);
        break;
    }
  }

  // Only digits move the offset: 12.5e- is cut back to 12.5, but a following 3 brings the whole of
  // 12.5e-3 in.
  void step_number(std::string_view c, std::size_t pos, std::size_t len) {
    if (is_digit(c)) {
      keep_through(pos, len);
      return;
    }
    const char ch = len == 1 ? c[0] : '\0';
    // The sign of an exponent continues the number like its minus does, so "1e+5" at the root
    // keeps its exponent.
    if (ch == '-' || ch == '+' || ch == '.' || ch == 'e' || ch == 'E') return;
    // A number has no end mark of its own, so the character after it is handled for the container
    // that the pop uncovers. At the root no branch applies and the character is dropped.
    pop();
    switch (ch) {
      case ',':
        if (top() == State::inside_array_after_value) {
          replace_top(State::inside_array_after_comma);
        } else if (top() == State::inside_object_after_value) {
          replace_top(State::inside_object_after_comma);
        }
        break;
      case ']':
        if (top() == State::inside_array_after_value) {
          keep_through(pos, len);
          pop();
        }
        break;
      case '}':
        if (top() == State::inside_object_after_value) {
          keep_through(pos, len);
          pop();
        }
        break;
      default:
        break;
    }
  }

  std::string finish() const {
    std::string out;
    // Each stack entry adds at most one closing character, and 4 is the longest completion of a
    // literal, "alse" after "f".
    out.reserve(kept_end_ + stack_.size() + 4);
    out.append(text_.substr(0, kept_end_));
    // From the top down, so the innermost value is closed first: a string gets its quotation mark
    // before its object gets its brace.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      switch (*it) {
        case State::inside_string:
          out.push_back('"');
          break;
        case State::inside_literal: {
          if (!literal_start_) {
            invariant_broken("literal_start is set whenever INSIDE_LITERAL is pushed");
          }
          out.append(literal_completion(text_.substr(*literal_start_)));
          break;
        }
        // A brace is enough in all of these states, because an unfinished member was never kept.
        case State::inside_object_start:
        case State::inside_object_key:
        case State::inside_object_key_escape:
        case State::inside_object_after_key:
        case State::inside_object_before_value:
        case State::inside_object_after_value:
        case State::inside_object_after_comma:
          out.push_back('}');
          break;
        case State::inside_array_start:
        case State::inside_array_after_value:
        case State::inside_array_after_comma:
          out.push_back(']');
          break;
        // These add nothing: a number is kept up to a digit, and an open escape leaves the
        // quotation mark to the inside_string entry below it.
        case State::root:
        case State::finish:
        case State::inside_string_escape:
        case State::inside_string_unicode:
        case State::inside_number:
          break;
      }
    }
    return out;
  }

  std::string_view text_;
  std::vector<State> stack_;
  // Byte offset just past the last usable character (0: nothing kept).
  std::size_t kept_end_ = 0;
  // Byte offset where the latest literal began.
  std::optional<std::size_t> literal_start_;
  int unicode_digits_ = 0;
  std::uint32_t unicode_value_ = 0;
};

}  // namespace

// Text in which no value starts also gives an empty string. The result is not checked here;
// run_generate_object finds out by parsing it.
std::string repair_json(std::string_view text) {
  if (text.empty()) return {};
  return Repairer(text).run();
}

}  // namespace qelvo::core
