/*
 * Checks how JSON turns into C++ records and variants by two routes, from an already parsed Value
 * and directly from text, and how records are written back. Small structs are described to the
 * reader through specializations of Record, Enum and Reader, which must be declared before the
 * tests that instantiate them. Table-driven tests send each JSON text through both routes and
 * compare the outcome with one expected string per route. The routes differ in that text failures
 * carry a line and column, and in how they treat repeated keys. The remaining tests cover field
 * contents, moving strings out of a Value, retrying untagged alternatives and output order.
 */
#include "core/json/read.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/write.hpp"

namespace test_records {

struct Inner {
  std::optional<std::string> note;
};

// Two required fields followed by an optional one. That order lets the array form drop its tail:
// ["x",1] reads, while [] fails because name has no value.
struct Pair {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> label;
};

// Every field is optional, so a case can give one number alone and test one target type without
// missing-field failures.
struct Counts {
  std::optional<std::uint32_t> a;
  std::optional<std::uint64_t> b;
  std::optional<std::uint64_t> c;
  std::optional<std::int64_t> d;
  std::optional<double> f;
};

// Holds the different ways a field may be absent. A plain list or map needs the defaulted mark to
// be left out, and even then null is refused; an optional list accepts null as none.
struct Texts {
  std::optional<std::string> s;
  std::vector<std::string> list;
  std::optional<std::vector<std::string>> opt_list;
  std::optional<Inner> inner;
  std::optional<qelvo::json::Value> extra;
  std::map<std::string, int> map;
};

// No field is required, so both {} and [] read successfully. The optional a also shows that a null
// first value still counts as seen when its key comes again on the text path.
struct Loose {
  std::optional<std::string> a;
  std::vector<int> b;
};

}  // namespace test_records

using namespace test_records;
using qelvo::json::defaulted;
using qelvo::json::field;
using qelvo::json::usize;

template <>
struct qelvo::json::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{field("note", &Inner::note)};
};

template <>
struct qelvo::json::Record<Pair> {
  // This name appears in failure texts: a number given for the record yields "expected struct
  // Pair", and a short array yields "expected struct Pair with 3 elements", where the 3 includes
  // the optional label.
  static constexpr std::string_view name = "Pair";
  // The order here is behaviour, not just layout. Array elements are matched by position, the
  // first absent required field is the one reported (name before count for an empty object), and
  // output keys follow the same order.
  static constexpr auto fields = std::tuple{
      field("name", &Pair::name),
      field("count", &Pair::count),
      field("label", &Pair::label),
  };
};

template <>
struct qelvo::json::Record<Counts> {
  static constexpr std::string_view name = "Counts";
  // b and c have the same C++ type, so the usize mark on c is what makes its failures say
  // "expected usize" instead of "expected u64".
  static constexpr auto fields = std::tuple{
      field("a", &Counts::a), field("b", &Counts::b), field("c", &Counts::c, usize),
      field("d", &Counts::d), field("f", &Counts::f),
  };
};

template <>
struct qelvo::json::Record<Texts> {
  static constexpr std::string_view name = "Texts";
  // Without defaulted, list and map would be required, and the cases that give only s, inner or
  // opt_list would fail with a missing field instead of the outcome they test.
  static constexpr auto fields = std::tuple{
      field("s", &Texts::s),
      field("list", &Texts::list, defaulted),
      field("opt_list", &Texts::opt_list),
      field("inner", &Texts::inner),
      field("extra", &Texts::extra),
      field("map", &Texts::map, defaulted),
  };
};

template <>
struct qelvo::json::Record<Loose> {
  static constexpr std::string_view name = "Loose";
  static constexpr auto fields =
      std::tuple{field("a", &Loose::a), field("b", &Loose::b, defaulted)};
};

