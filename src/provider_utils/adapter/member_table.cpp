/*
 * Checks provider option objects against tables of declared keys and gives typed reads of them.
 * read_member looks up each source's object, runs check_member on it and stacks it as a layer of a
 * Member, whose get overloads then read through those layers. check_member and check_value call
 * each other to descend into nested records. A wrong type, a string outside its set or a missing
 * required key ends the check with the first refusal, while unknown keys go to the warnings. Views
 * point into the caller's JSON and key tables, so both must outlive them.
 */
#include "provider_utils/adapter/member_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/types/option_keys.hpp"
#include "provider_utils/adapter/prompt_options.hpp"

namespace qelvo::adapter {

namespace {

// Linear scan in which the first entry with the name wins. The result points into the table behind
// `keys`, and Member::find hands that pointer on to its callers.
const DeclaredKey* declared_in(MemberKeys keys, std::string_view name) {
  for (const DeclaredKey& key : keys)
    if (key.name == name) return &key;
  return nullptr;
}

// The wording has to agree with what has_type accepts for the same type. OneOf reads as plain "a
// string" because this text is used only when the value is no string at all; a string outside the
// set gets its own message from outside_set.
std::string_view expected_of(KeyType type) {
  switch (type) {
    case KeyType::Integer:
      return "an integer";
    case KeyType::Count:
      return "a non-negative integer";
    case KeyType::Number:
      return "a number";
    case KeyType::String:
    case KeyType::OneOf:
      return "a string";
    case KeyType::Boolean:
      return "a boolean";
    case KeyType::Object:
    case KeyType::Record:
      return "an object";
    case KeyType::Array:
    case KeyType::Records:
      return "an array";
    case KeyType::StringList:
      return "an array of strings";
    case KeyType::Any:
      break;
  }
  return "any value";
}

// Judges the outer shape only. An array holding a number passes as Records or StringList here, and
// check_value refuses it later at the element concerned.
bool has_type(const json::Value& value, KeyType type) {
  switch (type) {
    case KeyType::Integer:
      return value.get_i64().has_value();
    case KeyType::Count:
      return value.get_u64().has_value();
    case KeyType::Number:
      return value.get_double().has_value();
    case KeyType::String:
    case KeyType::OneOf:
      return value.is_string();
    case KeyType::Boolean:
      return value.is_bool();
    case KeyType::Object:
    case KeyType::Record:
      return value.is_object();
    case KeyType::Array:
    case KeyType::Records:
    case KeyType::StringList:
      return value.is_array();
    case KeyType::Any:
      break;
  }
  return true;
}

core::CoreError refused_type(std::string_view path, const json::Value& value,
                             std::string_view expected) {
  return core::CoreError::invalid_argument(json::wrong_type_text(path, value, expected));
}

// The refusal of a string (`value`) outside the closed set `values`, or none.
std::optional<core::CoreError> outside_set(std::string_view path, const json::Value& value,
                                           std::span<const std::string_view> values) {
  // as_string needs a string, so callers test the type first. An empty set matches nothing and
  // refuses every string.
  if (std::ranges::find(values, std::string_view(value.as_string())) != values.end())
    return std::nullopt;
  return core::CoreError::invalid_argument(
      json::wrong_value_text(path, value, json::detail::one_of_names(values)));
}

// Expects a value that is not null, since both callers skip null keys beforehand. The type test
// comes first so that the cases below can take the value as a string, object or array without
// testing again.
std::optional<core::CoreError> check_value(const json::Value& value, const DeclaredKey& key,
                                           const std::string& path,
                                           std::vector<core::Warning>& warnings) {
  if (!has_type(value, key.type)) return refused_type(path, value, expected_of(key.type));
  switch (key.type) {
    case KeyType::OneOf:
      return outside_set(path, value, key.values);
    case KeyType::Record:
      // The path is passed on unchanged because check_member appends the nested key names itself.
      return check_member(value, key.keys, path, warnings);
    case KeyType::StringList: {
      const json::Array& elements = value.as_array();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        const std::string element_path = fmt::format("{}[{}]", path, i);
        // A null element is refused here, unlike a null key of a record, which counts as absent.
        if (!elements[i].is_string()) return refused_type(element_path, elements[i], "a string");
        // An empty set on a string list means that any string will do, whereas OneOf always
        // compares against its set.
        if (key.values.empty()) continue;
        if (std::optional<core::CoreError> refused =
                outside_set(element_path, elements[i], key.values))
          return refused;
      }
      break;
    }
    case KeyType::Records: {
      const json::Array& elements = value.as_array();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        // With path `a.list` and i = 1 this gives `a.list[1]`, and a key `url` inside that element
        // is then reported as `a.list[1].url`.
        const std::string element_path = fmt::format("{}[{}]", path, i);
        if (!elements[i].is_object()) return refused_type(element_path, elements[i], "an object");
        if (std::optional<core::CoreError> refused =
                check_member(elements[i], key.keys, element_path, warnings))
          return refused;
      }
      break;
    }
    // For the remaining types has_type has already decided everything.
    default:
      break;
  }
  return std::nullopt;
}

