// A provider's finish-reason table: an exact, case-sensitive lookup that keeps the text received
// and gives the provider's fall-back for a text the table does not hold.

#include "provider_utils/adapter/finish_reason.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qelvo::adapter {
namespace {

using enum core::UnifiedFinishReason;

constexpr FinishReasonRow kTable[] = {
    {"stop", Stop},
    {"end_turn", Stop},
    {"length", Length},
    {"content_filter", ContentFilter},
    {"tool_calls", ToolCalls},
    {"ERROR", Error},
};

TEST(FinishReasonTable, ExactTextsMapAndEveryOtherTextFallsBackWithItsRawTextKept) {
  struct Case {
    std::string raw;
    core::UnifiedFinishReason unknown;
    core::UnifiedFinishReason expected;
  };
  const Case cases[] = {
      {"stop", Other, Stop},
      {"end_turn", Other, Stop},  // several texts may share one meaning
      {"tool_calls", Other, ToolCalls},
      {"ERROR", Other, Error},
      {"STOP", Other, Other},  // case counts
      {"error", Other, Other},
      {"stop ", Other, Other},  // no trimming, no prefixes
      {"sto", Other, Other},
      {"lengthy", Other, Other},
      {"", Other, Other},
      {std::string("stop\0x", 6), Other, Other},
      {"unheard_of", Stop, Stop},  // the provider's own fall-back
      {"length", Stop, Length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const core::FinishReason reason = map_finish_reason(kTable, c.raw, c.unknown);
    EXPECT_EQ(reason, (core::FinishReason{c.expected, c.raw}));
  }
  EXPECT_EQ(map_finish_reason(kTable, "nope"), (core::FinishReason{Other, "nope"}))
      << "an unknown text is Other unless the provider says otherwise";
  EXPECT_EQ(map_finish_reason({}, "stop"), (core::FinishReason{Other, "stop"}));
}

}  // namespace
}  // namespace qelvo::adapter