namespace qelvo::json {
namespace {

// Reads on both paths and returns the failure texts ("ok" on success): the value path from a
// collapse-mode parse, the text path straight from the text.
template <class T>
std::pair<std::string, std::string> both_paths(std::string_view text) {
  // This parse serves the value path alone. When a key repeats inside an object it keeps the later
  // value, which is why {"name":"a","count":1,"name":"b"} reads here but fails as a duplicate on
  // the text path.
  Expected<Value> v = parse(text);
  // Stays in place when the text does not parse at all, so syntax failures show up as "(no value)"
  // on this side and their message is checked only on the text side.
  std::string by_value = "(no value)";
  if (v) {
    // The tree is given up to the reader, which may move strings out of it, so it must not be used
    // after this. The text path below starts again from the original text.
    Expected<T> r = from_value<T>(std::move(*v));
    by_value = r ? "ok" : r.error().to_string();
  }
  Expected<T> t = from_text<T>(text);
  return {by_value, t ? "ok" : t.error().to_string()};
}

// One row of a table. The read function is stored type-erased so that a single table can mix
// target types, and the two expected strings are separate because the text path adds a position
// and sometimes fails differently.
struct FailureCase {
  const char* label;
  std::function<std::pair<std::string, std::string>(std::string_view)> read;
  const char* json;
  const char* by_value;
  const char* by_text;
};

// Pins the exact wording and position of failures, so any change to a message or to where the
// reader stops shows up here.
TEST(JsonRead, FailureTextsOnBothPaths) {
  auto pair = both_paths<Pair>;
  auto counts = both_paths<Counts>;
  auto texts = both_paths<Texts>;
  auto loose = both_paths<Loose>;
  // Columns count from 1 and name the last character consumed. In {"a":-5} the number ends at
  // column 7. A map or sequence of the wrong type is reported before its bracket is consumed, so
  // {"s":{}} gives column 5, the colon. A missing field is noticed at the closing brace, column 11
  // of {"count":1}. For a surplus element the text path stops at the element itself, column 13 of
  // ["x",1,null,4], while the value path knows the whole length, 4.
  const FailureCase cases[] = {
      {"empty array, required first field", pair, "[]",
       "invalid length 0, expected struct Pair with 3 elements",
       "invalid length 0, expected struct Pair with 3 elements at line 1 column 2"},
      {"one element too many", pair, R"(["x",1,null,4])",
       "invalid length 4, expected fewer elements in array",
       "trailing characters at line 1 column 13"},
      {"trailing optional left off", pair, R"(["x",1])", "ok", "ok"},
      {"key differing in case is skipped", pair, R"({"Name":"x","name":"y","count":1})", "ok",
       "ok"},
      {"negative u32", counts, R"({"a":-5})", "invalid value: integer `-5`, expected u32",
       "invalid value: integer `-5`, expected u32 at line 1 column 7"},
      {"fraction for u64", counts, R"({"b":1.5})",
       "invalid type: floating point `1.5`, expected u64",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 8"},
      {"u32 above range", counts, R"({"a":4294967296})",
       "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {"u32 at its limit", counts, R"({"a":4294967295,"b":18446744073709551615})", "ok", "ok"},
      {"negative usize", counts, R"({"c":-1})", "invalid value: integer `-1`, expected usize",
       "invalid value: integer `-1`, expected usize at line 1 column 7"},
      {"whole float for u32", counts, R"({"a":12.0})",
       "invalid type: floating point `12.0`, expected u32",
       "invalid type: floating point `12.0`, expected u32 at line 1 column 9"},
      {"exponent for u32", counts, R"({"a":1e2})",
       "invalid type: floating point `100.0`, expected u32",
       "invalid type: floating point `100.0`, expected u32 at line 1 column 8"},
      {"integer beyond u64 is a float", counts, R"({"b":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 25"},
      {"u64 for i64", counts, R"({"d":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
      {"string for f64", counts, R"({"f":"1"})", R"(invalid type: string "1", expected f64)",
       R"(invalid type: string "1", expected f64 at line 1 column 8)"},
      {"map for text", texts, R"({"s":{}})", "invalid type: map, expected a string",
       "invalid type: map, expected a string at line 1 column 5"},
      {"sequence for text", texts, R"({"s":[1]})", "invalid type: sequence, expected a string",
       "invalid type: sequence, expected a string at line 1 column 5"},
      {"null for a defaulted list", texts, R"({"s":"x","list":null})",
       "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 20"},
      {"null element of a list", texts, R"({"list":["a",null]})",
       "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 17"},
      {"null optional list", texts, R"({"opt_list":null})", "ok", "ok"},
      {"record given a string", texts, R"({"inner":"x"})",
       R"(invalid type: string "x", expected struct Inner)",
       R"(invalid type: string "x", expected struct Inner at line 1 column 12)"},
      {"map given an array", texts, R"({"map":[]})", "invalid type: sequence, expected a map",
       "invalid type: sequence, expected a map at line 1 column 7"},
      {"duplicate key", pair, R"({"name":"a","count":1,"name":"b"})", "ok",
       "duplicate field `name` at line 1 column 28"},
      {"duplicate key whose first value was null", loose, R"({"a":null,"a":"x"})", "ok",
       "duplicate field `a` at line 1 column 13"},
      {"second document", pair, R"({"name":"a","count":1} {})", "(no value)",
       "trailing characters at line 1 column 24"},
      {"missing field after the closing brace", pair, R"({"count":1})", "missing field `name`",
       "missing field `name` at line 1 column 11"},
      {"first missing field in declaration order", pair, "{ }", "missing field `name`",
       "missing field `name` at line 1 column 3"},
      {"scalar for a record", pair, "5", "invalid type: integer `5`, expected struct Pair",
       "invalid type: integer `5`, expected struct Pair at line 1 column 1"},
      {"null for a required u32", pair, R"({"name":"a","count":null})",
       "invalid type: null, expected u32", "invalid type: null, expected u32 at line 1 column 24"},
      {"line and column on a later line", pair, "{\n  \"name\": 5\n}",
       "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 2 column 11"},
      {"unknown key with a deep value", pair,
       R"({"zzz":{"a":[1,{"b":null}]},"name":"a","count":2})", "ok", "ok"},
      {"failure inside a list of records", both_paths<std::vector<Pair>>,
       R"([{"name":"a","count":1},{"name":"b","count":-1}])",
       "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32 at line 1 column 46"},
      {"empty object without required fields", loose, "{}", "ok", "ok"},
      {"empty array without required fields", loose, "[]", "ok", "ok"},
      {"syntax failure on the text path", pair, R"({"name":"a",})", "(no value)",
       "trailing comma at line 1 column 13"},
  };
  // The two results are compared with EXPECT, not ASSERT, so a mismatch on one path hides neither
  // the other path nor the later rows; the label and the JSON identify the row.
  for (const FailureCase& c : cases) {
    auto [by_value, by_text] = c.read(c.json);
    EXPECT_EQ(by_value, c.by_value) << c.label << ": " << c.json;
    EXPECT_EQ(by_text, c.by_text) << c.label << ": " << c.json;
  }
}

TEST(JsonRead, FieldValuesArriveWhole) {
  // The raw literals pass the two characters \n to the reader as a JSON escape, so the real
  // newline expected in s proves that it was decoded. The two adjacent literals join into one
  // document.
  Expected<Texts> t = from_text<Texts>(
      R"({"s":"é\n","list":["a","b"],"opt_list":[],"inner":{},"extra":{"k":1,"k":2},)"
      R"("map":{"x":1,"x":2,"y":3}})");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->s, "é\n");
  EXPECT_EQ(t->list, (std::vector<std::string>{"a", "b"}));
  // An empty array must arrive as a present but empty list, distinct from none, which is what null
  // gives. The assert also guards the dereference that follows.
  ASSERT_TRUE(t->opt_list);
  EXPECT_TRUE(t->opt_list->empty());
  ASSERT_TRUE(t->inner);
  // An empty object still creates the inner record; only the note inside it is absent.
  EXPECT_FALSE(t->inner->note);
  // A free value read from text holds each key once, the later value winning.
  ASSERT_TRUE(t->extra);
  EXPECT_EQ(write(*t->extra), R"({"k":2})");
  // Repeated keys inside a map field are not an error on the text path, unlike repeated record
  // fields: x is given 1 and then 2, and 2 remains.
  EXPECT_EQ(t->map, (std::map<std::string, int>{{"x", 2}, {"y", 3}}));

  // An optional free value given null is none; a required free value holds the null.
  Expected<Texts> n = from_text<Texts>(R"({"extra":null})");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->extra);
}

// Proves that the value path hands over the string's storage instead of copying it, by comparing
// buffer addresses before and after the read.
TEST(JsonRead, ValuePathMovesStringsOut) {
  // The 31-character name is long enough to live on the heap in the common standard libraries. A
  // short string would sit inside the string object itself, and its address would change even when
  // moved.
  Value v = *parse(R"({"name":"a long string that is not small","count":3})");
  // The address must be taken before the move, since v gives up its contents on the next line.
  const char* data = v.find("name")->as_string().data();
  Expected<Pair> p = from_value<Pair>(std::move(v));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name.data(), data);
  EXPECT_EQ(p->count, 3u);
}

// ---- variants ---------------------------------------------------------------------------------

enum class Role { System, User, Assistant };

}  // namespace
}  // namespace qelvo::json

