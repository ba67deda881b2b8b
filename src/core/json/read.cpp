#include "core/json/read.hpp"

#include <algorithm>

namespace qelvo::json {

namespace {

// The offset just after the JSON value that starts at `start` in a text that parsed. Used only
// when a failure is reported, so a scan is cheaper than storing end offsets in every node.
std::size_t value_end(std::string_view text, std::size_t start) {
  const std::size_t n = text.size();
  if (start >= n) return n;
  std::size_t i = start;
  auto skip_string = [&] {
    ++i;  // opening quote
    while (i < n) {
      if (text[i] == '\\') {
        i += 2;
      } else if (text[i] == '"') {
        ++i;
        return;
      } else {
        ++i;
      }
    }
  };
  switch (text[i]) {
    case '"':
      skip_string();
      return std::min(i, n);
    case 't':
    case 'n':
      return std::min(i + 4, n);
    case 'f':
      return std::min(i + 5, n);
    case '[':
    case '{': {
      int depth = 0;
      while (i < n) {
        char c = text[i];
        if (c == '"') {
          skip_string();
          continue;
        }
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') {
          if (--depth == 0) return i + 1;
        }
        ++i;
      }
      return n;
    }
    default:
      while (i < n && std::string_view("+-0123456789.eE").find(text[i]) != std::string_view::npos)
        ++i;
      return i;
  }
}

bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// The offset just after the key of the member whose value starts at `value_start`.
std::size_t key_end(std::string_view text, std::size_t value_start) {
  std::size_t i = std::min(value_start, text.size());
  while (i > 0 && is_ws(text[i - 1]))
    --i;
  if (i > 0 && text[i - 1] == ':') --i;
  while (i > 0 && is_ws(text[i - 1]))
    --i;
  return i;
}

Error positioned(Error e, const detail::Source* source, std::size_t offset) {
  if (source) e.position = position_of(source->text, offset);
  return e;
}

void collapse(Value& v) {
  if (v.is_array()) {
    for (Value& e : v.as_array())
      collapse(e);
    return;
  }
  if (!v.is_object()) return;
  Object& in = v.as_object();
  Object out;
  out.reserve(in.size());
  for (Member& m : in) {
    collapse(m.value);
    std::size_t i = out.index_of(m.key);
    if (i == Object::npos)
      out.push_back(std::move(m));
    else
      out.member(i).value = std::move(m.value);
  }
  std::uint32_t offset = v.offset();
  v = Value(std::move(out));
  v.set_offset(offset);
}

std::string_view shape_text(VariantShape s) {
  switch (s) {
    case VariantShape::Unit:
      return "unit variant";
    case VariantShape::Newtype:
      return "newtype variant";
    case VariantShape::Tuple:
      return "tuple variant";
    case VariantShape::Struct:
      return "struct variant";
  }
  return "variant";
}

std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

Error syntax(std::string message) {
  return Error{Error::Category::Syntax, std::move(message), std::nullopt};
}

}  // namespace

// ---- Input ------------------------------------------------------------------------------------

std::string Input::take_string() const {
  std::string& s = node_->as_string();
  return borrowed_ ? s : std::move(s);
}

Value Input::take_value() const {
  Value v = borrowed_ ? *node_ : std::move(*node_);
  if (source_ && source_->has_duplicates) collapse(v);
  return v;
}

Error Input::at_end(Error e) const {
  if (!source_) return e;
  return positioned(std::move(e), source_, value_end(source_->text, node_->offset()));
}

Error Input::at_start(Error e) const {
  return positioned(std::move(e), source_, node_->offset());
}

Error Input::at_peek(Error e) const {
  if (!source_) return e;
  return positioned(std::move(e), source_,
                    std::min<std::size_t>(node_->offset() + 1, source_->text.size()));
}

Error Input::at_key(Error e) const {
  if (!source_) return e;
  return positioned(std::move(e), source_, key_end(source_->text, node_->offset()));
}

namespace {

// The expectation of a watched failure in words a caller knows (the record tables name the
// C++ types and the shapes of the reader's data model).
std::string plain_expected(std::string_view expected) {
  if (expected == "u8" || expected == "u16" || expected == "u32" || expected == "u64" ||
      expected == "usize")
    return "a non-negative integer";
  if (expected == "i8" || expected == "i16" || expected == "i32" || expected == "i64")
    return "an integer";
  if (expected == "f32" || expected == "f64") return "a number";
  if (expected == "a sequence") return "an array";
  if (expected == "unit") return "null";
  if (expected == "string or map" || expected == "variant identifier") return "a string";
  // The length text of an array form: "struct X with 4 elements", "a tuple of size 2".
  constexpr std::string_view kWith = " with ";
  constexpr std::string_view kTuple = "a tuple of size ";
  std::string_view count;
  if (expected.starts_with("struct ") && expected.ends_with(" elements") &&
      expected.find(kWith) != std::string_view::npos)
    count = expected.substr(expected.rfind(kWith) + kWith.size());
  else if (expected.starts_with(kTuple))
    count = expected.substr(kTuple.size());
  if (!count.empty()) {
    count = count.substr(0, count.find(' '));
    return cat({"an array of ", count, count == "1" ? " element" : " elements"});
  }
  if (expected == "a map" || expected.starts_with("struct ") || expected == "newtype variant" ||
      expected == "tuple variant" || expected.starts_with("internally tagged enum "))
    return "an object";
  return std::string(expected);
}

// The range of an integer type, for a watched value outside it.
std::string_view plain_range(std::string_view expected) {
  if (expected == "u8") return "an integer from 0 to 255";
  if (expected == "u16") return "an integer from 0 to 65535";
  if (expected == "u32") return "an integer from 0 to 4294967295";
  if (expected == "u64" || expected == "usize") return "an integer from 0 to 18446744073709551615";
  if (expected == "i32") return "an integer from -2147483648 to 2147483647";
  if (expected == "i64") return "an integer from -9223372036854775808 to 9223372036854775807";
  return expected;
}

}  // namespace

