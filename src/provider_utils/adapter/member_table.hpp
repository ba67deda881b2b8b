#pragma once
// A provider's own member of a caller's `provider_options` (of the call, a message, a part or a
// tool: `provider_options.anthropic`, `prompt[1].content[0].provider_options.bedrock`, ...),
// declared once as a table of its keys and their types, the way `json::Record` tables declare the
// core records. Both the check of what the caller gave and the reads come from the table, so the
// two cannot drift apart: a key is read only through a handle the table gives, and a key is
// declared only with a type.
//
// What the check does with a member, before anything is sent:
//   - a member that is no object (`{"openai": 5}`) is refused, InvalidArgumentError "invalid type
//     for `provider_options.openai`: integer `5`, expected an object"; null counts as absent;
//   - a key the table does not declare is warned about by its path, with the nearest declared key
//     ("unknown option `provider_options.anthropic.thinking.budget_tokens`; did you mean
//     `budgetTokens`?"), and is not sent;
//   - a declared key whose value has another type is refused naming its path: "invalid type for
//     `provider_options.anthropic.container.id`: integer `7`, expected a string"; a string outside
//     a closed set: "invalid value for `provider_options.openai.systemMessageMode`: string
//     \"bogus\", expected `system`, `developer` or `remove`";
//   - a nested record (`thinking`, `container`) is checked the same way, with its own table, and
//     so is each element of an array of records (`mcpServers[1].url`);
//   - a key the table marks required, absent or null, is refused naming the record: "missing
//     field `url` in `provider_options.anthropic.mcpServers[1]`".
// A null value of any key counts as absent, for the check and for every read alike: a key given
// as null is a key not given.
//
// Declaring a member (at namespace scope, in the provider's folder; a closed set and a nested
// table are named constants too, since the table keeps views of them):
//
//   constexpr std::string_view kThinkingTypes[] = {"enabled", "adaptive", "disabled"};
//   constexpr auto kThinking = adapter::member_table(
//       adapter::keys::one_of("type", kThinkingTypes), adapter::keys::count("budgetTokens"));
//   constexpr auto kCallMember = adapter::member_table(
//       adapter::keys::record("thinking", kThinking), adapter::keys::string("effort"),
//       adapter::keys::boolean("toolStreaming"));
//
// The key kinds (`adapter::keys::`): integer, count (an integer of at least zero), number,
// string, boolean, object and array (taken whole, their content unchecked: for a value the
// provider is sent as it is and judges itself), one_of (a string of a closed set), string_list (an
// array of strings) and one_of_list (an array of strings of a closed set), record (an object read
// key by key through a nested table), records (an array of such objects) and any (any JSON value,
// sent as given).
//
// Checking and reading. At the call level:
//
//   core::Result<adapter::Member> own = adapter::read_member(options.provider_options,
//                                                            "anthropic", kCallMember, warnings);
//   if (!own) return std::unexpected(std::move(own.error()));
//   std::optional<std::string_view> effort = own->get(kCallMember.string("effort"));
//   adapter::Member thinking = own->get(kCallMember.record("thinking"));
//   std::optional<std::uint64_t> budget = thinking.get(kThinking.count("budgetTokens"));
//
// A media call's options (a `core::ProviderOptionsMap`, not optional) go through the same
// `read_member`. A tool's member does too, with the tool's options and the place ("tools[2].");
// `check_tool_members` checks every function tool's at once, for a provider that reads nothing
// there. The members of a prompt's messages and parts are checked at once, before the prompt is
// converted, by `check_prompt_members`; the conversion then reads a part's member where it needs
// it with `prompt_member(part.provider_options, "anthropic", kPartMember)`. A provider's tables
// live in its folder's `detail/option_members.hpp`, and tests/cpp/tools/member_tables.cpp lists
// them for the generated member test.
//
// The handles (`kCallMember.string("effort")`) are made at compile time: a name the table does
// not declare, or a read of another kind than the key's type (`count` of a string key), fails to
// compile. The kinds of read are `integer`, `count`, `number`, `string` (a string or one_of key),
// `boolean`, `object`, `array`, `string_list` (a string_list or one_of_list key), `record`,
// `records`, and `key` (any key, as the JSON value given).
//
// Several members read as one. A provider that answers to two ids ("bedrock" and
// "amazonBedrock"), or reads an endpoint's own member before "openai", reads a list of
// `MemberSource`s: each is checked with its own table, and a read takes a key from the first
// member that gives it (a nested record's keys, too, from the first of those records that gives
// them). `with_open_sets(table, names)` is the same table with the closed sets of `names` open:
// for a member whose endpoint takes other values than the set's (an endpoint's own member beside
// "openai", whose sets are OpenAI's).
//
// A read never fails: once checked, a value has its declared type. A read through a view that was
// not checked (a prompt member before `check_prompt_members`) gives none for a value of the wrong
// type; the conversion code must not rely on that. A read of a key that the view's tables do not
// declare (a handle of another table) is a fault of the code: it throws std::logic_error.
//
// A key that a provider reads only in some cases (a setting one endpoint of a protocol takes) is
// still declared; the provider warns when it leaves the key out, as for any setting it cannot send.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "core/types/tool.hpp"

