/*
 * Checks bound_warnings, which shortens a list in place to the first few warnings of each kind
 * plus one line that counts the rest. The texts helper turns warnings into plain strings, so whole
 * lists can be compared, order included. Bounding can be repeated: a bounded list stays as it is,
 * and lists bounded apart can be joined and bounded again without losing count.
 */
#include "core/types/warnings_bound.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/types/option_keys.hpp"

namespace qelvo::core {
namespace {

// The expected texts spell this limit out as 10, so they hold only while the constant has that
// value.
constexpr std::size_t kListed = kWarningsListedPerKind;

// "Unsupported feature: details", "Other: message", ... for comparing whole lists.
std::vector<std::string> texts(const std::vector<Warning>& warnings) {
  std::vector<std::string> out;
  for (const Warning& warning : warnings) {
    // The last branch takes any alternative with a tag, a feature and optional details; one
    // without them would fail to compile here.
    out.push_back(std::visit(
        [](const auto& w) -> std::string {
          using W = std::decay_t<decltype(w)>;
          if constexpr (std::is_same_v<W, Warning::Other>)
            return "Other: " + w.message;
          else if constexpr (std::is_same_v<W, Warning::Deprecated>)
            return "Deprecated " + w.setting + ": " + w.message;
          else
            return std::string(W::tag) + " " + w.feature + ": " + w.details.value_or("");
        },
        static_cast<const Warning::variant_type&>(warning)));
  }
  return out;
}

std::string unknown(std::size_t i) {
  return "Unsupported k" + std::to_string(i) + ": unknown option `k" + std::to_string(i) + "`";
}

TEST(BoundWarnings, ListsTheFirstOfEachKindAndCountsTheRestWhereTheFirstWasLeftOut) {
  std::vector<Warning> list;
  std::vector<std::string> expected;
  // 15 keys, k0 to k14: k0 to k9 are listed, and the line for the other 5 is expected where k10
  // would have stood.
  for (std::size_t i = 0; i < kListed + 5; ++i) {
    list.push_back(unknown_key_warning("k" + std::to_string(i), std::nullopt));
    if (i < kListed) expected.push_back(unknown(i));
    if (i == kListed)
      expected.push_back(
          "Unsupported unknown options: 5 more unknown options "
          "not listed (only the first 10 are)");
    // Other kinds among them, each shown: a setting left out, a provider that is unknown, a
    // warning that repeats (counted like any kind), one of another variant about the same name.
    if (i == 2) {
      list.push_back(Warning::unsupported("topK"));
      expected.push_back("Unsupported topK: ");
      list.push_back(Warning::deprecated("topK", "renamed"));
      expected.push_back("Deprecated topK: renamed");
      list.push_back(unknown_provider_warning("provider_options", "opnai", "openai"));
      expected.push_back(
          "Unsupported provider_options.opnai: unknown provider `opnai` in `provider_options`; "
          "did you mean `openai`?");
    }
  }
  // 12 equal warnings are not merged into one: 10 stay and 2 are counted.
  for (std::size_t i = 0; i < kListed + 2; ++i)
    list.push_back(Warning::other("part dropped"));
  for (std::size_t i = 0; i < kListed; ++i)
    expected.push_back("Other: part dropped");
  expected.push_back("Other: 2 more warnings `part dropped` not listed (only the first 10 are)");

  bound_warnings(list);
  EXPECT_EQ(texts(list), expected);
  // A list already bounded stays as it is.
  std::vector<Warning> again = list;
  bound_warnings(again);
  EXPECT_EQ(texts(again), expected);
}

TEST(BoundWarnings, ListsBoundedApartAreBoundedAsOneWithTheirCountsAddedUp) {
  auto bounded = [](std::size_t from, std::size_t count) {
    std::vector<Warning> list;
    for (std::size_t i = from; i < from + count; ++i)
      list.push_back(unknown_key_warning("k" + std::to_string(i), std::nullopt));
    bound_warnings(list);
    return list;
  };
  // Bounded apart, the lists hold 4 keys, 10 keys with a count of 3, and 10 keys with a count of
  // 1. Joined, 14 of the 24 listed keys are cut, and with the earlier 3 and 1 that makes 18.
  std::vector<Warning> list = bounded(0, 4);
  for (Warning& w : bounded(4, kListed + 3))
    list.push_back(std::move(w));
  for (Warning& w : bounded(100, kListed + 1))
    list.push_back(std::move(w));
  // A count line with no listed warning of its kind beside it has to keep its 7.
  list.push_back(more_unknown_providers(7));
  bound_warnings(list);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kListed; ++i)
    expected.push_back(unknown(i));
  // 4 + 13 + 11 keys: 10 listed, 18 counted.
  expected.push_back(
      "Unsupported unknown options: 18 more unknown options not listed (only the first 10 are)");
  expected.push_back(
      "Unsupported unknown providers: 7 more unknown providers not listed (only the first 10 "
      "are)");
  EXPECT_EQ(texts(list), expected);
}

}  // namespace
}  // namespace qelvo::core
