#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qelvo::json {

// Compact JSON text of a value: no white space, object keys in stored order, non-ASCII text as
// is, control characters as \u00xx (lower-case hex) except \b \f \n \r \t, `/` not escaped.
std::string write(const Value& value);
void write(std::string& out, const Value& value);

// Doubles: the shortest digits that read back as the same value; plain notation with at least
// one fractional digit when 1e-5 <= |v| < 1e16 or v is zero ("0.7", "1.0", "-0.0",
// "1000000000000000.0"), else exponent form without '+' or leading exponent zeros ("1e16",
// "1e21", "1.5e-7"). NaN and infinities are written as null.
void write_double(std::string& out, double value);
// The same rule with the shortest digits of a 32-bit float.
void write_float(std::string& out, float value);
void write_integer(std::string& out, std::int64_t value);
void write_unsigned(std::string& out, std::uint64_t value);
// A quoted, escaped JSON string.
void write_string(std::string& out, std::string_view text);
// How many bytes of `text` a JSON string writes escaped: quotes, backslashes, control characters.
[[nodiscard]] std::size_t escaped_byte_count(std::string_view text) noexcept;

// A string a Writer left out of its text (see Writer::leave_long_strings_out): its bytes belong
// at offset `at` of the text, between the two quotes written there.
struct TextPiece {
  std::size_t at;
  const std::string* text;
};

// How a C++ type is written. Specialise with
//   template <class W> static void emit(W& w, const T& value);
// where W is a Writer or a ValueBuilder (both have the same calls). Provided for bool, integers,
// double, float, strings, Value, std::optional (none → null), std::vector, string-keyed maps,
// enums with an Enum<E> table and every type with a Record<T> table.
template <class T, class Enable = void>
struct Emit;

// Streaming writer of compact JSON into a string; it puts the commas itself. The fast path for
// record writers and stream chunks.
class Writer {
 public:
  explicit Writer(std::string& out) noexcept : out_(out) {}

  Writer& begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
    return *this;
  }
  Writer& end_object() {
    out_.push_back('}');
    need_comma_ = true;
    return *this;
  }
  Writer& begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
    return *this;
  }
  Writer& end_array() {
    out_.push_back(']');
    need_comma_ = true;
    return *this;
  }
  Writer& key(std::string_view k) {
    separate();
    write_string(out_, k);
    out_.push_back(':');
    need_comma_ = false;
    return *this;
  }
  // A record's field name: a name of our own code, which never holds a quote, a backslash or a
  // control character, so it goes out as it is.
  Writer& field_key(std::string_view k) {
    separate();
    const std::size_t at = out_.size();
    out_.resize(at + k.size() + 3);
    char* p = out_.data() + at;
    *p = '"';
    k.copy(p + 1, k.size());
    p[k.size() + 1] = '"';
    p[k.size() + 2] = ':';
    need_comma_ = false;
    return *this;
  }

  Writer& null() { return raw("null"); }
  Writer& value(std::nullptr_t) { return null(); }
  Writer& value(bool b) { return raw(b ? std::string_view("true") : std::string_view("false")); }
  template <detail::PlainInteger T>
  Writer& value(T v) {
    separate();
    if constexpr (std::is_signed_v<T>)
      write_integer(out_, static_cast<std::int64_t>(v));
    else
      write_unsigned(out_, static_cast<std::uint64_t>(v));
    need_comma_ = true;
    return *this;
  }
  Writer& value(double d) {
    separate();
    write_double(out_, d);
    need_comma_ = true;
    return *this;
  }
  Writer& value(float f) {
    separate();
    write_float(out_, f);
    need_comma_ = true;
    return *this;
  }
  Writer& value(std::string_view s) {
    separate();
    write_string(out_, s);
    need_comma_ = true;
    return *this;
  }
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  // A string that is part of the value being written (a member of a record of it), and so lives
  // as long as the value: a long one may be left out of the text (see leave_long_strings_out).
  Writer& held_string(const std::string& s) {
    if (pieces_ == nullptr || s.size() < piece_size_ || escaped_byte_count(s) != 0)
      return value(std::string_view(s));
    separate();
    out_.push_back('"');
    pieces_->push_back({out_.size(), &s});
    out_.push_back('"');
    need_comma_ = true;
    return *this;
  }
  Writer& value(const Value& v) {
    separate();
    json::write(out_, v);
    need_comma_ = true;
    return *this;
  }
  // JSON text that is already well formed, inserted as one value.
  Writer& raw(std::string_view json) {
    separate();
    out_.append(json);
    need_comma_ = true;
    return *this;
  }
  // Any type with an Emit specialisation.
  template <class T>
  Writer& write(const T& v) {
    Emit<T>::emit(*this, v);
    return *this;
  }

  std::string& out() noexcept { return out_; }

  // From here on, every held string (held_string) of at least `size` bytes that JSON writes as
  // it is (a file's base64 data) is left out of the text, its place listed in `pieces`: a reader
  // that assembles the text elsewhere (the str of a result) copies it there from the value, once
  // however often the value holds it, and the text never holds it. The value must outlive the
  // pieces.
  void leave_long_strings_out(std::vector<TextPiece>& pieces, std::size_t size) noexcept {
    pieces_ = &pieces;
    piece_size_ = size;
  }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }

  std::string& out_;
  std::vector<TextPiece>* pieces_ = nullptr;
  std::size_t piece_size_ = 0;
  bool need_comma_ = false;
};