// The namespaces are closed around this because a specialization must be declared in a namespace
// that encloses its template, and before its first use. Names are matched by enumerator value:
// System is 0 and takes "system", so reordering either list alone would change what is read and
// written.
template <>
struct qelvo::json::Enum<qelvo::json::Role> {
  static constexpr std::array<std::string_view, 3> names{"system", "user", "assistant"};
};

namespace test_records {
// The text is required and provider_options is not, yet the array form demands at least the text
// after the tag: ["text","hi"] reads and ["text"] fails.
struct TextPart {
  std::string text;
  std::optional<qelvo::json::Value> provider_options;
};
// The input is a required free value, so any JSON is accepted for it but leaving the key out is a
// failure.
struct ToolPart {
  std::string id;
  qelvo::json::Value input;
};
// The converting constructors let either payload become a Part, which is how read_as<Part,
// TextPart> and its sibling can produce one. A default Part holds an empty TextPart, the first
// alternative.
struct Part {
  std::variant<TextPart, ToolPart> v;
  Part() = default;
  Part(TextPart t) : v(std::move(t)) {}
  Part(ToolPart t) : v(std::move(t)) {}
};
// An enum with a unit variant, a newtype variant and a struct variant.
struct Format {
  // Tells which variant was read: 0 for Text, 1 for Named with its payload in text, 2 for Pair
  // with its payload in pair. The constructor that runs sets it.
  int which = 0;
  std::string text;
  Pair pair;
  Format() = default;
  explicit Format(int w) : which(w) {}
  Format(std::string t) : which(1), text(std::move(t)) {}
  Format(Pair p) : which(2), pair(std::move(p)) {}
};
// Untagged: a string or a list of parts.
struct Prompt {
  // A default Prompt holds an empty string, the first alternative.
  std::variant<std::string, std::vector<Part>> v;
  Prompt() = default;
  Prompt(std::string s) : v(std::move(s)) {}
  Prompt(std::vector<Part> p) : v(std::move(p)) {}
};
}  // namespace test_records

