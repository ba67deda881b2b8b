#pragma once

// The record-reading framework. A record type is described once by a Record<T> table
// (core/json/record.hpp); Reader<T> maps a JSON node onto T by those rules, on both paths:
//   - from_value<T>(Value&&): from a parsed (collapsed) value, which it consumes; failures carry
//     no position;
//   - from_text<T>(text): the text is parsed keeping repeated keys, so that a record can report
//     "duplicate field", and every failure ends with " at line L column C".
// Custom types specialise Reader<T> with `static Expected<T> read(Input in);` and use the
// Input's helpers for their failures, so that the text path positions them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/key_watch.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qelvo::json {

namespace detail {
// The text a tree was parsed from; present only on the text path.
struct Source {
  std::string_view text;
  bool has_duplicates = false;
};
}  // namespace detail

// A view of the JSON node being read, on either path. Cheap to copy.
class Input {
 public:
  // The value path.
  explicit Input(Value& node) noexcept : node_(&node) {}
  Input(Value& node, const detail::Source* source, bool borrowed = false) noexcept
      : node_(&node), source_(source), borrowed_(borrowed) {}

  Value& value() const noexcept { return *node_; }
  Kind kind() const noexcept { return node_->kind(); }
  bool is_null() const noexcept { return node_->is_null(); }
  // True when reading from text: failures get positions and objects may hold repeated keys.
  bool text_path() const noexcept { return source_ != nullptr; }
  // True while an untagged alternative is tried: the node must be left intact (copy, don't move).
  bool borrowed() const noexcept { return borrowed_; }

  // A node below this one, read in the same way.
  Input child(Value& node) const noexcept { return Input(node, source_, borrowed_); }
  // The same node, to be read without consuming it.
  Input borrow() const noexcept {
    Input same(*node_, source_, true);
    same.tag_ = tag_;
    return same;
  }
  // The same node, whose key `tag` told its variant: the variant's record does not read it.
  Input tagged(std::string_view tag) const noexcept {
    Input same = *this;
    same.tag_ = tag;
    return same;
  }
  std::string_view tag() const noexcept { return tag_; }

  // The string of a string node, moved out unless borrowed.
  std::string take_string() const;
  // The whole node as a free value (moved out unless borrowed). On the text path repeated keys
  // are collapsed the way the parser's collapse mode does.
  Value take_value() const;

  // Failures positioned on the text path (unchanged on the value path):
  Error at_end(Error e) const;    // just after this node (where scalar failures are reported)
  Error at_start(Error e) const;  // just before this node (where a container is refused)
  Error at_peek(Error e) const;   // at this node's first byte (syntax-style failures)
  Error at_key(Error e) const;    // this node is a member value: just after its key
  // "invalid type: <this node>, expected <expected>" (containers at their start, scalars after).
  Error invalid_type(std::string_view expected) const;
  // "invalid value: <this node>, expected <expected>", after the node.
  Error invalid_value(std::string_view expected) const;
  Error invalid_length(std::size_t length, std::string_view expected) const;
  // Reported after this object's closing brace.
  Error missing_field(std::string_view key) const;
  Error custom(std::string message) const;

  const detail::Source* source() const noexcept { return source_; }

 private:
  Value* node_;
  const detail::Source* source_ = nullptr;
  bool borrowed_ = false;
  std::string_view tag_{};
};

// How a C++ type is read; see the file comment. Provided for bool, integers, double, float,
// std::string, Value, std::optional, std::vector, string-keyed maps, enums with an Enum<E> table
// and every type with a Record<T> table.
template <class T, class Enable = void>
struct Reader;

template <class T>
concept Readable = requires(Input in) {
  { Reader<T>::read(in) } -> std::same_as<Expected<T>>;
};

// Reads T from a node (for use inside custom readers: read<Part>(in.child(element))).
template <class T>
Expected<T> read(Input in) {
  return Reader<T>::read(in);
}

// Reads T from a parsed value, consuming it.
template <class T>
Expected<T> from_value(Value&& value) {
  Value node = std::move(value);
  return Reader<T>::read(Input(node));
}
// Reads T from a copy of a value.
template <class T>
Expected<T> from_value(const Value& value) {
  Value node = value;
  return Reader<T>::read(Input(node));
}