// The first key `keys` require that the record `member` (its given keys already checked) lacks,
// as its refusal: "missing field `url` in `provider_options.anthropic.mcpServers[0]`", and for a
// key only some kinds of the record need, which kind ("..., which a `type` of `anthropic`
// needs").
std::optional<core::CoreError> missing_required(const json::Value& member, MemberKeys keys,
                                                std::string_view path) {
  for (const DeclaredKey& key : keys) {
    if (!key.is_required) continue;
    const json::Value* given = member.find(key.name);
    // An explicit null does not satisfy a requirement, in line with the checks that skip null as
    // if the key were not there.
    if (given != nullptr && !given->is_null()) continue;
    if (key.required_if_key.empty())
      return core::CoreError::invalid_argument(
          fmt::format("missing field `{}` in `{}`", key.name, path));
    const json::Value* condition = member.find(key.required_if_key);
    // The requirement holds only when the deciding key is a string from the listed values. With
    // `type` as that key and `url` as its one value, {"type":"url"} needs the key, while
    // {"type":"file"} and a record with no `type` do not.
    if (condition == nullptr || !condition->is_string() ||
        std::ranges::find(key.required_if_values, std::string_view(condition->as_string())) ==
            key.required_if_values.end())
      continue;
    return core::CoreError::invalid_argument(
        fmt::format("missing field `{}` in `{}`, which a `{}` of `{}` needs", key.name, path,
                    key.required_if_key, condition->as_string()));
  }
  return std::nullopt;
}

// The member `name` of a provider options map, or nullptr when it is absent or null.
const json::Value* given_member(const core::ProviderOptionsMap& provider_options,
                                std::string_view name) {
  const auto found = provider_options.find(name);
  if (found == provider_options.end() || found->second.is_null()) return nullptr;
  return &found->second;
}

const json::Value* given_member(const std::optional<json::Value>& provider_options,
                                std::string_view name) {
  // Anything but an object yields nullptr instead of an error; check_element is the place that
  // refuses such a value.
  if (!provider_options || !provider_options->is_object()) return nullptr;
  const json::Value* member = provider_options->find(name);
  return member != nullptr && !member->is_null() ? member : nullptr;
}

// Checks each source's member of one `provider_options` (found by `lookup`) and adds it to `view`.
template <class Lookup>
std::optional<core::CoreError> check_sources(std::span<const MemberSource> sources,
                                             std::string_view place, Lookup lookup, Member* view,
                                             std::vector<core::Warning>& warnings) {
  // The order of `sources` becomes the order of the layers, and so decides which source wins when
  // several give the same key.
  for (const MemberSource& source : sources) {
    const json::Value* member = lookup(source.name);
    // A source that was not given is skipped whole, so the required keys of its table are not
    // demanded.
    if (member == nullptr) continue;
    if (std::optional<core::CoreError> refused =
            check_member(*member, source.keys,
                         fmt::format("{}provider_options.{}", place, source.name), warnings))
      return refused;
    // Callers that only want the check pass a null view.
    if (view != nullptr) view->add(member, source.keys);
  }
  return std::nullopt;
}

core::Result<Member> read_sources(const core::ProviderOptionsMap* provider_options,
                                  std::span<const MemberSource> sources, std::string_view place,
                                  std::vector<core::Warning>& warnings) {
  Member view;
  // No options at all is valid and gives a view without layers, from which every read comes back
  // empty.
  if (provider_options == nullptr) return view;
  // On a refusal the layers gathered so far are dropped with the view, but warnings already added
  // stay in the caller's list.
  if (std::optional<core::CoreError> refused = check_sources(
          sources, place,
          [&](std::string_view name) { return given_member(*provider_options, name); }, &view,
          warnings))
    return std::unexpected(std::move(*refused));
  return view;
}