template <>
struct qelvo::json::Record<TextPart> {
  static constexpr std::string_view name = "TextPart";
  // Replaces the "struct TextPart" wording in failure texts, so a short array says "expected
  // struct variant Part::Text with 2 elements".
  static constexpr std::string_view description = "struct variant Part::Text";
  // With omit_if_none an absent provider_options is left out of the output altogether, whereas the
  // unmarked label of Pair is written as null.
  static constexpr auto fields = std::tuple{
      field("text", &TextPart::text),
      field("provider_options", &TextPart::provider_options, qelvo::json::omit_if_none),
  };
};
template <>
struct qelvo::json::Record<ToolPart> {
  static constexpr std::string_view name = "ToolPart";
  // The alias is a second accepted key for the same field, so input and arguments together are a
  // duplicate on both paths: they are different keys, and the parser's merging of repeated keys
  // does not join them. The failure uses the main name, and so does the output.
  static constexpr auto fields = std::tuple{
      field("id", &ToolPart::id),
      field("input", &ToolPart::input).with_alias("arguments"),
  };
};
template <>
struct qelvo::json::Reader<Part> {
  // Order matters beyond the wording of failures, since a numeric tag is an index into this table:
  // {"type":1,"id":"c","input":2} selects "tool", and 2 is out of range.
  static constexpr std::array<Variant<Part>, 2> variants{{
      {"text", VariantShape::Struct, &read_as<Part, TextPart>},
      {"tool", VariantShape::Struct, &read_as<Part, ToolPart>},
  }};
  static Expected<Part> read(Input in) {
    // The last argument is true only on the value path, where a number is accepted as the tag. On
    // the text path the same number fails with "expected variant identifier".
    return read_tagged(in, "type", "Part", variants, !in.text_path());
  }
};
template <>
struct qelvo::json::Reader<Format> {
  // The shape decides which JSON forms fit. Text has no payload, so its reader ignores the input
  // and only records the variant, while the bare string "Pair" is refused because a struct variant
  // needs its data.
  static constexpr std::array<Variant<Format>, 3> variants{{
      {"Text", VariantShape::Unit, [](Input) -> Expected<Format> { return Format(0); }},
      {"Named", VariantShape::Newtype, &read_as<Format, std::string>},
      {"Pair", VariantShape::Struct, &read_as<Format, Pair>},
  }};
  static Expected<Format> read(Input in) { return read_external(in, variants); }
};
template <>
struct qelvo::json::Reader<Prompt> {
  static Expected<Prompt> read(Input in) {
    // The alternatives are tried in the order of the template arguments. When none fits, their own
    // reasons are dropped and one general message naming Prompt is returned.
    return read_untagged<Prompt, std::string, std::vector<Part>>(in, "Prompt");
  }
};