namespace qelvo::adapter {

enum class KeyType : std::uint8_t {
  Integer,
  Count,
  Number,
  String,
  Boolean,
  Object,
  Array,
  OneOf,
  Record,
  Records,
  StringList,
  Any,
};

// One key of a member table. `values` is the closed set of a OneOf key (and of a StringList key
// whose strings are of a closed set; empty for any strings), `keys` the nested table of a Record or
// Records key.
//
// A key the record cannot go without is marked so: `keys::string("url").required()`, or, for a
// key that only some kinds of the record need, `.required_when("type", kAnthropicOnly)` (needed
// when the record's `type` is one of those strings). A record given without it (or with it null)
// is refused naming the record's path: "missing field `url` in
// `provider_options.anthropic.mcpServers[0]`".
struct DeclaredKey {
  std::string_view name;
  KeyType type = KeyType::Any;
  std::span<const std::string_view> values{};
  std::span<const DeclaredKey> keys{};
  bool is_required = false;
  // With `is_required`: the key of the same record, and its strings, that call for this one
  // (none: always needed).
  std::string_view required_if_key{};
  std::span<const std::string_view> required_if_values{};

  constexpr DeclaredKey required() const {
    DeclaredKey out = *this;
    out.is_required = true;
    return out;
  }
  constexpr DeclaredKey required_when(std::string_view key,
                                      std::span<const std::string_view> values) const {
    DeclaredKey out = required();
    out.required_if_key = key;
    out.required_if_values = values;
    return out;
  }
};

// A member table seen as its keys, whatever its size.
using MemberKeys = std::span<const DeclaredKey>;

// The table of a member under which a provider reads nothing: each key given there is warned
// about.
inline constexpr MemberKeys kNoKeys{};

namespace keys {

// The builder of a key of one plain type: `keys::count("budgetTokens")`.
template <KeyType T>
struct Plain {
  constexpr DeclaredKey operator()(std::string_view name) const { return {name, T}; }
};
inline constexpr Plain<KeyType::Integer> integer{};
inline constexpr Plain<KeyType::Count> count{};
inline constexpr Plain<KeyType::Number> number{};
inline constexpr Plain<KeyType::String> string{};
inline constexpr Plain<KeyType::Boolean> boolean{};
inline constexpr Plain<KeyType::Object> object{};
inline constexpr Plain<KeyType::Array> array{};
inline constexpr Plain<KeyType::Any> any{};

constexpr DeclaredKey one_of(std::string_view name, std::span<const std::string_view> values) {
  return {name, KeyType::OneOf, values};
}
constexpr DeclaredKey record(std::string_view name, MemberKeys table) {
  return {name, KeyType::Record, {}, table};
}
constexpr DeclaredKey records(std::string_view name, MemberKeys table) {
  return {name, KeyType::Records, {}, table};
}
constexpr DeclaredKey string_list(std::string_view name) {
  return {name, KeyType::StringList};
}
constexpr DeclaredKey one_of_list(std::string_view name, std::span<const std::string_view> values) {
  return {name, KeyType::StringList, values};
}

}  // namespace keys

// Whether a read of the kind of `read` takes a key of type `type`: each kind its own type, a
// string read a closed set too, and a read of any value every key.
constexpr bool reads(KeyType read, KeyType type) {
  if (read == KeyType::Any) return true;
  if (read == KeyType::String) return type == KeyType::String || type == KeyType::OneOf;
  return read == type;
}

// A handle of a declared key, made by the table (`kTable.string("effort")`), for one kind of read.
// Its kind is the type read: Any for a read of the value as given, String for a string or a
// closed set's string.
template <KeyType R>
struct Key {
  std::string_view name;
};

template <std::size_t N>
struct MemberTable {
  std::array<DeclaredKey, N> declared;

  constexpr MemberKeys keys() const noexcept { return declared; }
  constexpr operator MemberKeys() const noexcept { return declared; }  // NOLINT: a view of it