std::optional<core::CoreError> check_element(const std::optional<json::Value>& provider_options,
                                             std::span<const MemberSource> sources,
                                             const std::string& place,
                                             std::vector<core::Warning>& warnings) {
  // Absent and null options both pass; any other value that is not an object is refused, so
  // given_member is reached only with an object.
  if (!provider_options || provider_options->is_null()) return std::nullopt;
  if (!provider_options->is_object())
    return refused_type(place + "provider_options", *provider_options, "an object");
  return check_sources(
      sources, place, [&](std::string_view name) { return given_member(provider_options, name); },
      nullptr, warnings);
}

// These spellings end up in the output of member_keys_json, so changing one changes that output.
std::string_view type_name(KeyType type) {
  switch (type) {
    case KeyType::Integer:
      return "integer";
    case KeyType::Count:
      return "count";
    case KeyType::Number:
      return "number";
    case KeyType::String:
      return "string";
    case KeyType::Boolean:
      return "boolean";
    case KeyType::Object:
      return "object";
    case KeyType::Array:
      return "array";
    case KeyType::OneOf:
      return "one_of";
    case KeyType::Record:
      return "record";
    case KeyType::Records:
      return "records";
    case KeyType::StringList:
      return "string_list";
    case KeyType::Any:
      break;
  }
  return "any";
}

}  // namespace

// ---- the view ----------------------------------------------------------------------------------

void Member::add(const json::Value* object, MemberKeys keys) {
  // Dropping null pointers and non-objects here lets callers pass a lookup result straight in, and
  // lets the readers use each layer's object without a test.
  if (object != nullptr && object->is_object()) layers_.push_back(Layer{object, keys});
}

// Layers are tried in order and the first usable value wins. With {"n":null} before {"n":3}, the
// null is passed over and 3 comes from the second layer. The declaration is returned with the
// value because its nested table is needed to read records.
Member::Found Member::find(std::string_view name) const {
  Found out;
  for (const Layer& layer : layers_) {
    const DeclaredKey* declared = declared_in(layer.keys, name);
    // Each layer that is reached must declare the key, even if its object lacks it. A miss is a
    // mistake in the calling code, not in the user's input, hence an exception instead of a
    // CoreError.
    if (declared == nullptr)
      throw std::logic_error(fmt::format("the key `{}` is read but not declared", name));
    const json::Value* value = layer.object->find(name);
    if (value == nullptr || value->is_null()) continue;
    // Only a value the check would pass is read (a view that was not checked skips the others).
    if (!has_type(*value, declared->type)) continue;
    return Found{value, declared};
  }
  return out;
}

// The scalar overloads share one pattern: find has already applied has_type for the declared type.
// The type of the Key passed must therefore match the declaration, as the value is converted
// without another test.
std::optional<std::int64_t> Member::get(Key<KeyType::Integer> key) const {
  if (const json::Value* value = find(key.name).value) return value->get_i64();
  return std::nullopt;
}

std::optional<std::uint64_t> Member::get(Key<KeyType::Count> key) const {
  if (const json::Value* value = find(key.name).value) return value->get_u64();
  return std::nullopt;
}

std::optional<double> Member::get(Key<KeyType::Number> key) const {
  if (const json::Value* value = find(key.name).value) return value->get_double();
  return std::nullopt;
}

// The returned text points into the JSON value, so it is valid only as long as that value lives
// unchanged.
std::optional<std::string_view> Member::get(Key<KeyType::String> key) const {
  if (const json::Value* value = find(key.name).value) return std::string_view(value->as_string());
  return std::nullopt;
}

std::optional<bool> Member::get(Key<KeyType::Boolean> key) const {
  if (const json::Value* value = find(key.name).value) return value->as_bool();
  return std::nullopt;
}

// Returns a pointer into the caller's JSON, or nullptr when no layer has a usable value.
const json::Value* Member::get(Key<KeyType::Object> key) const {
  return find(key.name).value;
}

const json::Value* Member::get(Key<KeyType::Array> key) const {
  return find(key.name).value;
}

const json::Value* Member::get(Key<KeyType::Any> key) const {
  return find(key.name).value;
}

// Merges instead of picking a winner: the record of each layer becomes a layer of the result, with
// that layer's own nested table. From {"r":{"a":1}} and {"r":{"b":2}} the nested view can read
// both `a` and `b`, provided both nested tables declare them. All layers are visited, so all must
// declare the key.
Member Member::get(Key<KeyType::Record> key) const {
  Member nested;
  for (const Layer& layer : layers_) {
    const DeclaredKey* declared = declared_in(layer.keys, key.name);
    if (declared == nullptr)
      throw std::logic_error(fmt::format("the key `{}` is read but not declared", key.name));
    // An absent, null or wrongly typed record adds nothing, because add drops it.
    nested.add(layer.object->find(key.name), declared->keys);
  }
  return nested;
}

