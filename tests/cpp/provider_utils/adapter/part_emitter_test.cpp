// What a stream handler writes to: parts in order, and the two ways a handler says it is done.

#include "provider_utils/adapter/part_emitter.hpp"

#include <gtest/gtest.h>

#include "testing/part_label.hpp"

namespace qelvo::adapter {
namespace {

using core::StreamPart;

TEST(PartEmitter, PartsComeOutInOrderAndCompleteIsNoError) {
  PartEmitter out;
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(out.done());
  out.emit(StreamPart::TextStart{"0", std::nullopt});
  out.emit(StreamPart::TextDelta{"0", "a", std::nullopt});
  out.complete();
  EXPECT_TRUE(out.done());
  EXPECT_FALSE(out.errored());
  EXPECT_EQ(qelvo::testing::part_label(out.pop()), "TextStart 0");
  EXPECT_EQ(qelvo::testing::part_label(out.pop()), "TextDelta 0 a");
  EXPECT_TRUE(out.empty());
}

TEST(PartEmitter, FailHoldsOneErrorForTheClosingSequenceAndEndsReading) {
  PartEmitter out;
  out.emit(StreamPart::TextDelta{"0", "a", std::nullopt});
  out.fail(core::CoreError::invalid_response_data("cut"));
  out.fail(core::CoreError::invalid_response_data("later"));  // the first failure ended it
  EXPECT_TRUE(out.done());
  EXPECT_TRUE(out.errored());
  // The ends of the open blocks come before the Error.
  out.emit(StreamPart::TextEnd{"0", std::nullopt});
  out.emit_failure();
  out.emit_failure();
  EXPECT_EQ(qelvo::testing::part_label(out.pop()), "TextDelta 0 a");
  EXPECT_EQ(qelvo::testing::part_label(out.pop()), "TextEnd 0");
  EXPECT_EQ(qelvo::testing::part_label(out.pop()),
            "Error invalid_response_data invalid response data: cut");
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qelvo::adapter