// A caller's record (read under a watch) is refused in the words of its JSON, at every depth;
// the texts of the bare reader stay those of the records it reads from providers.
Error Input::invalid_type(std::string_view expected) const {
  Error e =
      detail::key_watch() == nullptr
          ? json::invalid_type(describe(*node_), expected)
          : json::custom(wrong_type_text(detail::watched_path(), *node_, plain_expected(expected)));
  if (node_->is_array() || node_->is_object()) return at_start(std::move(e));
  return at_end(std::move(e));
}

Error Input::invalid_value(std::string_view expected) const {
  if (detail::key_watch() != nullptr)
    return at_end(
        json::custom(wrong_value_text(detail::watched_path(), *node_, plain_range(expected))));
  return at_end(json::invalid_value(describe(*node_), expected));
}

Error Input::invalid_length(std::size_t length, std::string_view expected) const {
  if (detail::key_watch() != nullptr)
    return at_end(
        json::custom(wrong_length_text(detail::watched_path(), length, plain_expected(expected))));
  return at_end(json::invalid_length(length, expected));
}

// A caller's record (read under a watch) is named by its path, which is empty at the top.
Error Input::missing_field(std::string_view key) const {
  return at_end(json::missing_field(key, detail::watched_path()));
}

Error Input::custom(std::string message) const {
  return at_end(json::custom(std::move(message)));
}

// ---- variants ---------------------------------------------------------------------------------

namespace detail {

Error extra_elements(Input array, std::size_t fields) {
  Array& elements = array.value().as_array();
  if (array.text_path())
    return array.child(elements[fields]).at_peek(syntax("trailing characters"));
  return json::invalid_length(elements.size(), "fewer elements in array");
}

void note_skipped_key(std::string_view key, std::string_view tag,
                      std::vector<std::string_view> (*known_of)(std::string_view)) {
  KeyWatch* watch = key_watch();
  if (watch == nullptr) return;
  if (watch->skipped_count++ >= watch->kept) return;
  std::string path = watch->path;
  if (!path.empty()) path.push_back('.');
  path.append(key);
  watch->skipped.push_back(SkippedKey{std::move(path), std::string(key), known_of(tag)});
}

void note_provider_members(const Value& provider_options) {
  KeyWatch* watch = key_watch();
  if (watch == nullptr || !provider_options.is_object()) return;
  std::string path = watch->path;
  if (!path.empty()) path.push_back('.');
  path.append("provider_options");
  for (const Member& member : provider_options.as_object())
    watch->provider_members.push_back(ProviderMemberKey{path, member.key});
}

std::string one_of_names(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += cat({"`", names[i], "`"});
  }
  return out.empty() ? std::string("nothing") : out;
}

std::string untagged_failure(std::string_view enum_name) {
  return cat({"data did not match any variant of untagged enum ", enum_name});
}

Expected<VariantMatch> match_external(Input in, std::span<const std::string_view> names,
                                      std::span<const VariantShape> shapes) {
  Value& v = in.value();
  if (v.is_string()) {
    const std::string& s = v.as_string();
    std::size_t i = find_name(names, s);
    if (i == names.size()) return std::unexpected(in.at_end(unknown_variant(s, names)));
    if (!shapes.empty() && shapes[i] != VariantShape::Unit)
      return std::unexpected(
          detail::key_watch() != nullptr
              ? in.invalid_type(shape_text(shapes[i]))
              : in.at_end(json::invalid_type("unit variant", shape_text(shapes[i]))));
    return VariantMatch{i, nullptr, std::nullopt};
  }
  if (v.is_object()) {
    Object& o = v.as_object();
    if (o.size() != 1 && !in.text_path())
      return std::unexpected(json::invalid_value("map", "map with a single key"));
    if (o.empty()) return std::unexpected(in.at_end(syntax("expected value")));
    Member& m = o.member(0);
    Input data = in.child(m.value);
    std::size_t i = find_name(names, m.key);
    if (i == names.size()) return std::unexpected(data.at_key(unknown_variant(m.key, names)));
    if ((shapes.empty() || shapes[i] == VariantShape::Unit) && !m.value.is_null())
      return std::unexpected(data.invalid_type("unit"));
    VariantMatch match{i, &m.value, std::nullopt};
    if (o.size() > 1) {
      // Reported after the variant's data has been read, at the comma that follows it.
      std::string_view text = in.source()->text;
      std::size_t j = value_end(text, m.value.offset());
      while (j < text.size() && is_ws(text[j]))
        ++j;
      match.trailing = positioned(syntax("expected value"), in.source(), j);
    }
    return match;
  }
  if (in.text_path()) return std::unexpected(in.at_peek(syntax("expected value")));
  return std::unexpected(in.invalid_type("string or map"));
}