std::optional<std::vector<std::string_view>> Member::get(Key<KeyType::StringList> key) const {
  const json::Value* value = find(key.name).value;
  // nullopt means the key was not given, which callers can tell apart from an empty list.
  if (value == nullptr) return std::nullopt;
  std::vector<std::string_view> out;
  for (const json::Value& element : value->as_array()) {
    // A view that was not checked skips what is no string.
    if (element.is_string()) out.emplace_back(element.as_string());
  }
  return out;
}

// Unlike a single record, arrays are not merged across layers: the first layer with a usable array
// supplies all the elements.
std::vector<Member> Member::get(Key<KeyType::Records> key) const {
  std::vector<Member> out;
  const Found found = find(key.name);
  if (found.value == nullptr) return out;
  for (const json::Value& element : found.value->as_array()) {
    Member view;
    // An element that is no object leaves its view empty but is still pushed, so positions in the
    // result match those in the array.
    view.add(&element, found.declared->keys);
    out.push_back(std::move(view));
  }
  return out;
}

// ---- the checks --------------------------------------------------------------------------------

std::optional<core::CoreError> check_member(const json::Value& member, MemberKeys keys,
                                            std::string_view path,
                                            std::vector<core::Warning>& warnings) {
  // The steps run in a fixed order: shape, unknown keys, given values, then required keys. A wrong
  // type is thus reported before a missing field, and unknown keys are handed over for warning
  // even if a later step refuses the object.
  if (!member.is_object()) return refused_type(path, member, "an object");
  std::vector<std::string_view> names;
  names.reserve(keys.size());
  for (const DeclaredKey& key : keys)
    names.push_back(key.name);
  core::warn_unknown_keys(member, names, fmt::format("{}.", path), warnings);
  // Walks the keys as given, so with several bad values the first one in the object is reported.
  for (const json::Member& given : member.as_object()) {
    if (given.value.is_null()) continue;
    const DeclaredKey* declared = declared_in(keys, given.key);
    // Unknown keys were already dealt with by warn_unknown_keys above and refuse nothing.
    if (declared == nullptr) continue;
    if (std::optional<core::CoreError> refused =
            check_value(given.value, *declared, fmt::format("{}.{}", path, given.key), warnings))
      return refused;
  }
  return missing_required(member, keys, path);
}

// Walks the table instead of the record, so keys outside the table are ignored without a warning,
// and the first refusal follows the table's order.
std::optional<core::CoreError> check_declared_keys(const json::Value& record, MemberKeys keys,
                                                   std::string_view path) {
  if (!record.is_object()) return refused_type(path, record, "an object");
  // A nested table's unknown keys are the record's writer's too: nothing here warns of them.
  std::vector<core::Warning> unjudged;
  for (const DeclaredKey& key : keys) {
    const json::Value* given = record.find(key.name);
    if (given == nullptr || given->is_null()) continue;
    if (std::optional<core::CoreError> refused =
            check_value(*given, key, fmt::format("{}.{}", path, key.name), unjudged))
      return refused;
  }
  return missing_required(record, keys, path);
}

core::Result<Member> read_member(const std::optional<core::ProviderOptionsMap>& provider_options,
                                 std::span<const MemberSource> sources, std::string_view place,
                                 std::vector<core::Warning>& warnings) {
  // Turning an empty optional into a null pointer lets both kinds of caller share read_sources.
  return read_sources(provider_options ? &*provider_options : nullptr, sources, place, warnings);
}

core::Result<Member> read_member(const core::ProviderOptionsMap& provider_options,
                                 std::span<const MemberSource> sources, std::string_view place,
                                 std::vector<core::Warning>& warnings) {
  return read_sources(&provider_options, sources, place, warnings);
}

core::Result<Member> read_member(const std::optional<core::ProviderOptionsMap>& provider_options,
                                 std::string_view name, MemberKeys keys,
                                 std::vector<core::Warning>& warnings, std::string_view place) {
  // The one-element span points at this local, which is enough because the view keeps the object
  // and the keys but not the MemberSource.
  const MemberSource source{name, keys};
  return read_member(provider_options, std::span(&source, 1), place, warnings);
}

core::Result<Member> read_member(const core::ProviderOptionsMap& provider_options,
                                 std::string_view name, MemberKeys keys,
                                 std::vector<core::Warning>& warnings, std::string_view place) {
  const MemberSource source{name, keys};
  return read_member(provider_options, std::span(&source, 1), place, warnings);
}