// Reads T straight from JSON text (exactly one value, JSON white space around it). `look` sees
// the parsed value before the reader takes it apart.
template <class T, class Look>
Expected<T> from_text(std::string_view text, Look&& look) {
  detail::Source source{text, false};
  Expected<Value> tree = detail::parse_keeping(text, 128, source.has_duplicates);
  if (!tree) return std::unexpected(std::move(tree.error()));
  look(static_cast<const Value&>(*tree));
  return Reader<T>::read(Input(*tree, &source));
}
template <class T>
Expected<T> from_text(std::string_view text) {
  return from_text<T>(text, [](const Value&) {});
}

// ---- variants -------------------------------------------------------------------------------

// What a variant holds; a data variant named by a bare string is refused with its kind
// ("invalid type: unit variant, expected struct variant").
enum class VariantShape : std::uint8_t { Unit, Newtype, Tuple, Struct };

// One variant of a tagged enum: its name and how to read its data (for a unit variant `read`
// gets the null or string node and only builds the value).
template <class T>
struct Variant {
  std::string_view name;
  VariantShape shape;
  Expected<T> (*read)(Input in);
};

// Reads Alt and wraps it as T (T must be constructible from Alt): a ready-made Variant::read.
template <class T, class Alt>
Expected<T> read_as(Input in) {
  Expected<Alt> alt = Reader<Alt>::read(in);
  if (!alt) return std::unexpected(std::move(alt.error()));
  return T(std::move(*alt));
}
// A ready-made Variant::read for unit variants: always gives T(Alt{}).
template <class T, auto V>
Expected<T> unit_as(Input) {
  return T(V);
}

// A data-less variant from "Name" or {"Name": null}; gives the index into `names`.
Expected<std::size_t> read_unit_variant(Input in, std::span<const std::string_view> names);

namespace detail {
// The shared part of the tagged readers: finds which variant a node names and the node that
// holds its data. `names` and `shapes` run in parallel (no shapes: every variant is a unit).
struct VariantMatch {
  std::size_t index;
  Value* data;  // the member value of the object form; null for the string form
  // Text path: the object had further members; reported once the variant's data has been read.
  std::optional<Error> trailing;
};
Expected<VariantMatch> match_external(Input in, std::span<const std::string_view> names,
                                      std::span<const VariantShape> shapes);
// Finds the tag of an internally tagged node (object member or first array element) and
// returns the variant index; removes the tag element of the array form into `rest`.
Expected<std::size_t> match_internal(Input in, std::string_view tag, std::string_view enum_name,
                                     std::span<const std::string_view> names, bool numeric_tag,
                                     Value& rest, bool& use_rest);
std::string untagged_failure(std::string_view enum_name);
// "`a`", "`a` or `b`", "`a`, `b` or `c`".
std::string one_of_names(std::span<const std::string_view> names);
}  // namespace detail

// An externally tagged variant: "Name" for a unit variant, {"Name": data} for any variant.
template <class T, std::size_t N>
Expected<T> read_external(Input in, const std::array<Variant<T>, N>& variants) {
  std::array<std::string_view, N> names;
  std::array<VariantShape, N> shapes;
  for (std::size_t i = 0; i < N; ++i) {
    names[i] = variants[i].name;
    shapes[i] = variants[i].shape;
  }
  Expected<detail::VariantMatch> m = detail::match_external(in, names, shapes);
  if (!m) return std::unexpected(std::move(m.error()));
  std::optional<detail::PathStep> step;
  if (m->data) step.emplace(variants[m->index].name);
  Expected<T> value = variants[m->index].read(m->data ? in.child(*m->data) : in);
  if (value && m->trailing) return std::unexpected(std::move(*m->trailing));
  return value;
}

// A variant tagged by a key inside the object (such as "type"), which may stand anywhere; also
// read from an array whose first element is the tag and whose rest is the variant's data. The
// variant's reader gets the whole object (the tag is an unknown key to it) or the rest of the
// array. With `numeric_tag` a non-negative integer tag selects the variant by number.
template <class T, std::size_t N>
Expected<T> read_tagged(Input in, std::string_view tag, std::string_view enum_name,
                        const std::array<Variant<T>, N>& variants, bool numeric_tag = false) {
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i)
    names[i] = variants[i].name;
  Value rest;
  bool use_rest = false;
  Expected<std::size_t> index =
      detail::match_internal(in, tag, enum_name, names, numeric_tag, rest, use_rest);
  if (!index) return std::unexpected(std::move(index.error()));
  return variants[*index].read(use_rest ? Input(rest, in.source(), false) : in.tagged(tag));
}

