#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qelvo::json {

class Value;
struct Member;

// The elements of a JSON array.
using Array = std::vector<Value>;

// The kinds of a JSON value. Integers keep their sign apart: every integer that fits i64 is Int,
// only non-negative integers above i64's range are UInt.
enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

// A JSON object whose members keep their insertion order. Writing an existing key replaces its
// value in place; erasing moves the last member into the gap (the merge-patch order rule). Small
// objects are searched linearly; past 16 members a hash index is built on the first lookup and
// kept up to date, so filling a big object key by key stays linear.
//
// Keys must not be changed through the iterators (the index would go stale); values may be.
class Object {
 public:
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() noexcept;
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  // The member at a position in insertion order.
  Member& member(std::size_t index) noexcept;
  const Member& member(std::size_t index) const noexcept;

  // The value under `key` (the first one, if the object was built with duplicates), or null.
  Value* find(std::string_view key) noexcept;
  const Value* find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // The position of `key` in insertion order, or npos.
  std::size_t index_of(std::string_view key) const noexcept;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Replaces the value of an existing key in place, or appends a new member.
  Value& set(std::string key, Value value);
  // The value under `key`, appending a null member when the key is missing.
  Value& insert_or_get(std::string_view key);
  Value& operator[](std::string_view key) { return insert_or_get(key); }
  // Removes `key`; the last member moves into its place. Returns whether the key was there.
  bool erase(std::string_view key);
  // Removes the member at `index` the same way.
  void erase_at(std::size_t index);
  // Appends without looking for an existing key (the parser's keep-duplicates mode).
  void push_back(Member&& member);
  void push_back(const Member& member);
  void push_back(std::string key, Value value);
  // Appends a null member the same way and returns its value, to be filled in place.
  Value& append(std::string_view key);

  void reserve(std::size_t n);
  void clear() noexcept;

  // Equal when both hold the same keys with equal values, in any order (like a map).
  friend bool operator==(const Object& a, const Object& b);

 private:
  struct Index;
  void build_index() const;
  void index_insert(std::size_t position) const;
  std::size_t linear_find(std::string_view key) const noexcept;

  std::vector<Member> members_;
  mutable std::unique_ptr<Index> index_;
};

namespace detail {
template <class T>
concept CharType = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;
template <class T>
concept PlainInteger = std::integral<T> && !std::same_as<T, bool> && !CharType<T>;
[[noreturn]] void wrong_kind(const char* wanted, Kind found);
}  // namespace detail

