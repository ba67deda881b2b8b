#pragma once

// Emit specialisations of the basic types and of record tables; included by write.hpp.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"

namespace qelvo::json {

template <>
struct Emit<bool> {
  template <class W>
  static void emit(W& w, bool v) {
    w.value(v);
  }
};

template <detail::PlainInteger T>
struct Emit<T> {
  template <class W>
  static void emit(W& w, T v) {
    w.value(v);
  }
};

template <std::floating_point T>
struct Emit<T> {
  template <class W>
  static void emit(W& w, T v) {
    if constexpr (sizeof(T) == 4)
      w.value(static_cast<float>(v));
    else
      w.value(static_cast<double>(v));
  }
};

template <>
struct Emit<std::string> {
  template <class W>
  static void emit(W& w, const std::string& v) {
    w.value(std::string_view(v));
  }
};

template <>
struct Emit<std::string_view> {
  template <class W>
  static void emit(W& w, std::string_view v) {
    w.value(v);
  }
};

template <>
struct Emit<Value> {
  template <class W>
  static void emit(W& w, const Value& v) {
    w.value(v);
  }
};

// None is written as null.
template <class T>
struct Emit<std::optional<T>> {
  template <class W>
  static void emit(W& w, const std::optional<T>& v) {
    if (v)
      Emit<T>::emit(w, *v);
    else
      w.null();
  }
};

template <class T, class A>
struct Emit<std::vector<T, A>> {
  template <class W>
  static void emit(W& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const T& e : v)
      Emit<T>::emit(w, e);
    w.end_array();
  }
};

namespace detail {
template <class W, class M>
void emit_map(W& w, const M& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    w.key(k);
    Emit<typename M::mapped_type>::emit(w, v);
  }
  w.end_object();
}
}  // namespace detail

template <class T, class C, class A>
struct Emit<std::map<std::string, T, C, A>> {
  template <class W>
  static void emit(W& w, const std::map<std::string, T, C, A>& m) {
    detail::emit_map(w, m);
  }
};

template <class T, class H, class E, class A>
struct Emit<std::unordered_map<std::string, T, H, E, A>> {
  template <class W>
  static void emit(W& w, const std::unordered_map<std::string, T, H, E, A>& m) {
    detail::emit_map(w, m);
  }
};

template <HasEnum E>
struct Emit<E> {
  template <class W>
  static void emit(W& w, E v) {
    w.value(Enum<E>::names[static_cast<std::size_t>(v)]);
  }
};

namespace detail {
template <class W, class R, class F>
void emit_field(W& w, const F& f, const R& record) {
  using M = typename F::member_type;
  using Custom = typename F::custom_type;
  const M& member = record.*(f.member);
  if constexpr (is_optional_v<M>) {
    if (!member && has_flag(f.flags, FieldFlags::OmitIfNone)) return;
  }
  w.field_key(f.name);
  if constexpr (requires { Custom::emit(w, member, record); })
    Custom::emit(w, member, record);
  else if constexpr (requires { Custom::emit(w, member); })
    Custom::emit(w, member);
  else
    Emit<M>::emit(w, member);
}
}  // namespace detail

// Writes the members of a record without the braces, keys in declaration order (for variant
// writers that put a tag member first).
template <HasRecord T, class W>
void emit_fields(W& w, const T& record) {
  std::apply([&](const auto&... f) { (detail::emit_field(w, f, record), ...); }, Record<T>::fields);
}

// A record as an object, keys in declaration order; an absent optional is null unless its field
// is marked omit_if_none.
template <HasRecord T>
struct Emit<T> {
  template <class W>
  static void emit(W& w, const T& record) {
    // A writer that builds values makes room for every field at once.
    constexpr std::size_t kFields =
        std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
    if constexpr (requires { w.begin_object(kFields); })
      w.begin_object(kFields);
    else
      w.begin_object();
    emit_fields(w, record);
    w.end_object();
  }
};

}  // namespace qelvo::json