Expected<std::size_t> match_internal(Input in, std::string_view tag, std::string_view enum_name,
                                     std::span<const std::string_view> names, bool numeric_tag,
                                     Value& rest, bool& use_rest) {
  // `step` is the tag's place below the record: its key, or 0 in the array form.
  auto resolve = [&](Input t, auto step) -> Expected<std::size_t> {
    const Value& v = t.value();
    if (v.is_string()) {
      std::size_t i = find_name(names, v.as_string());
      if (i == names.size())
        return std::unexpected(
            t.at_end(unknown_variant(v.as_string(), names, detail::watched_path())));
      return i;
    }
    // A caller's tag of another type, or a number outside the variants, is refused at the tag
    // itself, in the words of its JSON: what it holds and which values are taken there.
    const bool watched = detail::key_watch() != nullptr;
    std::optional<PathStep> at_tag;
    if (watched) at_tag.emplace(step);
    const std::string numbers = cat({"an integer from 0 to ", std::to_string(names.size() - 1)});
    if (numeric_tag && watched && v.is_integer()) {
      if (std::optional<std::uint64_t> u = v.get_u64(); u && *u < names.size())
        return static_cast<std::size_t>(*u);
      std::string taken = "one of ";
      for (std::string_view name : names)
        taken += cat({"`", name, "`, "});
      taken += cat({"or ", numbers});
      return std::unexpected(
          t.at_end(json::custom(wrong_value_text(detail::watched_path(), v, taken))));
    }
    if (numeric_tag && !watched) {
      if (std::optional<std::uint64_t> u = v.get_u64()) {
        if (*u < names.size()) return static_cast<std::size_t>(*u);
        return std::unexpected(
            t.invalid_value(cat({"variant index 0 <= i < ", std::to_string(names.size())})));
      }
    }
    if (numeric_tag && watched)
      return std::unexpected(t.invalid_type(cat({"a string or ", numbers})));
    return std::unexpected(t.invalid_type("variant identifier"));
  };
  Value& v = in.value();
  if (v.is_object()) {
    std::optional<std::size_t> found;
    for (Member& m : v.as_object()) {
      if (m.key != tag) continue;
      if (found) return std::unexpected(in.child(m.value).at_key(duplicate_field(tag)));
      Expected<std::size_t> i = resolve(in.child(m.value), tag);
      if (!i) return i;
      found = *i;
    }
    if (!found) return std::unexpected(in.missing_field(tag));
    return *found;
  }
  if (v.is_array()) {
    Array& elements = v.as_array();
    if (elements.empty()) return std::unexpected(in.missing_field(tag));
    Expected<std::size_t> i = resolve(in.child(elements[0]), std::size_t{0});
    if (!i) return i;
    Array tail;
    tail.reserve(elements.size() - 1);
    for (std::size_t k = 1; k < elements.size(); ++k) {
      if (in.borrowed())
        tail.push_back(elements[k]);
      else
        tail.push_back(std::move(elements[k]));
    }
    rest = Value(std::move(tail));
    // Keep the array's own place so that failures of the rest are placed in the text.
    rest.set_offset(v.offset());
    use_rest = true;
    return *i;
  }
  return std::unexpected(in.invalid_type(cat({"internally tagged enum ", enum_name})));
}

}  // namespace detail

Expected<std::size_t> read_unit_variant(Input in, std::span<const std::string_view> names) {
  // A value of the wrong JSON type is a wrong type on both paths; the syntax form of the tagged
  // readers (which could be looking at the start of any variant's data) does not apply here.
  if (!in.value().is_string() && !in.value().is_object())
    return std::unexpected(in.invalid_type("string or map"));
  // So is a caller's object that is not the one-key form: the syntax failure of the text path
  // would name neither its place nor what is taken.
  if (in.value().is_object() && in.value().as_object().size() != 1 &&
      detail::key_watch() != nullptr)
    return std::unexpected(in.invalid_type("string or map"));
  Expected<detail::VariantMatch> m = detail::match_external(in, names, {});
  if (!m) {
    // A caller's value outside the set is refused by its place and the values taken.
    if (detail::key_watch() != nullptr && in.value().is_string())
      return std::unexpected(in.at_end(json::custom(
          wrong_value_text(detail::watched_path(), in.value(), detail::one_of_names(names)))));
    return std::unexpected(std::move(m.error()));
  }
  if (m->trailing) return std::unexpected(std::move(*m->trailing));
  return m->index;
}

}  // namespace qelvo::json