  // The handles; each takes only a key of the table of a type its read can give.
  template <KeyType R>
  consteval Key<R> handle(std::string_view name) const {
    for (const DeclaredKey& key : declared) {
      if (key.name != name) continue;
      if (!reads(R, key.type)) throw "the key is declared with another type";
      return {key.name};
    }
    throw "the key is not declared in the member's table";
  }
  consteval Key<KeyType::Any> key(std::string_view n) const { return handle<KeyType::Any>(n); }
  consteval Key<KeyType::Integer> integer(std::string_view n) const {
    return handle<KeyType::Integer>(n);
  }
  consteval Key<KeyType::Count> count(std::string_view n) const {
    return handle<KeyType::Count>(n);
  }
  consteval Key<KeyType::Number> number(std::string_view n) const {
    return handle<KeyType::Number>(n);
  }
  consteval Key<KeyType::String> string(std::string_view n) const {
    return handle<KeyType::String>(n);
  }
  consteval Key<KeyType::Boolean> boolean(std::string_view n) const {
    return handle<KeyType::Boolean>(n);
  }
  consteval Key<KeyType::Object> object(std::string_view n) const {
    return handle<KeyType::Object>(n);
  }
  consteval Key<KeyType::Array> array(std::string_view n) const {
    return handle<KeyType::Array>(n);
  }
  consteval Key<KeyType::Record> record(std::string_view n) const {
    return handle<KeyType::Record>(n);
  }
  consteval Key<KeyType::Records> records(std::string_view n) const {
    return handle<KeyType::Records>(n);
  }
  consteval Key<KeyType::StringList> string_list(std::string_view n) const {
    return handle<KeyType::StringList>(n);
  }
};

// The table of a member's keys; two keys of one name fail to compile, and so does a key needed
// by the value of a key the table lacks.
template <class... Keys>
consteval MemberTable<sizeof...(Keys)> member_table(const Keys&... keys) {
  MemberTable<sizeof...(Keys)> table{{DeclaredKey(keys)...}};
  for (std::size_t i = 0; i < table.declared.size(); ++i) {
    for (std::size_t j = i + 1; j < table.declared.size(); ++j)
      if (table.declared[i].name == table.declared[j].name) throw "a key is declared twice";
    const std::string_view condition = table.declared[i].required_if_key;
    if (condition.empty()) continue;
    bool found = false;
    for (const DeclaredKey& other : table.declared)
      found = found || (other.name == condition &&
                        (other.type == KeyType::String || other.type == KeyType::OneOf));
    if (!found) throw "a key is required by a key the table does not declare as a string";
  }
  return table;
}

// The same table with the closed sets of the keys `names` open (each must be a closed set of the
// table's own keys; nested tables are left as they are).
template <std::size_t N>
consteval MemberTable<N> with_open_sets(const MemberTable<N>& table,
                                        std::span<const std::string_view> names) {
  MemberTable<N> open = table;
  for (std::string_view name : names) {
    bool found = false;
    for (DeclaredKey& key : open.declared) {
      if (key.name != name) continue;
      if (key.type != KeyType::OneOf) throw "the key is no closed set";
      key.type = KeyType::String;
      key.values = {};
      found = true;
    }
    if (!found) throw "the key is not declared in the member's table";
  }
  return open;
}

// A view of one or more checked members, read key by key. An empty view (no member given) reads
// every key as absent.
class Member {
 public:
  Member() = default;

  // Adds a member read after those already held; nullptr (no member given) adds nothing.
  void add(const json::Value* object, MemberKeys keys);

  [[nodiscard]] bool empty() const noexcept { return layers_.empty(); }
  // The first member as given (for a refusal that shows it), or nullptr.
  [[nodiscard]] const json::Value* object() const noexcept {
    return layers_.empty() ? nullptr : layers_.front().object;
  }

  [[nodiscard]] std::optional<std::int64_t> get(Key<KeyType::Integer> key) const;
  [[nodiscard]] std::optional<std::uint64_t> get(Key<KeyType::Count> key) const;
  [[nodiscard]] std::optional<double> get(Key<KeyType::Number> key) const;
  [[nodiscard]] std::optional<std::string_view> get(Key<KeyType::String> key) const;
  [[nodiscard]] std::optional<bool> get(Key<KeyType::Boolean> key) const;
  // The object or array as given, or nullptr.
  [[nodiscard]] const json::Value* get(Key<KeyType::Object> key) const;
  [[nodiscard]] const json::Value* get(Key<KeyType::Array> key) const;
  // Any declared key's value as given (never null), or nullptr.
  [[nodiscard]] const json::Value* get(Key<KeyType::Any> key) const;
  // The nested record, as a view over the records of every member that gives one.
  [[nodiscard]] Member get(Key<KeyType::Record> key) const;
  // The elements of the first member's array of records, each as a view.
  [[nodiscard]] std::vector<Member> get(Key<KeyType::Records> key) const;
  // The strings of a string list, in their order.
  [[nodiscard]] std::optional<std::vector<std::string_view>> get(
      Key<KeyType::StringList> key) const;

