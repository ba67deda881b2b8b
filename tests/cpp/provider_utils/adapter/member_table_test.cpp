// A provider member declared as a table of typed keys: what its check refuses and warns about,
// and what its reads give when several members are read as one.

#include "provider_utils/adapter/member_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "testing/json_text.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::adapter {
namespace {

using qelvo::testing::parse;
using qelvo::testing::warnings_text;

// Exercises typed key tables from declaration to read. The constants build tables that nest in one
// another, and checked runs a JSON text through check_member and flattens the result to one
// string, empty when there is nothing to report. Further tests cover required keys, reads through
// a Member that layers several objects, and the same checks applied to a whole prompt, where paths
// start at the message. Checking and reading are separate steps here: the read tests add parsed
// values to a Member without checking them first.
constexpr std::string_view kModes[] = {"on", "off"};
constexpr auto kInner = member_table(keys::one_of("mode", kModes), keys::count("budget"));
constexpr auto kEntry = member_table(keys::string("url"));
// Holds one key of each kind, so the cases below can reach every type's check; inner and entries
// bring in the nested tables, whose keys are checked under longer paths such as inner.budget and
// entries[0].url.
constexpr auto kTable = member_table(
    keys::integer("offset"), keys::count("limit"), keys::number("ratio"), keys::string("name"),
    keys::boolean("flag"), keys::object("extra"), keys::array("list"), keys::any("raw"),
    keys::one_of("mode", kModes), keys::record("inner", kInner), keys::records("entries", kEntry));
// Lists the keys whose closed set is lifted. It applies to the top level only: kInner has a mode
// too, and that one stays closed.
constexpr std::string_view kOpened[] = {"mode"};
constexpr auto kOpen = with_open_sets(kTable, kOpened);

constexpr auto kPart = member_table(keys::string("signature"));
// Both names share one table, and their order matters to reads: p is asked for a signature before
// q.
constexpr MemberSource kParts[] = {{"p", kPart}, {"q", kPart}};
// An empty table knows no keys, so whatever p holds on a message is warned about as unknown.
constexpr MemberSource kMessages[] = {{"p", MemberKeys{}}};

// The refusal, or the warnings, of checking `member` at "provider_options.p".
std::string checked(std::string_view member, MemberKeys keys = kTable) {
  std::vector<core::Warning> warnings;
  // On a refusal the warnings are dropped from the result: {"zzz":1,"flag":"no"} shows only the
  // refusal of flag, although zzz is unknown.
  if (std::optional<core::CoreError> refused =
          check_member(parse(member), keys, "provider_options.p", warnings))
    return "refused: " + refused->to_string();
  return warnings_text(warnings);
}

TEST(MemberTable, TheCheckRefusesWrongTypesAndWarnsUnknownKeysByPath) {
  struct Case {
    const char* member;
    const char* outcome;
  };
  // Paths name the exact spot, with list positions counted from zero: in [{"url":"u"},3] the 3 is
  // entries[1]. A closed set is tested after the type, so mode given as 1 is an invalid type,
  // while "onn" is an invalid value that lists the choices.
  const Case cases[] = {
      {R"({"offset":-3,"limit":4,"ratio":0.5,"name":"n","flag":true,"extra":{},"list":[],)"
       R"("raw":5,"mode":"on","inner":{"mode":"off","budget":9},"entries":[{"url":"u"}]})",
       ""},
      // null is absent, whatever the key's type.
      {R"({"limit":null,"mode":null,"inner":null,"entries":null})", ""},
      {"5",
       "refused: invalid argument: invalid type for `provider_options.p`: integer `5`, expected "
       "an object"},
      {R"({"limit":-1})",
       "refused: invalid argument: invalid type for `provider_options.p.limit`: integer `-1`, "
       "expected a non-negative integer"},
      {R"({"offset":1.5})",
       "refused: invalid argument: invalid type for `provider_options.p.offset`: floating point "
       "`1.5`, expected an integer"},
      {R"({"ratio":"x"})",
       "refused: invalid argument: invalid type for `provider_options.p.ratio`: string \"x\", "
       "expected a number"},
      {R"({"flag":1})",
       "refused: invalid argument: invalid type for `provider_options.p.flag`: integer `1`, "
       "expected a boolean"},
      {R"({"mode":"onn"})",
       "refused: invalid argument: invalid value for `provider_options.p.mode`: string \"onn\", "
       "expected `on` or `off`"},
      {R"({"mode":1})",
       "refused: invalid argument: invalid type for `provider_options.p.mode`: integer `1`, "
       "expected a string"},
      {R"({"inner":{"budget":"7"}})",
       "refused: invalid argument: invalid type for `provider_options.p.inner.budget`: string "
       "\"7\", expected a non-negative integer"},
      {R"({"inner":{"mode":"of"}})",
       "refused: invalid argument: invalid value for `provider_options.p.inner.mode`: string "
       "\"of\", expected `on` or `off`"},
      {R"({"entries":[{"url":"u"},3]})",
       "refused: invalid argument: invalid type for `provider_options.p.entries[1]`: integer "
       "`3`, expected an object"},
      {R"({"entries":[{"url":7}]})",
       "refused: invalid argument: invalid type for `provider_options.p.entries[0].url`: integer "
       "`7`, expected a string"},
      // Unknown keys at every depth are warned about with the nearest key of their record.
      {R"({"nmae":"n","inner":{"budgte":1},"entries":[{},{"uri":"u"}]})",
       "provider_options.p.nmae: unknown option `provider_options.p.nmae`; did you mean "
       "`name`? | provider_options.p.inner.budgte: unknown option "
       "`provider_options.p.inner.budgte`; did you mean `budget`? | "
       "provider_options.p.entries[1].uri: unknown option `provider_options.p.entries[1].uri`; "
       "did you mean `url`?"},
      // The warnings come before a refusal found after them.
      {R"({"zzz":1,"flag":"no"})",
       "refused: invalid argument: invalid type for `provider_options.p.flag`: string \"no\", "
       "expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(checked(c.member), c.outcome);
  }
  // The open copy takes any string where the closed set took two; its nested tables keep theirs.
  EXPECT_EQ(checked(R"({"mode":"auto"})", kOpen), "");
  // Only a non-empty outcome is asked for here; the wording of this refusal is pinned by the
  // inner.mode case in the table above.
  EXPECT_NE(checked(R"({"inner":{"mode":"auto"}})", kOpen), "");
}

constexpr std::string_view kKinds[] = {"named", "linked", "plain"};
constexpr std::string_view kNamed[] = {"named"};
constexpr std::string_view kLinked[] = {"linked"};
// The kind key is needed in every record, and its value decides what else is: named asks for id,
// linked asks for links, and plain asks for neither. No kind makes note required.
constexpr auto kNeeds = member_table(
    keys::one_of("kind", kKinds).required(), keys::string("id").required_when("kind", kNamed),
    keys::array("links").required_when("kind", kLinked), keys::string("note"));
// Places the same table in a list and in a single record, so a missing key is reported both as in
// items[1] and as in one.
constexpr auto kHolder = member_table(keys::records("items", kNeeds), keys::record("one", kNeeds));

// A record without a key its table requires (always, or for the kind it names) is refused naming
// the record; a key of another kind's needs is not asked for.
TEST(MemberTable, ARecordLackingARequiredKeyIsRefusedByItsPath) {
  struct Case {
    const char* member;
    const char* outcome;
  };
  // A required key given as null counts as missing, but an empty array satisfies it: links passes
  // as [] and is refused as null. Each refusal names the record that lacks the key, not a path to
  // the key itself.
  const Case cases[] = {
      {R"({"items":[{"kind":"plain"},{"kind":"named","id":"i"},{"kind":"linked","links":[]}]})",
       ""},
      {R"({"items":[{"kind":"plain"},{"note":"n"}]})",
       "refused: invalid argument: missing field `kind` in `provider_options.p.items[1]`"},
      {R"({"one":{"kind":null}})",
       "refused: invalid argument: missing field `kind` in `provider_options.p.one`"},
      {R"({"one":{"kind":"named","links":[]}})",
       "refused: invalid argument: missing field `id` in `provider_options.p.one`, which a "
       "`kind` of `named` needs"},
      {R"({"items":[{"kind":"linked","id":"i","links":null}]})",
       "refused: invalid argument: missing field `links` in `provider_options.p.items[0]`, which "
       "a `kind` of `linked` needs"},
      // What the given keys hold is checked first.
      {R"({"one":{"kind":"named","id":7}})",
       "refused: invalid argument: invalid type for `provider_options.p.one.id`: integer `7`, "
       "expected a string"},
      {R"({"one":{"kind":"other"}})",
       "refused: invalid argument: invalid value for `provider_options.p.one.kind`: string "
       "\"other\", expected `named`, `linked` or `plain`"},
      // An empty member or list asks for nothing.
      {R"({"items":[]})", ""},
      {"{}", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checked(c.member, kHolder), c.outcome) << c.member;
  // The tools that generate the member tests see what each key needs.
  EXPECT_EQ(
      json::write(member_keys_json(kNeeds)),
      R"([{"key":"kind","type":"one_of","values":["named","linked","plain"],"required":true},)"
      R"({"key":"id","type":"string","required":{"kind":["named"]}},)"
      R"({"key":"links","type":"array","required":{"kind":["linked"]}},)"
      R"({"key":"note","type":"string"}])");
}

TEST(MemberTable, AReadTakesEachKeyFromTheFirstMemberThatGivesIt) {
  // The view receives the addresses of these two values, so they are named locals that live until
  // the last read.
  const json::Value own = parse(R"({"name":null,"limit":2,"inner":{"mode":"on"},"raw":null})");
  const json::Value openai =
      parse(R"({"name":"n","limit":9,"inner":{"mode":"off","budget":5},"entries":[{"url":"a"},)"
            R"({"url":"b"}],"raw":null})");
  // The order of the add calls is the order of preference. Both members give limit, and adding own
  // first makes the read 2; the other way round it would be 9.
  Member view;
  // Added under the open table but read below through keys of kTable, which has the same key
  // names.
  view.add(&own, kOpen);
  view.add(nullptr, kTable);  // a member not given
  view.add(&openai, kTable);

  EXPECT_EQ(view.get(kTable.string("name")), "n");  // null counts as absent
  EXPECT_EQ(view.get(kTable.count("limit")), 2u);
  EXPECT_EQ(view.get(kTable.boolean("flag")), std::nullopt);
  // A nested record reads across the records of every member that gives one.
  const Member inner = view.get(kTable.record("inner"));
  EXPECT_EQ(inner.get(kInner.string("mode")), "on");
  // The first inner record has no budget, so this falls through to the second one's 5, while mode
  // above stopped at the first record's "on".
  EXPECT_EQ(inner.get(kInner.count("budget")), 5u);
  // Only the second member has entries; the size is asserted first because entries[1] would be out
  // of range on a shorter list.
  const std::vector<Member> entries = view.get(kTable.records("entries"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].get(kEntry.string("url")), "b");
  EXPECT_EQ(view.get(kTable.key("raw")), nullptr);  // null in every member: none given
  // Object reads give a pointer, so a key in neither member is nullptr, where the scalar reads
  // above give nullopt.
  EXPECT_EQ(view.get(kTable.object("extra")), nullptr);
}

TEST(MemberTable, PromptMembersAreCheckedWithTheirPathsBeforeAnyIsRead) {
  // Builds a prompt of one user message holding one text part, which is why the paths begin with
  // prompt[0] and content[0]. An empty argument leaves that level's provider_options unset.
  auto outcome = [&](std::string_view message_options, std::string_view part_options) {
    core::LanguageModelPromptMessage message;
    message.role = core::MessageRole::User;
    if (!message_options.empty()) message.provider_options = parse(message_options);
    core::ContentPart::Text text;
    text.text = "hi";
    if (!part_options.empty()) text.provider_options = parse(part_options);
    message.content.push_back(core::ContentPart(std::move(text)));
    std::vector<core::Warning> warnings;
    // The message sources come first and the part sources second, so each level is checked against
    // its own list.
    if (std::optional<core::CoreError> refused = check_prompt_members(
            {core::LanguageModelPromptMessage(message)}, {kMessages, kParts}, warnings))
      return "refused: " + refused->to_string();
    return warnings_text(warnings);
  };
  // The 5 under other draws neither a refusal nor a warning, since kMessages has no source of that
  // name. The warning for x suggests no nearest key because its table is empty.
  EXPECT_EQ(outcome(R"({"p":{"x":1},"other":5})", ""),
            "prompt[0].provider_options.p.x: unknown option `prompt[0].provider_options.p.x`");
  EXPECT_EQ(outcome("", R"({"q":"s"})"),
            "refused: invalid argument: invalid type for "
            "`prompt[0].content[0].provider_options.q`: string \"s\", expected an object");
  // Here the options value itself is not an object, so the path stops at provider_options without
  // a member name.
  EXPECT_EQ(outcome("", "5"),
            "refused: invalid argument: invalid type for `prompt[0].content[0].provider_options`: "
            "integer `5`, expected an object");

  const std::optional<json::Value> given =
      parse(R"({"p":{"signature":null},"q":{"signature":"s"}})");
  // The null signature in p counts as absent, so the read moves on to q and finds "s".
  EXPECT_EQ(prompt_member(given, kParts).get(kPart.string("signature")), "s");
}

}  // namespace
}  // namespace qelvo::adapter
