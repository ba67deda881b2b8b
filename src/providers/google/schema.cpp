#include "providers/google/schema.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json/write.hpp"

namespace qelvo::providers::google {

namespace {

bool is_false(const json::Value* value) {
  return value != nullptr && value->is_bool() && !value->as_bool();
}

// An object schema that says nothing but "object": at the root it is no schema at all. An
// "additionalProperties" makes it a real schema, but for a `false` where the form has no such
// keyword (an object there admits no properties it does not list, so this one admits none).
bool is_empty_object_schema(const json::Object& schema, const SchemaRules& rules) {
  const json::Value* type = schema.find("type");
  if (type == nullptr || !type->is_string() || type->as_string() != "object") return false;
  if (const json::Value* properties = schema.find("properties")) {
    if (properties->is_object() && !properties->as_object().empty()) return false;
  }
  const json::Value* additional = schema.find("additionalProperties");
  return additional == nullptr || (!rules.additional_properties && is_false(additional));
}

bool is_null_member(const json::Value& member) {
  const json::Value* type = member.find("type");
  return type != nullptr && type->is_string() && type->as_string() == "null";
}

void convert_type_list(const json::Array& types, json::Object& out) {
  json::Array any_of;
  bool nullable = false;
  for (const json::Value& entry : types) {
    if (entry.is_string() && entry.as_string() == "null") {
      nullable = true;
      continue;
    }
    json::Object alternative;
    alternative.set("type", entry);
    any_of.emplace_back(std::move(alternative));
  }
  if (any_of.empty()) {
    out.set("type", "null");
    return;
  }
  out.set("anyOf", std::move(any_of));
  if (nullable) out.set("nullable", true);
}

// Gemini's schema form takes enum values as strings only, and an enum only of a string (its
// documented form writes even a number's values as text). The model then answers with one of
// the texts. A null value makes the schema nullable instead.
void stringify_enum(json::Object& out) {
  json::Value* values = out.find("enum");
  if (values == nullptr || !values->is_array()) return;
  const json::Array& given = values->as_array();
  if (std::all_of(given.begin(), given.end(), [](const json::Value& v) { return v.is_string(); }))
    return;
  json::Array texts;
  bool nullable = false;
  for (const json::Value& value : given) {
    if (value.is_null())
      nullable = true;
    else
      texts.emplace_back(value.is_string() ? value : json::Value(json::write(value)));
  }
  *values = std::move(texts);
  out.set("type", "string");
  if (nullable) out.set("nullable", true);
}

// One JSON Pointer token: "~1" stands for "/", "~0" for "~".
std::string pointer_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out.push_back(token[i + 1] == '0' ? '~' : '/');
      ++i;
    } else {
      out.push_back(token[i]);
    }
  }
  return out;
}

// A string's size as quoted JSON text, at most: a control character may take six bytes (\u00xx).
std::size_t quoted_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20)
      size += 5;
    else if (c == '"' || c == '\\')
      size += 1;
  }
  return size;
}

// The size of a value as JSON text, and near the most that converting it makes: strings with
// their escapes, numbers by the longest text one can take, quoted (an enum's values go out as
// strings), a boolean by the object schema it becomes (only a type list grows, to twice or so).
// Containers are counted once and kept, so that a schema named by many references is measured once.
class TextSizes {
 public:
  std::size_t of(const json::Value& value) {
    switch (value.kind()) {
      case json::Kind::Null:
        return 4;
      case json::Kind::Bool:
        return 34;  // {"type":"boolean","properties":{}}
      case json::Kind::Int:
      case json::Kind::UInt:
      case json::Kind::Double:
        return 26;
      case json::Kind::String:
        return quoted_size(value.as_string());
      case json::Kind::Array:
      case json::Kind::Object:
        break;
    }
    if (auto known = sizes_.find(&value); known != sizes_.end()) return known->second;
    std::size_t size = 2;
    if (value.is_array()) {
      for (const json::Value& element : value.as_array())
        size += of(element) + 1;
    } else {
      for (const json::Member& member : value.as_object())
        size += quoted_size(member.key) + 2 + of(member.value);
    }
    sizes_.emplace(&value, size);
    return size;
  }

