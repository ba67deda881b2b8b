#include "core/json/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/parse.hpp"

namespace qelvo::json {

namespace {

// 0 = written as is, otherwise the letter of a short escape or 'u' for \u00xx.
struct EscapeTable {
  char code[256];
  constexpr EscapeTable() : code{} {
    for (int i = 0; i < 0x20; ++i)
      code[i] = 'u';
    code[static_cast<unsigned char>('\b')] = 'b';
    code[static_cast<unsigned char>('\f')] = 'f';
    code[static_cast<unsigned char>('\n')] = 'n';
    code[static_cast<unsigned char>('\r')] = 'r';
    code[static_cast<unsigned char>('\t')] = 't';
    code[static_cast<unsigned char>('"')] = '"';
    code[static_cast<unsigned char>('\\')] = '\\';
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
// The length of the prefix of [p, end) that needs no escape.
inline std::size_t plain_prefix(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned v <= 0x1f is min(v, 0x1f) == v; bytes >= 0x80 pass unescaped.
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                               _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0)
      return static_cast<std::size_t>(p - start) +
             static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(mask)));
    p += 16;
  }
#endif
  while (p != end && kEscape.code[static_cast<unsigned char>(*p)] == 0)
    ++p;
  return static_cast<std::size_t>(p - start);
}
}  // namespace

void write_string(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  std::size_t plain = plain_prefix(p, end);
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  out.append(p, plain);
  p += plain;
  while (p != end) {
    unsigned char c = static_cast<unsigned char>(*p++);
    char code = kEscape.code[c];
    if (code == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(esc, 6);
    } else {
      char esc[2] = {'\\', code};
      out.append(esc, 2);
    }
    plain = plain_prefix(p, end);
    out.append(p, plain);
    p += plain;
  }
  out.push_back('"');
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
    top.as_object().set(std::move(key_), std::move(v));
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
      slot = &top.as_object().set(std::move(key_), std::move(container));
    }
  }
  stack_.push_back(slot);
}

}  // namespace qelvo::json