 private:
  struct Layer {
    const json::Value* object;
    MemberKeys keys;
  };
  // The value of the first member that gives `name` a value (null counts as none), with the
  // declaration of that member's table; a name no table of the view declares is a fault of the
  // code, thrown as std::logic_error.
  struct Found {
    const json::Value* value = nullptr;
    const DeclaredKey* declared = nullptr;
  };
  [[nodiscard]] Found find(std::string_view name) const;

  std::vector<Layer> layers_;
};

// One member of a `provider_options` object and the table it is read with.
struct MemberSource {
  std::string_view name;
  MemberKeys keys;
};

// Checks `member` (a member's value, never null) against `keys`; `path` names it
// ("provider_options.anthropic"). Unknown keys go to `warnings`; the first refusal is returned.
[[nodiscard]] std::optional<core::CoreError> check_member(const json::Value& member,
                                                          MemberKeys keys, std::string_view path,
                                                          std::vector<core::Warning>& warnings);

// Checks only the keys `keys` declares in `record`, as check_member does (a key of another type,
// a required key absent or null, refused by its path), and leaves every other key as it is,
// unwarned: for a record that is no provider's member but what a caller wrote for others to read
// too (a tool's content item), whose other keys are not ours to judge.
[[nodiscard]] std::optional<core::CoreError> check_declared_keys(const json::Value& record,
                                                                 MemberKeys keys,
                                                                 std::string_view path);

// The members `sources` of a call's or a tool's `provider_options`, each checked, as one view.
// `place` goes before "provider_options" in the paths: empty for the call's, "tools[2]." for a
// tool's.
[[nodiscard]] core::Result<Member> read_member(
    const std::optional<core::ProviderOptionsMap>& provider_options,
    std::span<const MemberSource> sources, std::string_view place,
    std::vector<core::Warning>& warnings);
[[nodiscard]] core::Result<Member> read_member(const core::ProviderOptionsMap& provider_options,
                                               std::span<const MemberSource> sources,
                                               std::string_view place,
                                               std::vector<core::Warning>& warnings);
// One member, at the call's level or at `place`.
[[nodiscard]] core::Result<Member> read_member(
    const std::optional<core::ProviderOptionsMap>& provider_options, std::string_view name,
    MemberKeys keys, std::vector<core::Warning>& warnings, std::string_view place = {});
[[nodiscard]] core::Result<Member> read_member(const core::ProviderOptionsMap& provider_options,
                                               std::string_view name, MemberKeys keys,
                                               std::vector<core::Warning>& warnings,
                                               std::string_view place = {});

// Checks the members of every function tool of a call ("tools[2].provider_options.bedrock"): for
// a provider that reads its tools' members later or not at all.
[[nodiscard]] std::optional<core::CoreError> check_tool_members(
    const std::optional<std::vector<core::Tool>>& tools, std::span<const MemberSource> sources,
    std::vector<core::Warning>& warnings);

// The members a provider reads under a message's and under a part's provider options.
struct PromptMembers {
  std::span<const MemberSource> message;
  std::span<const MemberSource> part;
};

// Checks the members of every message and part of `prompt`
// ("prompt[1].content[0].provider_options.anthropic"; the index counts the messages the provider
// is given, the call's instructions first). A message's or part's `provider_options` that is no
// object is refused too.
[[nodiscard]] std::optional<core::CoreError> check_prompt_members(
    const std::vector<core::LanguageModelPromptMessage>& prompt, const PromptMembers& members,
    std::vector<core::Warning>& warnings);

// Both checks above for one call: its prompt's members (`prompt`), then its function tools'
// (`tools`).
[[nodiscard]] std::optional<core::CoreError> check_prompt_and_tool_members(
    const core::CallOptions& options, const PromptMembers& prompt,
    std::span<const MemberSource> tools, std::vector<core::Warning>& warnings);

// The view of a prompt element's members once check_prompt_members has passed the prompt.
[[nodiscard]] Member prompt_member(const std::optional<json::Value>& provider_options,
                                   std::span<const MemberSource> sources);
[[nodiscard]] Member prompt_member(const std::optional<json::Value>& provider_options,
                                   std::string_view name, MemberKeys keys);

// The table as JSON, for the tools that list what each provider declares:
// [{"key": "thinking", "type": "record", "keys": [...]}, {"key": "effort", "type": "one_of",
// "values": ["low", ...]}, {"key": "url", "type": "string", "required": true},
// {"key": "skillId", "type": "string", "required": {"type": ["anthropic"]}}, ...].
[[nodiscard]] json::Value member_keys_json(MemberKeys keys);

}  // namespace qelvo::adapter