// An untagged enum: tries Reader<Alts> in order on the same node and wraps the first that
// succeeds as T; when none fits: "data did not match any variant of untagged enum <enum_name>"
// (the reasons of the alternatives are dropped).
template <class T, class... Alts>
Expected<T> read_untagged(Input in, std::string_view enum_name) {
  static_assert(sizeof...(Alts) > 0);
  std::optional<T> result;
  std::size_t tried = 0;
  auto attempt = [&]<class Alt>() {
    ++tried;
    // Only the last alternative may consume the node.
    Input view = tried == sizeof...(Alts) ? in : in.borrow();
    // What a failed alternative noticed of the keys is no part of the value read.
    const detail::WatchMark mark = detail::watch_mark();
    Expected<Alt> alt = Reader<Alt>::read(view);
    if (!alt) {
      detail::rewind_watch(mark);
      return false;
    }
    result.emplace(std::move(*alt));
    return true;
  };
  (attempt.template operator()<Alts>() || ...);
  if (result) return std::move(*result);
  return std::unexpected(in.custom(detail::untagged_failure(enum_name)));
}

// ---- readers of the basic types -------------------------------------------------------------

namespace detail {
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    if constexpr (sizeof(T) == 2) return "i16";
    if constexpr (sizeof(T) == 4) return "i32";
    if constexpr (sizeof(T) == 8) return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    if constexpr (sizeof(T) == 2) return "u16";
    if constexpr (sizeof(T) == 4) return "u32";
    if constexpr (sizeof(T) == 8) return "u64";
  }
}

// Integers take only JSON integers within their range: a number with a fraction or exponent is a
// floating point (invalid type), an integer out of range an invalid value.
template <class T>
Expected<T> read_integer(Input in, std::string_view expected) {
  const Value& v = in.value();
  if (v.kind() == Kind::Int) {
    std::int64_t i = v.int_unchecked();
    if constexpr (std::is_signed_v<T>) {
      if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          i <= static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return static_cast<T>(i);
    } else {
      if (i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<T>::max())
        return static_cast<T>(i);
    }
    return std::unexpected(in.invalid_value(expected));
  }
  if (v.kind() == Kind::UInt) {
    std::uint64_t u = v.uint_unchecked();
    if constexpr (!std::is_signed_v<T>) {
      if (u <= std::numeric_limits<T>::max()) return static_cast<T>(u);
    }
    return std::unexpected(in.invalid_value(expected));
  }
  return std::unexpected(in.invalid_type(expected));
}
}  // namespace detail

template <>
struct Reader<bool> {
  static Expected<bool> read(Input in) {
    if (in.value().is_bool()) return in.value().as_bool();
    return std::unexpected(in.invalid_type("a boolean"));
  }
};

template <detail::PlainInteger T>
struct Reader<T> {
  static Expected<T> read(Input in) {
    return detail::read_integer<T>(in, detail::integer_name<T>());
  }
};

template <std::floating_point T>
struct Reader<T> {
  // Any JSON number; integers are converted.
  static Expected<T> read(Input in) {
    if (std::optional<double> d = in.value().get_double()) return static_cast<T>(*d);
    return std::unexpected(in.invalid_type(sizeof(T) == 4 ? "f32" : "f64"));
  }
};

template <>
struct Reader<std::string> {
  static Expected<std::string> read(Input in) {
    if (in.value().is_string()) return in.take_string();
    return std::unexpected(in.invalid_type("a string"));
  }
};

// Any value, held whole (null included).
template <>
struct Reader<Value> {
  static Expected<Value> read(Input in) { return in.take_value(); }
};