 private:
  std::unordered_map<const json::Value*, std::size_t> sizes_;
};

// The keywords of Gemini's Schema that go out as the caller wrote them.
constexpr std::array<std::string_view, 13> kCopiedKeywords{
    "title",         "default",       "example",         "nullable", "maxLength",
    "pattern",       "minimum",       "maximum",         "minItems", "maxItems",
    "minProperties", "maxProperties", "propertyOrdering"};

// Every keyword the conversion reads or leaves knowingly, sorted: the copied ones, those it
// converts, and those that describe the document rather than the values or hold the schemas that
// references name ("$defs", "definitions", "$schema", "$comment"), of which nothing of the value
// is lost once the references are inlined. Any other keyword is dropped, and noted.
constexpr std::array<std::string_view, 31> kKnownKeywords = [] {
  std::array<std::string_view, 31> keys{"$ref",
                                        "description",
                                        "required",
                                        "format",
                                        "const",
                                        "type",
                                        "enum",
                                        "properties",
                                        "items",
                                        "allOf",
                                        "anyOf",
                                        "oneOf",
                                        "minLength",
                                        "additionalProperties",
                                        "$defs",
                                        "definitions",
                                        "$schema",
                                        "$comment",
                                        "title",
                                        "default",
                                        "example",
                                        "nullable",
                                        "maxLength",
                                        "pattern",
                                        "minimum",
                                        "maximum",
                                        "minItems",
                                        "maxItems",
                                        "minProperties",
                                        "maxProperties",
                                        "propertyOrdering"};
  std::sort(keys.begin(), keys.end());
  return keys;
}();

bool known_keyword(std::string_view key) {
  return std::binary_search(kKnownKeywords.begin(), kKnownKeywords.end(), key);
}

// Gemini has no references: each local "$ref" ("#/$defs/…", "#/definitions/…", any pointer into
// the same document) is replaced by the schema it names, converted in its place. A reference
// that is reached again while it is being expanded would expand forever, and is refused. Nor may
// the expansion grow past kMaxExpandedSchemaBytes: schemas that each name the next one twice
// double at every step, and a few kilobytes of them would expand to gigabytes. Every keyword the
// form has no place for is noted with the place it was dropped from.
class SchemaConverter {
 public:
  SchemaConverter(const json::Value& document, const SchemaRules& rules, std::string_view path)
      : document_(document), rules_(rules), path_(path) {}

  // Whether the converted form holds less than the schema said: a recursive reference, "oneOf"
  // beside "anyOf" (Gemini's form has room for one list of alternatives), "allOf", for which it
  // has no keyword at all, an "additionalProperties" the API's form does not take, or references
  // that expand past the bound.
  bool lossy() const noexcept { return lossy_; }
  // Whether the root, its references resolved, is an object closed to every property on a form
  // that cannot say so: converted to no schema at all.
  bool closed_root() const noexcept { return closed_root_; }
  std::size_t expanded_bytes() const noexcept { return expanded_bytes_; }
  std::vector<RequestSchemas::Dropped>& dropped() noexcept { return dropped_; }

  core::Result<json::Value> convert(const json::Value& schema, bool root) {
    switch (schema.kind()) {
      case json::Kind::Null:
        return nullptr;
      case json::Kind::Bool: {
        json::Object out;
        out.set("type", "boolean");
        out.set("properties", json::Object());
        return out;
      }
      case json::Kind::Object:
        return convert_object(schema.as_object(), root);
      default:
        // Numbers, strings and lists are no schemas Gemini knows; they pass unchanged.
        return schema;
    }
  }

 private:
  // The place being converted, for the keywords dropped there: a segment is added before a
  // nested schema is converted and taken off after it.
  class Segment {
   public:
    Segment(std::string& path, std::string_view key) : path_(path), size_(path.size()) {
      path_.push_back('.');
      path_.append(key);
    }
    Segment(std::string& path, std::size_t index) : path_(path), size_(path.size()) {
      char digits[24];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
      path_.push_back('[');
      path_.append(digits, end);
      path_.push_back(']');
    }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    ~Segment() { path_.resize(size_); }

   private:
    std::string& path_;
    std::size_t size_;
  };

