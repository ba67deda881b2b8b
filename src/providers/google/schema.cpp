#include "providers/google/schema.hpp"

#include <string_view>
#include <utility>

namespace qelvo::providers::google {

namespace {

// An object schema that says nothing but "object": at the root it is no schema at all. The
// presence of "additionalProperties", whatever its value, makes it a real schema.
bool is_empty_object_schema(const json::Object& schema) {
  const json::Value* type = schema.find("type");
  if (type == nullptr || !type->is_string() || type->as_string() != "object") return false;
  if (const json::Value* properties = schema.find("properties")) {
    if (properties->is_object() && !properties->as_object().empty()) return false;
  }
  return !schema.contains("additionalProperties");
}

json::Value convert_list(const json::Array& list) {
  json::Array out;
  out.reserve(list.size());
  for (const json::Value& element : list)
    out.push_back(convert_json_schema_to_gemini(element, false));
  return out;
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

void convert_any_of(const json::Array& members, json::Object& out) {
  json::Array rest;
  bool has_null = false;
  for (const json::Value& member : members) {
    if (is_null_member(member))
      has_null = true;
    else
      rest.push_back(member);
  }
  if (!has_null) {
    out.set("anyOf", convert_list(members));
    return;
  }
  if (rest.size() == 1) {
    // One real alternative beside null: the alternative itself, made nullable.
    out.set("nullable", true);
    json::Value converted = convert_json_schema_to_gemini(rest.front(), false);
    if (converted.is_object()) {
      for (json::Member& member : converted.as_object())
        out.set(std::move(member.key), std::move(member.value));
    }
    return;
  }
  out.set("anyOf", convert_list(rest));
  out.set("nullable", true);
}

json::Value convert_object(const json::Object& schema, bool root) {
  if (schema.empty()) return json::Object();
  if (is_empty_object_schema(schema)) {
    if (root) return nullptr;
    json::Object out;
    out.set("type", "object");
    if (const json::Value* description = schema.find("description"))
      out.set("description", *description);
    return out;
  }

  json::Object out;
  auto copy = [&](std::string_view key) {
    if (const json::Value* value = schema.find(key)) out.set(std::string(key), *value);
  };
  copy("description");
  copy("required");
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
  if (const json::Value* properties = schema.find("properties");
      properties && properties->is_object()) {
    json::Object converted;
    converted.reserve(properties->as_object().size());
    for (const json::Member& member : properties->as_object())
      converted.set(member.key, convert_json_schema_to_gemini(member.value, false));
    out.set("properties", std::move(converted));
  }
  if (const json::Value* items = schema.find("items")) {
    out.set("items", items->is_array() ? convert_list(items->as_array())
                                       : convert_json_schema_to_gemini(*items, false));
  }
  for (std::string_view key : {std::string_view("allOf"), std::string_view("oneOf")}) {
    if (const json::Value* list = schema.find(key); list && list->is_array())
      out.set(std::string(key), convert_list(list->as_array()));
  }
  if (const json::Value* any_of = schema.find("anyOf"); any_of && any_of->is_array())
    convert_any_of(any_of->as_array(), out);
  copy("minLength");
  return out;
}

}  // namespace

json::Value convert_json_schema_to_gemini(const json::Value& schema, bool root) {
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

}  // namespace qelvo::providers::google