// Builds a Value with the calls of Writer, so that one Emit serves both the text and the value
// form of a record (32-bit floats keep their exact value instead of their short digits).
class ValueBuilder {
 public:
  ValueBuilder() = default;

  ValueBuilder& begin_object() {
    open(Value(Object()));
    return *this;
  }
  // An object that will hold about `members` members.
  ValueBuilder& begin_object(std::size_t members) {
    Object object;
    object.reserve(members);
    open(Value(std::move(object)));
    return *this;
  }
  ValueBuilder& end_object() {
    stack_.pop_back();
    return *this;
  }
  ValueBuilder& begin_array() {
    open(Value(Array()));
    return *this;
  }
  ValueBuilder& end_array() {
    stack_.pop_back();
    return *this;
  }
  ValueBuilder& key(std::string_view k) {
    key_.assign(k);
    return *this;
  }
  ValueBuilder& field_key(std::string_view k) { return key(k); }
  ValueBuilder& null() { return put(Value()); }
  ValueBuilder& value(std::nullptr_t) { return put(Value()); }
  ValueBuilder& value(bool b) { return put(Value(b)); }
  template <detail::PlainInteger T>
  ValueBuilder& value(T v) {
    return put(Value(v));
  }
  // NaN and infinities become null, as in the text form.
  ValueBuilder& value(double d);
  ValueBuilder& value(float f) { return value(static_cast<double>(f)); }
  ValueBuilder& value(std::string_view s) { return put(Value(s)); }
  ValueBuilder& value(const char* s) { return put(Value(s)); }
  ValueBuilder& value(const std::string& s) { return put(Value(s)); }
  ValueBuilder& value(const Value& v) { return put(Value(v)); }
  // Parses the text; it must be well formed (a programming fault otherwise).
  ValueBuilder& raw(std::string_view json);
  template <class T>
  ValueBuilder& write(const T& v) {
    Emit<T>::emit(*this, v);
    return *this;
  }

  // The finished value (null if nothing was written).
  Value take() { return std::move(root_); }

 private:
  ValueBuilder& put(Value v);
  void open(Value container);

  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
};

// A string of the value being written, by Writer::held_string where the writer has it.
template <class W>
void emit_held_string(W& w, const std::string& s) {
  if constexpr (requires { w.held_string(s); })
    w.held_string(s);
  else
    w.value(std::string_view(s));
}

// The JSON text of anything with an Emit specialisation.
template <class T>
std::string to_text(const T& v) {
  std::string out;
  Writer w(out);
  Emit<T>::emit(w, v);
  return out;
}
template <class T>
void to_text(std::string& out, const T& v) {
  Writer w(out);
  Emit<T>::emit(w, v);
}
// The JSON value of anything with an Emit specialisation.
template <class T>
Value to_value(const T& v) {
  ValueBuilder b;
  Emit<T>::emit(b, v);
  return b.take();
}

}  // namespace qelvo::json

#include "core/json/emit.hpp"
