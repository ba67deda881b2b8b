// A member key whose value is an array of strings, open or of a closed set: each element is
// checked by its own path, and the read gives the strings.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "testing/json_text.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::adapter {
namespace {

using qelvo::testing::parse;
using qelvo::testing::warnings_text;

// Checks and reads keys whose value is a list of strings, where names takes any string and units
// only those in kUnits. The first test goes through checked, which runs check_member against
// kTable and flattens the outcome to one string. The second adds a parsed object straight to a
// Member and reads it with keys looked up in the same table.
constexpr std::string_view kUnits[] = {"word", "segment"};
constexpr auto kTable =
    member_table(keys::string_list("names"), keys::one_of_list("units", kUnits));

std::string checked(std::string_view member) {
  std::vector<core::Warning> warnings;
  // A refusal returns at once, so warnings gathered before it do not show in the result.
  if (std::optional<core::CoreError> refused =
          check_member(parse(member), kTable, "provider_options.p", warnings))
    return "refused: " + refused->to_string();
  return warnings_text(warnings);
}

TEST(MemberStringList, EachElementIsCheckedByItsPath) {
  struct Case {
    const char* member;
    const char* outcome;
  };
  // Empty strings and empty lists pass, but a null element is refused. Its type is tested before
  // the set, so null in units reports an expected string rather than the allowed words.
  const Case cases[] = {
      {R"({"names":["a",""],"units":["segment","word"]})", ""},
      {R"({"names":[],"units":[]})", ""},
      {R"({"names":"a"})",
       "refused: invalid argument: invalid type for `provider_options.p.names`: string \"a\", "
       "expected an array of strings"},
      {R"({"names":["a",5]})",
       "refused: invalid argument: invalid type for `provider_options.p.names[1]`: integer `5`, "
       "expected a string"},
      {R"({"units":["word","letter"]})",
       "refused: invalid argument: invalid value for `provider_options.p.units[1]`: string "
       "\"letter\", expected `word` or `segment`"},
      {R"({"units":[null]})",
       "refused: invalid argument: invalid type for `provider_options.p.units[0]`: null, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(checked(c.member), c.outcome);
  }
}

TEST(MemberStringList, TheReadGivesTheStringsAndTheTableListsTheSet) {
  const json::Value given = parse(R"({"names":["b","a"]})");
  Member view;
  view.add(&given, kTable);
  EXPECT_EQ(view.get(kTable.string_list("names")), (std::vector<std::string_view>{"b", "a"}));
  // An absent list reads as nullopt, which keeps it distinct from a list given empty.
  EXPECT_EQ(view.get(kTable.string_list("units")), std::nullopt);
  // Both keys report string_list; the closed set shows only as the extra values entry.
  EXPECT_EQ(json::write(member_keys_json(kTable)),
            R"([{"key":"names","type":"string_list"},)"
            R"({"key":"units","type":"string_list","values":["word","segment"]}])");
}

}  // namespace
}  // namespace qelvo::adapter
