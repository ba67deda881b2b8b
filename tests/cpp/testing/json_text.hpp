#pragma once

// JSON given as text in tests: parsed with a test failure on bad text, and compacted so that
// documents compare as text, key order included.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace qelvo::testing {

// The document `text` holds; null (and a failed expectation) when it is no JSON.
inline json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// The compact text of a JSON document given in any spacing.
inline std::string compact(std::string_view text) {
  return json::write(parse(text));
}

}  // namespace qelvo::testing