  void drop(std::string_view keyword) {
    for (RequestSchemas::Dropped& seen : dropped_) {
      if (seen.keyword == keyword) {
        ++seen.count;
        return;
      }
    }
    dropped_.push_back(
        RequestSchemas::Dropped{std::string(keyword), fmt::format("{}.{}", path_, keyword), 1});
  }

  core::Result<json::Value> convert_list(const json::Array& list) {
    json::Array out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Segment at(path_, i);
      core::Result<json::Value> converted = convert(list[i], false);
      if (!converted) return converted;
      out.push_back(std::move(*converted));
    }
    return out;
  }

  core::Result<const json::Value*> resolve(std::string_view ref) const {
    if (!ref.starts_with('#'))
      return std::unexpected(core::CoreError::unsupported_functionality(fmt::format(
          "schema reference \"{}\": Gemini schemas take only references into the same schema",
          ref)));
    std::string_view pointer = ref.substr(1);
    const json::Value* node = &document_;
    while (!pointer.empty()) {
      if (pointer.front() != '/') break;
      pointer.remove_prefix(1);
      const std::size_t end = pointer.find('/');
      const std::string token = pointer_token(pointer.substr(0, end));
      pointer.remove_prefix(end == std::string_view::npos ? pointer.size() : end);
      const json::Value* next = nullptr;
      if (node->is_object()) {
        next = node->as_object().find(token);
      } else if (node->is_array()) {
        std::size_t index = 0;
        const auto [rest, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
        if (ec == std::errc() && rest == token.data() + token.size() &&
            index < node->as_array().size())
          next = &node->as_array()[index];
      }
      node = next;
      if (node == nullptr) break;
    }
    if (node == nullptr || !pointer.empty())
      return std::unexpected(core::CoreError::invalid_argument(
          fmt::format("schema reference \"{}\" names nothing in the schema", ref)));
    return node;
  }

  // The named schema with the referring schema's other keywords laid over it.
  core::Result<json::Value> convert_reference(const json::Object& schema, const std::string& ref,
                                              bool root) {
    if (std::find(expanding_.begin(), expanding_.end(), ref) != expanding_.end()) {
      lossy_ = true;
      return std::unexpected(core::CoreError::unsupported_functionality(fmt::format(
          "schema reference \"{}\" is recursive; Gemini takes no recursive schemas", ref)));
    }
    core::Result<const json::Value*> target = resolve(ref);
    if (!target) return std::unexpected(std::move(target.error()));
    // Each expansion is charged the size of the schema it copies; the schemas nested in that one
    // are charged as their own references are reached, so the sum bounds what inlining adds.
    expanded_bytes_ += sizes_.of(**target);
    if (expanded_bytes_ > kMaxExpandedSchemaBytes) {
      lossy_ = true;
      return std::unexpected(core::CoreError::invalid_argument(fmt::format(
          "schema reference \"{}\" expands the schema past {} bytes: Gemini's schema form has no "
          "references, and no schema is inlined past that size",
          ref, kMaxExpandedSchemaBytes)));
    }
    expanding_.push_back(ref);
    core::Result<json::Value> out;
    if (schema.size() == 1 || !(*target)->is_object()) {
      out = convert(**target, root);
    } else {
      json::Object merged = (*target)->as_object();
      for (const json::Member& member : schema)
        if (member.key != "$ref") merged.set(member.key, member.value);
      out = convert_object(merged, root);
    }
    expanding_.pop_back();
    return out;
  }

  core::Result<void> convert_any_of(const json::Array& members, std::string_view key,
                                    json::Object& out) {
    const Segment at(path_, key);
    json::Array rest;
    bool has_null = false;
    for (const json::Value& member : members) {
      if (is_null_member(member))
        has_null = true;
      else
        rest.push_back(member);
    }
    if (!has_null) {
      core::Result<json::Value> list = convert_list(members);
      if (!list) return std::unexpected(std::move(list.error()));
      out.set("anyOf", std::move(*list));
      return {};
    }
    if (rest.size() == 1) {
      // One real alternative beside null: the alternative itself, made nullable.
      out.set("nullable", true);
      core::Result<json::Value> converted = convert(rest.front(), false);
      if (!converted) return std::unexpected(std::move(converted.error()));
      if (converted->is_object()) {
        for (json::Member& member : converted->as_object())
          out.set(std::move(member.key), std::move(member.value));
      }
      return {};
    }
    core::Result<json::Value> list = convert_list(rest);
    if (!list) return std::unexpected(std::move(list.error()));
    out.set("anyOf", std::move(*list));
    out.set("nullable", true);
    return {};
  }

  // "additionalProperties" where the API's form has it: as it is, a schema converted in its
  // place. Where it has not, `false` goes as nothing (the form admits no property it does not
  // list), and any other value makes the whole schema go as JSON Schema.
  core::Result<void> convert_additional(const json::Value& additional, json::Object& out) {
    if (!rules_.additional_properties) {
      if (!is_false(&additional)) lossy_ = true;
      return {};
    }
    if (!additional.is_object()) {
      out.set("additionalProperties", additional);
      return {};
    }
    const Segment at(path_, "additionalProperties");
    core::Result<json::Value> converted = convert(additional, false);
    if (!converted) return std::unexpected(std::move(converted.error()));
    out.set("additionalProperties", std::move(*converted));
    return {};
  }

  core::Result<json::Value> convert_object(const json::Object& schema, bool root) {
    if (schema.empty()) return json::Object();
    if (const json::Value* ref = schema.find("$ref"); ref != nullptr && ref->is_string())
      return convert_reference(schema, ref->as_string(), root);
    // An object that says nothing but "object" is no schema at the root, and a bare object
    // below it: Gemini refuses an object schema with an empty property list.
    const bool bare_object = is_empty_object_schema(schema, rules_);
    if (bare_object && root) {
      closed_root_ = schema.find("additionalProperties") != nullptr;
      return nullptr;
    }

    json::Object out;
    auto copy = [&](std::string_view key) {
      if (const json::Value* value = schema.find(key)) out.set(std::string(key), *value);
    };
    copy("description");
    if (const json::Value* required = schema.find("required")) {
      if (!bare_object)
        out.set("required", *required);
      else if (required->is_array() && !required->as_array().empty())
        drop("required");
    }
    copy("format");
    if (const json::Value* constant = schema.find("const")) {
      json::Array one;
      one.push_back(*constant);
      out.set("enum", std::move(one));
    }
    if (const json::Value* type = schema.find("type")) {
      if (type->is_string())
        out.set("type", *type);
      else if (type->is_array())
        convert_type_list(type->as_array(), out);
    }
    copy("enum");
    stringify_enum(out);
    // Gemini takes an enum only in a string schema: one that names no type is one.
    if (out.contains("enum") && !out.contains("type") && !out.contains("anyOf"))
      out.set("type", "string");
    if (const json::Value* properties = schema.find("properties");
        !bare_object && properties && properties->is_object()) {
      const Segment at(path_, "properties");
      json::Object converted;
      converted.reserve(properties->as_object().size());
      for (const json::Member& member : properties->as_object()) {
        const Segment name(path_, member.key);
        core::Result<json::Value> property = convert(member.value, false);
        if (!property) return property;
        converted.set(member.key, std::move(*property));
      }
      out.set("properties", std::move(converted));
    }
    if (const json::Value* items = schema.find("items")) {
      const Segment at(path_, "items");
      core::Result<json::Value> converted =
          items->is_array() ? convert_list(items->as_array()) : convert(*items, false);
      if (!converted) return converted;
      out.set("items", std::move(*converted));
    }
    if (const json::Value* list = schema.find("allOf"); list && list->is_array()) {
      lossy_ = true;
      const Segment at(path_, "allOf");
      core::Result<json::Value> converted = convert_list(list->as_array());
      if (!converted) return converted;
      out.set("allOf", std::move(*converted));
    }
    // Gemini has no "oneOf": its alternatives go out as "anyOf", which is the nearest it takes
    // (a value matching several of them is not refused).
    const json::Value* any_of = schema.find("anyOf");
    const json::Value* one_of_list = schema.find("oneOf");
    std::string_view alternatives = "anyOf";
    if (any_of == nullptr || !any_of->is_array()) {
      any_of = one_of_list;
      alternatives = "oneOf";
    } else if (one_of_list != nullptr && one_of_list->is_array()) {
      lossy_ = true;
    }
    if (any_of != nullptr && any_of->is_array()) {
      if (core::Result<void> done = convert_any_of(any_of->as_array(), alternatives, out); !done)
        return std::unexpected(std::move(done.error()));
    }
    copy("minLength");
    for (std::string_view key : kCopiedKeywords)
      copy(key);
    if (const json::Value* additional = schema.find("additionalProperties")) {
      if (core::Result<void> done = convert_additional(*additional, out); !done)
        return std::unexpected(std::move(done.error()));
    }
    for (const json::Member& member : schema)
      if (!known_keyword(member.key)) drop(member.key);
    return out;
  }

  const json::Value& document_;
  const SchemaRules& rules_;
  std::string path_;                    // where the schema being converted is
  std::vector<std::string> expanding_;  // the references being expanded, outermost first
  TextSizes sizes_;
  std::size_t expanded_bytes_ = 0;  // what the expansions so far copied
  std::vector<RequestSchemas::Dropped> dropped_;
  bool lossy_ = false;
  bool closed_root_ = false;
};

}  // namespace