namespace qelvo::json {
namespace {

TEST(JsonRead, VariantFailureTexts) {
  // The tag may come anywhere in the object, and the text path still reports a repeated one. Array
  // lengths leave the tag out: ["text","hi",null,1] is length 3 on the value path. An untagged
  // mismatch is reported at the end of the whole value, column 18 for [{"type":"image"}], not at
  // the part that failed. A two-key map for a unit enum stops the text path after the first null,
  // at column 12.
  const FailureCase cases[] = {
      {"unit enum from a string", both_paths<Role>, R"("user")", "ok", "ok"},
      {"unit enum from a map with null", both_paths<Role>, R"({"assistant":null})", "ok", "ok"},
      {"unit enum in other case", both_paths<Role>, R"("User")",
       "unknown variant `User`, expected one of `system`, `user`, `assistant`",
       "unknown variant `User`, expected one of `system`, `user`, `assistant` at line 1 column 6"},
      {"unit enum with data", both_paths<Role>, R"({"user":1})",
       "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit at line 1 column 9"},
      {"unit enum given a number", both_paths<Role>, "3",
       "invalid type: integer `3`, expected string or map",
       "invalid type: integer `3`, expected string or map at line 1 column 1"},
      {"unit enum given a map of two", both_paths<Role>, R"({"user":null,"tool":null})",
       "invalid value: map, expected map with a single key", "expected value at line 1 column 12"},
      {"data variant by its bare name", both_paths<Format>, R"("Pair")",
       "invalid type: unit variant, expected struct variant",
       "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {"newtype variant", both_paths<Format>, R"({"Named":"x"})", "ok", "ok"},
      {"struct variant failure", both_paths<Format>, R"({"Pair":{"name":"x"}})",
       "missing field `count`", "missing field `count` at line 1 column 20"},
      {"unknown external variant", both_paths<Format>, R"({"Json":{}})",
       "unknown variant `Json`, expected one of `Text`, `Named`, `Pair`",
       "unknown variant `Json`, expected one of `Text`, `Named`, `Pair` at line 1 column 7"},
      {"tag last", both_paths<Part>, R"({"text":"hi","type":"text"})", "ok", "ok"},
      {"tag twice", both_paths<Part>, R"({"type":"text","text":"hi","type":"text"})", "ok",
       "duplicate field `type` at line 1 column 33"},
      {"tag missing", both_paths<Part>, R"({"text":"hi"})", "missing field `type`",
       "missing field `type` at line 1 column 13"},
      {"tag unknown", both_paths<Part>, R"({"type":"Text"})",
       "unknown variant `Text`, expected `text` or `tool`",
       "unknown variant `Text`, expected `text` or `tool` at line 1 column 14"},
      {"numeric tag only on the value path", both_paths<Part>, R"({"type":1,"id":"c","input":2})",
       "ok", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {"numeric tag out of range", both_paths<Part>, R"({"type":2})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2",
       "invalid type: integer `2`, expected variant identifier at line 1 column 9"},
      {"variant record failure", both_paths<Part>, R"({"type":"tool","id":"c"})",
       "missing field `input`", "missing field `input` at line 1 column 24"},
      {"alias and name together", both_paths<Part>,
       R"({"type":"tool","id":"c","input":1,"arguments":2})", "duplicate field `input`",
       "duplicate field `input` at line 1 column 45"},
      {"tagged array form", both_paths<Part>, R"(["text","hi"])", "ok", "ok"},
      {"tagged array form too long", both_paths<Part>, R"(["text","hi",null,1])",
       "invalid length 3, expected fewer elements in array",
       "trailing characters at line 1 column 19"},
      {"tagged array form too short", both_paths<Part>, R"(["text"])",
       "invalid length 0, expected struct variant Part::Text with 2 elements",
       "invalid length 0, expected struct variant Part::Text with 2 elements at line 1 column 8"},
      {"tagged empty array", both_paths<Part>, "[]", "missing field `type`",
       "missing field `type` at line 1 column 2"},
      {"untagged string", both_paths<Prompt>, R"("hi")", "ok", "ok"},
      {"untagged list", both_paths<Prompt>, R"([{"type":"text","text":"a"}])", "ok", "ok"},
      {"untagged mismatch drops the reason", both_paths<Prompt>, R"([{"type":"image"}])",
       "data did not match any variant of untagged enum Prompt",
       "data did not match any variant of untagged enum Prompt at line 1 column 18"},
      {"untagged object", both_paths<Prompt>, R"({"prompt":"x"})",
       "data did not match any variant of untagged enum Prompt",
       "data did not match any variant of untagged enum Prompt at line 1 column 14"},
  };
  for (const FailureCase& c : cases) {
    auto [by_value, by_text] = c.read(c.json);
    EXPECT_EQ(by_value, c.by_value) << c.label << ": " << c.json;
    EXPECT_EQ(by_text, c.by_text) << c.label << ": " << c.json;
  }
}

TEST(JsonRead, UntaggedAlternativesSeeTheWholeValue) {
  // The list of parts is tried first: it reads the first element, then fails on the second. The
  // free-value alternative must still find the first element's text intact.
  struct Either {
    // Left empty by the constructor that takes parts, so the size check below also proves that the
    // free-value alternative was the one chosen.
    std::vector<Value> values;
    Either(std::vector<Part>) {}
    Either(std::vector<Value> v) : values(std::move(v)) {}
  };
  // The first element is a valid part and the second is a bare string, so the first alternative
  // fails only after it has already read a long string that it could have moved out.
  const std::string text = R"([{"type":"text","text":"a long text that does not fit small"},"b"])";
  for (bool by_text : {false, true}) {
    // Parsed afresh in each round, because the reading may take strings out of the tree and would
    // otherwise spoil the second round.
    Value tree = *parse(text);
    detail::Source source{text, false};
    // Passing a source makes the input behave as the text path; without it the same tree is read
    // as a plain value. Both must leave the tree intact for the next alternative.
    Input in = by_text ? Input(tree, &source) : Input(tree);
    auto r = read_untagged<Either, std::vector<Part>, std::vector<Value>>(in, "Either");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->values.size(), 2u);
    // An empty string here would mean that the failed first attempt had moved the text away.
    EXPECT_EQ(r->values[0].find("text")->as_string(), "a long text that does not fit small");
  }
}

TEST(JsonRead, RecordsWriteBackInDeclarationOrder) {
  // The keys come in the reverse of declaration order with the tag last, so the fields are met
  // before the variant is known, and the output below cannot be right merely by keeping the input
  // order.
  Expected<Part> p = from_text<Part>(R"({"input":[1,{"b":null}],"id":"c","type":"tool"})");
  ASSERT_TRUE(p);
  const ToolPart& tool = std::get<ToolPart>(p->v);
  // The payload is written on its own, without the "type" tag, because ToolPart has no such field;
  // the tag belongs to the reader of Part.
  EXPECT_EQ(to_text(tool), R"({"id":"c","input":[1,{"b":null}]})");
  EXPECT_EQ(to_text(Pair{"n", 2, std::nullopt}), R"({"name":"n","count":2,"label":null})");
  EXPECT_EQ(to_text(TextPart{"t", std::nullopt}), R"({"text":"t"})");
  EXPECT_EQ(to_text(std::vector<Role>{Role::Assistant, Role::System}), R"(["assistant","system"])");
  // The value form equals the parsed text form.
  Pair pair{"x", 7, "l"};
  // Compares the direct conversion with a round trip through text, so the two writers cannot drift
  // apart for this record.
  EXPECT_EQ(to_value(pair), *parse(to_text(pair)));
  // A 32-bit float keeps its exact value in the value form and its short digits in text.
  EXPECT_EQ(to_text(0.1f), "0.1");
  // Widening 0.1f gives about 0.10000000149, which is not the double 0.1, so the expected value
  // must be built by the same cast and not from the text "0.1".
  EXPECT_EQ(to_value(0.1f), Value(static_cast<double>(0.1f)));
}

}  // namespace
}  // namespace qelvo::json
