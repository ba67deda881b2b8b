#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace qelvo::json {

// Per-field choices of a record table; combine with |.
enum class FieldFlags : std::uint8_t {
  None = 0,
  Defaulted = 1,      // an absent key gives the member's default value; null still fails
  Usize = 2,          // integer failure texts say "usize" instead of "u64"
  OmitIfNone = 4,     // the writer leaves out an absent optional instead of writing null
  NullDefault = 8,    // null gives the default value too (with Defaulted)
  ArrayRequired = 16  // in the array form the element must be there even if the field is optional
};
constexpr FieldFlags operator|(FieldFlags a, FieldFlags b) {
  return static_cast<FieldFlags>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has_flag(FieldFlags set, FieldFlags flag) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(flag)) != 0;
}
inline constexpr FieldFlags defaulted = FieldFlags::Defaulted;
inline constexpr FieldFlags usize = FieldFlags::Usize;
inline constexpr FieldFlags omit_if_none = FieldFlags::OmitIfNone;
inline constexpr FieldFlags null_default = FieldFlags::NullDefault | FieldFlags::Defaulted;
inline constexpr FieldFlags array_required = FieldFlags::ArrayRequired;

// One entry of a record table: the JSON key, the member it fills and how. `Custom` is void (the
// member is read by Reader<M> and written by Emit<M>) or a type with
//   static Expected<M> read(Input in);
// and optionally
//   template <class W> static void emit(W& w, const M& value);
// or, for a member written with the help of another one of its record,
//   template <class W> static void emit(W& w, const M& value, const R& record);
template <class R, class M, class Custom = void>
struct Field {
  using record_type = R;
  using member_type = M;
  using custom_type = Custom;

  std::string_view name;
  M R::*member;
  FieldFlags flags = FieldFlags::None;
  // A second key that fills the same field (giving both is a duplicate of `name`).
  std::string_view alias{};

  constexpr Field with_alias(std::string_view other) const {
    Field f = *this;
    f.alias = other;
    return f;
  }
};

// A field read and written by its member type.
template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member,
                            FieldFlags flags = FieldFlags::None) {
  return Field<R, M>{name, member, flags, {}};
}
// A field read (and possibly written) by a custom type; see Field.
template <class Custom, class R, class M>
constexpr Field<R, M, Custom> field_with(std::string_view name, M R::*member,
                                         FieldFlags flags = FieldFlags::None) {
  return Field<R, M, Custom>{name, member, flags, {}};
}

// The table of a record type, declared once per record:
//   template <> struct qelvo::json::Record<Choice> {
//     static constexpr std::string_view name = "Choice";
//     static constexpr auto fields = std::tuple{field("index", &Choice::index), ...};
//   };
// Optional members:
//   static constexpr std::string_view description = "struct variant Part::Text";  // default
//       "struct " + name; the length text of the array form is description + " with N elements"
//   static constexpr bool array_form = false;  // refuse the array form (default: accepted)
//   static constexpr std::array<std::string_view, 1> object_keys{"timeout"};  // keys of the
//       object form that no field holds, read apart by the record's own reading function: a
//       watch takes them as read
// The record type must be default-constructible: fields not given keep their default.
template <class T>
struct Record;

template <class T>
concept HasRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};

// The JSON names of a data-less enum whose values are 0..N-1 in declaration order:
//   template <> struct qelvo::json::Enum<MessageRole> {
//     static constexpr std::array<std::string_view, 4> names{"system", "user", "assistant",
//     "tool"};
//   };
// Such an enum reads from "name" or {"name": null} and is written as "name".
template <class E>
struct Enum;

template <class E>
concept HasEnum = std::is_enum_v<E> && requires {
  Enum<E>::names;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = IsOptional<std::remove_cvref_t<T>>::value;
}  // namespace detail

}  // namespace qelvo::json