core::Result<json::Value> convert_json_schema_to_gemini(const json::Value& schema, bool root,
                                                        const SchemaRules& rules) {
  return SchemaConverter(schema, rules, "schema").convert(schema, root);
}

core::Result<GeminiSchema> RequestSchemas::prepare(const json::Value& schema,
                                                   std::string_view path) {
  return prepare_as(schema, path, false);
}

core::Result<GeminiSchema> RequestSchemas::prepare_response(const json::Value& schema) {
  return prepare_as(schema, "response_format.schema", true);
}

core::Result<GeminiSchema> RequestSchemas::prepare_as(const json::Value& schema,
                                                      std::string_view path, bool response) {
  SchemaConverter converter(schema, rules_, path);
  core::Result<json::Value> converted = converter.convert(schema, true);
  // Gemini also takes plain JSON Schema: a schema its own form cannot hold goes that way,
  // unchanged, rather than looser than the caller wrote it. A closed root is such a schema for
  // an answer: without one, the answer could be any JSON.
  if (converter.lossy() || (response && converted && converter.closed_root()))
    return GeminiSchema{schema, true};
  if (!converted) return std::unexpected(std::move(converted.error()));
  expanded_bytes_ += converter.expanded_bytes();
  if (expanded_bytes_ > kMaxExpandedSchemaBytes)
    return std::unexpected(core::CoreError::invalid_argument(fmt::format(
        "the schemas of this request expand past {} bytes once their references are inlined "
        "(every tool's input schema and the response schema together; {} reached it): {}'s "
        "schema form has no references, and no request inlines more than that",
        kMaxExpandedSchemaBytes, path, rules_.provider)));
  for (RequestSchemas::Dropped& dropped : converter.dropped()) {
    auto seen = std::find_if(dropped_.begin(), dropped_.end(),
                             [&](const Dropped& d) { return d.keyword == dropped.keyword; });
    if (seen != dropped_.end())
      seen->count += dropped.count;
    else
      dropped_.push_back(std::move(dropped));
  }
  return GeminiSchema{std::move(*converted), false};
}

std::vector<core::Warning> RequestSchemas::warnings() const {
  std::vector<core::Warning> out;
  out.reserve(dropped_.size());
  for (const Dropped& dropped : dropped_) {
    std::string others;
    if (dropped.count == 2)
      others = " and 1 other place";
    else if (dropped.count > 2)
      others = fmt::format(" and {} other places", dropped.count - 1);
    out.push_back(core::Warning::unsupported(
        dropped.keyword,
        fmt::format("{} schemas have no `{}` keyword: it is left out of {}{}", rules_.provider,
                    dropped.keyword, dropped.first_path, others)));
  }
  return out;
}

core::Result<GeminiSchema> prepare_gemini_schema(const json::Value& schema,
                                                 const SchemaRules& rules) {
  return RequestSchemas(rules).prepare(schema, "schema");
}

}  // namespace qelvo::providers::google