std::optional<core::CoreError> check_tool_members(
    const std::optional<std::vector<core::Tool>>& tools, std::span<const MemberSource> sources,
    std::vector<core::Warning>& warnings) {
  if (!tools) return std::nullopt;
  for (std::size_t i = 0; i < tools->size(); ++i) {
    // Tools of other kinds are skipped but still counted, so the index in a message is the
    // position in the caller's list.
    const auto* function = std::get_if<core::FunctionTool>(&(*tools)[i]);
    if (function == nullptr) continue;
    // The view is built only as a by-product of the check and is discarded; just the warnings and
    // a refusal leave this function.
    core::Result<Member> checked =
        read_member(function->provider_options, sources, fmt::format("tools[{}].", i), warnings);
    if (!checked) return std::move(checked.error());
  }
  return std::nullopt;
}

// Each message's own options are checked before those of its parts, in prompt order. Part 1 of
// message 0 is reported under `prompt[0].content[1].provider_options`.
std::optional<core::CoreError> check_prompt_members(
    const std::vector<core::LanguageModelPromptMessage>& prompt, const PromptMembers& members,
    std::vector<core::Warning>& warnings) {
  for (std::size_t m = 0; m < prompt.size(); ++m) {
    const core::LanguageModelPromptMessage& message = prompt[m];
    if (std::optional<core::CoreError> refused = check_element(
            message.provider_options, members.message, fmt::format("prompt[{}].", m), warnings))
      return refused;
    for (std::size_t p = 0; p < message.content.size(); ++p) {
      if (std::optional<core::CoreError> refused =
              check_element(part_provider_options(message.content[p]), members.part,
                            fmt::format("prompt[{}].content[{}].", m, p), warnings))
        return refused;
    }
  }
  return std::nullopt;
}

std::optional<core::CoreError> check_prompt_and_tool_members(const core::CallOptions& options,
                                                             const PromptMembers& prompt,
                                                             std::span<const MemberSource> tools,
                                                             std::vector<core::Warning>& warnings) {
  // The prompt goes first, and a refusal there means the tools are not looked at.
  if (std::optional<core::CoreError> refused =
          check_prompt_members(options.prompt, prompt, warnings))
    return refused;
  return check_tool_members(options.tools, tools, warnings);
}

// Builds the view without checking anything, so it reports no errors: values of the wrong type
// simply read as absent. Run check_prompt_members with the same tables beforehand if they should
// be refused.
Member prompt_member(const std::optional<json::Value>& provider_options,
                     std::span<const MemberSource> sources) {
  Member view;
  for (const MemberSource& source : sources)
    view.add(given_member(provider_options, source.name), source.keys);
  return view;
}

Member prompt_member(const std::optional<json::Value>& provider_options, std::string_view name,
                     MemberKeys keys) {
  const MemberSource source{name, keys};
  return prompt_member(provider_options, std::span(&source, 1));
}

// Describes a table as a JSON array with one object per key, in table order. Nested tables are
// expanded in place, so a table must not contain itself or the recursion would not end.
json::Value member_keys_json(MemberKeys keys) {
  json::Array out;
  for (const DeclaredKey& key : keys) {
    json::Object entry;
    entry.push_back("key", json::Value(key.name));
    entry.push_back("type", json::Value(type_name(key.type)));
    // OneOf lists its values even when there are none; a string list does so only when its
    // elements are restricted.
    if (key.type == KeyType::OneOf || (key.type == KeyType::StringList && !key.values.empty())) {
      json::Array values;
      for (std::string_view value : key.values)
        values.push_back(json::Value(value));
      entry.push_back("values", json::Value(std::move(values)));
    }
    if (key.type == KeyType::Record || key.type == KeyType::Records)
      entry.push_back("keys", member_keys_json(key.keys));
    // An optional key gets no `required` entry. An unconditional one gets true, and a conditional
    // one gets an object naming the deciding key and its values, such as {"type":["url"]}.
    if (key.is_required && key.required_if_key.empty()) {
      entry.push_back("required", json::Value(true));
    } else if (key.is_required) {
      json::Array values;
      for (std::string_view value : key.required_if_values)
        values.push_back(json::Value(value));
      json::Object condition;
      condition.push_back(std::string(key.required_if_key), json::Value(std::move(values)));
      entry.push_back("required", json::Value(std::move(condition)));
    }
    out.push_back(json::Value(std::move(entry)));
  }
  return json::Value(std::move(out));
}

}  // namespace qelvo::adapter