// A JSON value. Every node also carries the byte offset at which it starts in the text it was
// parsed from (0 for values built in code); record readers turn it into a line and column only
// when they report a failure. A value that was moved from is null.
class Value {
 public:
  Value() noexcept : kind_(Kind::Null) {}
  Value(std::nullptr_t) noexcept : kind_(Kind::Null) {}
  Value(bool b) noexcept : kind_(Kind::Bool) { b_ = b; }
  template <detail::PlainInteger T>
  Value(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      i_ = static_cast<std::int64_t>(v);
    } else if (static_cast<std::uint64_t>(v) <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      kind_ = Kind::Int;
      i_ = static_cast<std::int64_t>(v);
    } else {
      kind_ = Kind::UInt;
      u_ = static_cast<std::uint64_t>(v);
    }
  }
  Value(double d) noexcept : kind_(Kind::Double) { d_ = d; }
  // A 32-bit float is held as the double of exactly the same value.
  Value(float f) noexcept : kind_(Kind::Double) { d_ = static_cast<double>(f); }
  Value(const char* s) : kind_(Kind::String) { new (&s_) std::string(s); }
  Value(std::string_view s) : kind_(Kind::String) { new (&s_) std::string(s); }
  Value(const std::string& s) : kind_(Kind::String) { new (&s_) std::string(s); }
  Value(std::string&& s) noexcept : kind_(Kind::String) { new (&s_) std::string(std::move(s)); }
  Value(Array a) noexcept : kind_(Kind::Array) { new (&a_) Array(std::move(a)); }
  Value(Object o) noexcept : kind_(Kind::Object) { new (&o_) Object(std::move(o)); }

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_), offset_(other.offset_) { take(other); }
  Value& operator=(const Value& other);
  inline Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (kind_ >= Kind::String) destroy();
  }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  // Int or UInt.
  bool is_integer() const noexcept { return kind_ == Kind::Int || kind_ == Kind::UInt; }
  bool is_double() const noexcept { return kind_ == Kind::Double; }
  bool is_number() const noexcept { return kind_ >= Kind::Int && kind_ <= Kind::Double; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Checked access; a wrong kind is a programming fault and throws std::logic_error.
  bool as_bool() const {
    if (kind_ != Kind::Bool) detail::wrong_kind("bool", kind_);
    return b_;
  }
  std::string& as_string() {
    if (kind_ != Kind::String) detail::wrong_kind("string", kind_);
    return s_;
  }
  const std::string& as_string() const {
    if (kind_ != Kind::String) detail::wrong_kind("string", kind_);
    return s_;
  }
  Array& as_array() {
    if (kind_ != Kind::Array) detail::wrong_kind("array", kind_);
    return a_;
  }
  const Array& as_array() const {
    if (kind_ != Kind::Array) detail::wrong_kind("array", kind_);
    return a_;
  }
  Object& as_object() {
    if (kind_ != Kind::Object) detail::wrong_kind("object", kind_);
    return o_;
  }
  const Object& as_object() const {
    if (kind_ != Kind::Object) detail::wrong_kind("object", kind_);
    return o_;
  }

  // The number as i64 / u64 when it is an integer within that range; as double for any number.
  std::optional<std::int64_t> get_i64() const noexcept {
    if (kind_ == Kind::Int) return i_;
    return std::nullopt;
  }
  std::optional<std::uint64_t> get_u64() const noexcept {
    if (kind_ == Kind::Int && i_ >= 0) return static_cast<std::uint64_t>(i_);
    if (kind_ == Kind::UInt) return u_;
    return std::nullopt;
  }
  std::optional<double> get_double() const noexcept {
    switch (kind_) {
      case Kind::Int:
        return static_cast<double>(i_);
      case Kind::UInt:
        return static_cast<double>(u_);
      case Kind::Double:
        return d_;
      default:
        return std::nullopt;
    }
  }
  // Unchecked scalar access for code that has just tested the kind.
  std::int64_t int_unchecked() const noexcept { return i_; }
  std::uint64_t uint_unchecked() const noexcept { return u_; }
  double double_unchecked() const noexcept { return d_; }

  // The member `key` of an object; null when this is no object or the key is missing.
  const Value* find(std::string_view key) const noexcept {
    return kind_ == Kind::Object ? o_.find(key) : nullptr;
  }
  Value* find(std::string_view key) noexcept {
    return kind_ == Kind::Object ? o_.find(key) : nullptr;
  }
  // The member `key` when it is a string (the empty string included); null otherwise.
  const std::string* find_string(std::string_view key) const noexcept {
    const Value* member = find(key);
    return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
  }
  // The member `key`, appended as null when missing; a null value first becomes an empty object.
  Value& operator[](std::string_view key);

  // Replace this value by an empty string / array / object and return it, to be filled in place.
  std::string& emplace_string() {
    if (kind_ >= Kind::String) destroy();
    new (&s_) std::string();
    kind_ = Kind::String;
    return s_;
  }
  Array& emplace_array() {
    if (kind_ >= Kind::String) destroy();
    new (&a_) Array();
    kind_ = Kind::Array;
    return a_;
  }
  Object& emplace_object() {
    if (kind_ >= Kind::String) destroy();
    new (&o_) Object();
    kind_ = Kind::Object;
    return o_;
  }

  // Byte offset of the node's first character in the parsed text (0 when built in code).
  std::uint32_t offset() const noexcept { return offset_; }
  void set_offset(std::uint32_t offset) noexcept { offset_ = offset; }

  // Deep equality; numbers compare by kind and value (1 and 1.0 differ), objects as maps.
  friend bool operator==(const Value& a, const Value& b);

 private:
  void destroy() noexcept;
  // Moves the payload of `other` (whose kind this value already has) into this raw storage.
  void take(Value& other) noexcept;
  void take_container(Value& other) noexcept;
  Value& move_assign(Value& other) noexcept;
  void copy_from(const Value& other);

  union {
    bool b_;
    std::int64_t i_;
    std::uint64_t u_;
    double d_;
    std::string s_;
    Array a_;
    Object o_;
  };
  Kind kind_;
  std::uint32_t offset_ = 0;
};

// One member of an object.
struct Member {
  std::string key;
  Value value;

  friend bool operator==(const Member&, const Member&) = default;
};

// Leaves `other` null, so that its destructor has nothing left to do. Scalars (the bulk of a
// number-heavy document, moved off the parser's stack into their array) are one word copied.
inline void Value::take(Value& other) noexcept {
  if (kind_ < Kind::String) {
    std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof u_);
    return;
  }
  take_container(other);
}

inline Value& Value::operator=(Value&& other) noexcept {
  if (kind_ < Kind::String && other.kind_ < Kind::String) {
    kind_ = other.kind_;
    offset_ = other.offset_;
    std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof u_);
    return *this;
  }
  return move_assign(other);
}

// Object members that need Member complete.
inline std::size_t Object::size() const noexcept {
  return members_.size();
}
inline bool Object::empty() const noexcept {
  return members_.empty();
}
inline Object::iterator Object::begin() noexcept {
  return members_.begin();
}
inline Object::iterator Object::end() noexcept {
  return members_.end();
}
inline Object::const_iterator Object::begin() const noexcept {
  return members_.begin();
}
inline Object::const_iterator Object::end() const noexcept {
  return members_.end();
}
inline Member& Object::member(std::size_t index) noexcept {
  return members_[index];
}
inline const Member& Object::member(std::size_t index) const noexcept {
  return members_[index];
}
inline Value* Object::find(std::string_view key) noexcept {
  std::size_t i = index_of(key);
  return i == npos ? nullptr : &members_[i].value;
}
inline const Value* Object::find(std::string_view key) const noexcept {
  std::size_t i = index_of(key);
  return i == npos ? nullptr : &members_[i].value;
}

}  // namespace qelvo::json