// Null gives none; anything else is read as T.
template <class T>
struct Reader<std::optional<T>> {
  static Expected<std::optional<T>> read(Input in) {
    if (in.is_null()) return std::optional<T>();
    Expected<T> v = Reader<T>::read(in);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
};

template <class T, class A>
struct Reader<std::vector<T, A>> {
  static Expected<std::vector<T, A>> read(Input in) {
    if (!in.value().is_array()) return std::unexpected(in.invalid_type("a sequence"));
    Array& elements = in.value().as_array();
    std::vector<T, A> out;
    out.reserve(elements.size());
    for (Value& e : elements) {
      detail::PathStep step(out.size());
      Expected<T> item = Reader<T>::read(in.child(e));
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

namespace detail {
// String-keyed maps: a key repeated in the text keeps its later value.
template <class M>
Expected<M> read_map(Input in) {
  if (!in.value().is_object()) return std::unexpected(in.invalid_type("a map"));
  M out;
  for (Member& m : in.value().as_object()) {
    PathStep step(m.key);
    Expected<typename M::mapped_type> item =
        Reader<typename M::mapped_type>::read(in.child(m.value));
    if (!item) return std::unexpected(std::move(item.error()));
    std::string key = in.borrowed() ? m.key : std::move(m.key);
    out.insert_or_assign(std::move(key), std::move(*item));
  }
  return out;
}
}  // namespace detail

template <class T, class C, class A>
struct Reader<std::map<std::string, T, C, A>> {
  static Expected<std::map<std::string, T, C, A>> read(Input in) {
    return detail::read_map<std::map<std::string, T, C, A>>(in);
  }
};

template <class T, class H, class E, class A>
struct Reader<std::unordered_map<std::string, T, H, E, A>> {
  static Expected<std::unordered_map<std::string, T, H, E, A>> read(Input in) {
    return detail::read_map<std::unordered_map<std::string, T, H, E, A>>(in);
  }
};

template <HasEnum E>
struct Reader<E> {
  static Expected<E> read(Input in) {
    Expected<std::size_t> i = read_unit_variant(in, Enum<E>::names);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
  }
};

// ---- records --------------------------------------------------------------------------------

namespace detail {
template <class T>
std::string record_description() {
  if constexpr (requires { Record<T>::description; })
    return std::string(Record<T>::description);
  else
    return cat({"struct ", Record<T>::name});
}

template <class F>
constexpr bool field_has_absent_value(const F& f) {
  return is_optional_v<typename F::member_type> || has_flag(f.flags, FieldFlags::Defaulted);
}

// Reads one field's node into its member; `aliased` when it stood under the field's alias, which
// a custom reader with a `read_alias` reads in the earlier form that key had.
template <class R, class F>
std::optional<Error> read_field(const F& f, Input in, R& out, bool aliased = false) {
  using M = typename F::member_type;
  using Custom = typename F::custom_type;
  M& member = out.*(f.member);
  (void)aliased;
  if (has_flag(f.flags, FieldFlags::NullDefault) && in.is_null()) return std::nullopt;
  Expected<M> v = [&]() -> Expected<M> {
    if constexpr (requires { Custom::read_alias(in); }) {
      return aliased ? Custom::read_alias(in) : Custom::read(in);
    } else if constexpr (!std::is_void_v<Custom>) {
      return Custom::read(in);
    } else if constexpr (std::is_same_v<M, std::uint64_t> ||
                         std::is_same_v<M, unsigned long long>) {
      return read_integer<M>(in, has_flag(f.flags, FieldFlags::Usize) ? "usize" : "u64");
    } else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>> ||
                         std::is_same_v<M, std::optional<unsigned long long>>) {
      if (in.is_null()) return M();
      using U = typename M::value_type;
      Expected<U> u = read_integer<U>(in, has_flag(f.flags, FieldFlags::Usize) ? "usize" : "u64");
      if (!u) return std::unexpected(std::move(u.error()));
      return M(*u);
    } else {
      return Reader<M>::read(in);
    }
  }();
  if (!v) return std::move(v.error());
  member = std::move(*v);
  return std::nullopt;
}

template <class T>
constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

// Whether `key` is one of the keys a record's object form takes beside its fields.
template <class T>
constexpr bool is_object_key(std::string_view key) {
  if constexpr (requires { Record<T>::object_keys; }) {
    for (std::string_view known : Record<T>::object_keys)
      if (known == key) return true;
  }
  return false;
}

// The keys a record reads (aliases and object keys too), for a watch's report of a key it skips.
template <class T, std::size_t... I>
std::vector<std::string_view> record_key_names(std::string_view tag, std::index_sequence<I...>) {
  constexpr auto& fields = Record<T>::fields;
  std::vector<std::string_view> names{std::get<I>(fields).name...};
  (void)((std::get<I>(fields).alias.empty() ? 0 : (names.push_back(std::get<I>(fields).alias), 0)),
         ...);
  if constexpr (requires { Record<T>::object_keys; })
    names.insert(names.end(), Record<T>::object_keys.begin(), Record<T>::object_keys.end());
  if (!tag.empty()) names.push_back(tag);
  return names;
}

template <class T>
std::vector<std::string_view> record_key_names_of(std::string_view tag) {
  return record_key_names<T>(tag, std::make_index_sequence<field_count<T>>{});
}

// Tells a watch of a key of the caller's record that no field takes (the keys it reads there,
// `known_of(tag)`, are asked for only when the watch keeps the key), and of the provider ids a
// `provider_options` object names: every caller record keys its provider settings so.
void note_skipped_key(std::string_view key, std::string_view tag,
                      std::vector<std::string_view> (*known_of)(std::string_view));
void note_provider_members(const Value& provider_options);

// Reads a field of a caller's record with the watch's path extended by its key (in the array
// form, its name), so that a refusal below it names its place.
template <class R, class F>
std::optional<Error> read_watched_field(const F& f, std::string_view key, Input in, R& out) {
  if (f.name == "provider_options") note_provider_members(in.value());
  PathStep step(key);
  return read_field(f, in, out, key != f.name);
}

template <class T, std::size_t... I>
Expected<T> read_object_form(Input in, std::index_sequence<I...>) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t n = sizeof...(I);
  T out{};
  std::array<bool, n> seen{};
  std::optional<Error> failure;
  const bool watched = key_watch() != nullptr;
  for (Member& m : in.value().as_object()) {
    std::string_view key = m.key;
    // Find the field of this key and read it; an unknown key is skipped (and told a watch).
    const bool matched =
        ((key == std::get<I>(fields).name ||
                  (!std::get<I>(fields).alias.empty() && key == std::get<I>(fields).alias)
              ? (seen[I] ? (failure =
                                in.child(m.value).at_key(duplicate_field(std::get<I>(fields).name)))
                         : (seen[I] = true,
                            failure = watched ? read_watched_field(std::get<I>(fields), key,
                                                                   in.child(m.value), out)
                                              : read_field(std::get<I>(fields), in.child(m.value),
                                                           out, key != std::get<I>(fields).name)),
                 true)
              : false) ||
         ...);
    if (failure) return std::unexpected(std::move(*failure));
    if (!matched && watched && key != in.tag() && !is_object_key<T>(key))
      note_skipped_key(key, in.tag(), &record_key_names_of<T>);
  }
  // The first required field not given, in declaration order.
  (void)((!seen[I] && !field_has_absent_value(std::get<I>(fields))
              ? (failure = in.missing_field(std::get<I>(fields).name), true)
              : false) ||
         ...);
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

Error extra_elements(Input array, std::size_t fields);

template <class T, std::size_t... I>
Expected<T> read_array_form(Input in, std::index_sequence<I...>) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t n = sizeof...(I);
  T out{};
  Array& elements = in.value().as_array();
  std::optional<Error> failure;
  const bool watched = key_watch() != nullptr;
  (void)((I < elements.size()
              ? (failure = watched
                               ? read_watched_field(std::get<I>(fields), std::get<I>(fields).name,
                                                    in.child(elements[I]), out)
                               : read_field(std::get<I>(fields), in.child(elements[I]), out),
                 failure.has_value())
              : (field_has_absent_value(std::get<I>(fields)) &&
                         !has_flag(std::get<I>(fields).flags, FieldFlags::ArrayRequired)
                     ? false
                     : (failure = in.invalid_length(I, cat({record_description<T>(), " with ",
                                                            std::to_string(n), " elements"})),
                        true))) ||
         ...);
  if (failure) return std::unexpected(std::move(*failure));
  if (elements.size() > n) return std::unexpected(extra_elements(in, n));
  return out;
}
}  // namespace detail

// Reads a record: an object (keys in any order, unknown keys skipped, the first missing required
// field reported) or an array of the field values in declaration order.
template <HasRecord T>
Expected<T> read_record(Input in) {
  constexpr std::size_t n = detail::field_count<T>;
  if (in.value().is_object()) return detail::read_object_form<T>(in, std::make_index_sequence<n>());
  constexpr bool array_form = [] {
    if constexpr (requires { Record<T>::array_form; })
      return static_cast<bool>(Record<T>::array_form);
    else
      return true;
  }();
  if constexpr (array_form) {
    if (in.value().is_array()) return detail::read_array_form<T>(in, std::make_index_sequence<n>());
  }
  return std::unexpected(in.invalid_type(detail::record_description<T>()));
}

template <HasRecord T>
struct Reader<T> {
  static Expected<T> read(Input in) { return read_record<T>(in); }
};

}  // namespace qelvo::json
