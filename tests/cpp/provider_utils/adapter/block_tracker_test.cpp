// Open text and reasoning blocks by id: a consumer sees every delta inside one start ... end pair,
// whatever order the provider's events come in.

#include "provider_utils/adapter/block_tracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/handler_run.hpp"
#include "testing/json_text.hpp"

namespace qelvo::adapter {
namespace {

using Kind = BlockTracker::Kind;
using Labels = std::vector<std::string>;

Labels drain(PartEmitter& out) {
  return qelvo::testing::drain_labels(out, {.provider_metadata = true});
}

TEST(BlockTracker, FirstDeltaOpensAndTextAndReasoningOfOneIdStayApart) {
  PartEmitter out;
  BlockTracker blocks;
  blocks.text_delta(out, "0", "a");
  blocks.reasoning_delta(out, "0", "r");
  blocks.text_delta(out, "0", "b");
  blocks.text_delta(out, "1", "c");
  EXPECT_TRUE(blocks.is_open(Kind::Text, "0"));
  EXPECT_TRUE(blocks.is_open(Kind::Reasoning, "0"));
  EXPECT_FALSE(blocks.is_open(Kind::Reasoning, "1"));
  blocks.end_text(out, "0");
  EXPECT_FALSE(blocks.is_open(Kind::Text, "0"));
  EXPECT_TRUE(blocks.is_open(Kind::Reasoning, "0")) << "ending the text leaves the reasoning";
  EXPECT_EQ(drain(out),
            (Labels{"TextStart 0", "TextDelta 0 a", "ReasoningStart 0", "ReasoningDelta 0 r",
                    "TextDelta 0 b", "TextStart 1", "TextDelta 1 c", "TextEnd 0"}));
}

TEST(BlockTracker, EndingWhatIsNotOpenWritesNothingAndALateDeltaReopens) {
  PartEmitter out;
  BlockTracker blocks;
  blocks.end_text(out, "0");
  blocks.end_reasoning(out, "0");
  EXPECT_TRUE(out.empty());
  blocks.text_delta(out, "0", "a");
  blocks.end_reasoning(out, "0");  // the other kind of the same id is not open
  blocks.end_text(out, "0");
  blocks.end_text(out, "0");
  blocks.text_delta(out, "0", "late");
  EXPECT_EQ(drain(out), (Labels{"TextStart 0", "TextDelta 0 a", "TextEnd 0", "TextStart 0",
                                "TextDelta 0 late"}));
  EXPECT_TRUE(blocks.any_open());
}

TEST(BlockTracker, OpenIsIdempotentAndEndAllClosesInOpeningOrder) {
  PartEmitter out;
  BlockTracker blocks;
  EXPECT_FALSE(blocks.any_open());
  blocks.open(out, Kind::Reasoning, "r", qelvo::testing::parse(R"({"p":{"sig":"s"}})"));
  blocks.open(out, Kind::Reasoning, "r", qelvo::testing::parse(R"({"p":{"sig":"other"}})"));
  blocks.text_delta(out, "t", "x", qelvo::testing::parse(R"({"p":1})"));
  blocks.reasoning_delta(out, "r", "y");
  blocks.open(out, Kind::Text, "u");
  blocks.end_all(out);
  EXPECT_FALSE(blocks.any_open());
  blocks.end_all(out);  // nothing left to end
  EXPECT_EQ(drain(out), (Labels{R"(ReasoningStart r {"p":{"sig":"s"}})", "TextStart t",
                                R"(TextDelta t x {"p":1})", "ReasoningDelta r y", "TextStart u",
                                "ReasoningEnd r", "TextEnd t", "TextEnd u"}));
}

TEST(BlockTracker, EndCarriesItsMetadata) {
  PartEmitter out;
  BlockTracker blocks;
  blocks.reasoning_delta(out, "r", "y");
  blocks.end_reasoning(out, "r", qelvo::testing::parse(R"({"p":{"sig":"end"}})"));
  EXPECT_EQ(drain(out), (Labels{"ReasoningStart r", "ReasoningDelta r y",
                                R"(ReasoningEnd r {"p":{"sig":"end"}})"}));
}

}  // namespace
}  // namespace qelvo::adapter
