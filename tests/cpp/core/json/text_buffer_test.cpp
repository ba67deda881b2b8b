// The spare buffer of long texts: what a long text leaves is what the next one is written into.
#include "core/json/text_buffer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace qelvo::json {
namespace {

std::string with_capacity(std::size_t capacity) {
  std::string text(capacity, 'x');
  text.resize(10);
  return text;
}

TEST(JsonTextBuffer, ALongTextsBufferIsTheNextOnesAndOnlyLongOnesAreKept) {
  (void)take_text_buffer();  // whatever an earlier test left
  std::string long_text = with_capacity(std::size_t{1} << 20);
  const char* memory = long_text.data();
  keep_text_buffer(std::move(long_text));
  std::string next = take_text_buffer();
  EXPECT_EQ(next.data(), memory);
  EXPECT_TRUE(next.empty());
  EXPECT_GE(next.capacity(), std::size_t{1} << 20);
  EXPECT_EQ(take_text_buffer().capacity(), std::string().capacity());  // taken once only

  // Of two long ones, the larger stays; short and huge ones are freed, not kept.
  keep_text_buffer(with_capacity(std::size_t{1} << 20));
  keep_text_buffer(with_capacity(std::size_t{1} << 17));
  EXPECT_GE(take_text_buffer().capacity(), std::size_t{1} << 20);
  keep_text_buffer(with_capacity(1000));
  keep_text_buffer(with_capacity(std::size_t{64} << 20));
  EXPECT_EQ(take_text_buffer().capacity(), std::string().capacity());
}

}  // namespace
}  // namespace qelvo::json
