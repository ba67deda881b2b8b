/*
 * Checks how a model id alone is sorted into Gemini generations, with one row per id and three
 * yes-or-no answers. The rows hold the answers to be cumulative: an id counted as 3 or newer also
 * counts as 2.5 and 2.
 */
#include "providers/google/model_traits.hpp"

#include <gtest/gtest.h>

namespace qelvo::providers::google {
namespace {

struct TraitsCase {
  const char* id;
  // Expected answers for generation 2, 2.5 and 3 or newer, in that order.
  bool two, two_five, three;
};

class Traits : public ::testing::TestWithParam<TraitsCase> {};

TEST_P(Traits, FromTheId) {
  const TraitsCase& c = GetParam();
  const GeminiModelTraits t = classify_gemini_model(c.id);
  EXPECT_EQ(t.is_gemini_2_or_newer, c.two) << c.id;
  EXPECT_EQ(t.is_gemini_2_5_or_newer, c.two_five) << c.id;
  EXPECT_EQ(t.is_gemini_3_or_newer, c.three) << c.id;
}

// Letter case and a "models/" prefix make no difference. A Gemini id without a known old version
// counts as newest, so "gemini-exp-1206" gets three times true, and "gemini-20-x" is not taken for
// 2.0. "gemini-pro" is old, yet "gemini-pro-latest" is new.
INSTANTIATE_TEST_SUITE_P(
    Table, Traits,
    ::testing::Values(TraitsCase{"gemini-1.5-pro", false, false, false},
                      TraitsCase{"models/gemini-1.5-flash", false, false, false},
                      TraitsCase{"gemini-pro", false, false, false},
                      TraitsCase{"gemini-pro-vision", false, false, false},
                      TraitsCase{"tunedModels/gemini-pro", false, false, false},
                      TraitsCase{"gemini-robotics-er-1.5-preview", false, false, false},
                      TraitsCase{"gemini-2.0-flash", true, false, false},
                      TraitsCase{"models/gemini-2.0-flash-exp", true, false, false},
                      TraitsCase{"gemini-2.5-pro", true, true, false},
                      TraitsCase{"GEMINI-2.5-FLASH", true, true, false},
                      TraitsCase{"Gemini-2.5-Pro", true, true, false},
                      TraitsCase{"gemini-3-pro-preview", true, true, true},
                      TraitsCase{"gemini-exp-1206", true, true, true},
                      TraitsCase{"gemini-pro-latest", true, true, true},
                      TraitsCase{"gemini-20-x", true, true, true},
                      TraitsCase{"nano-banana-pro-preview", true, false, false},
                      TraitsCase{"learnlm-2.0-flash-experimental", false, false, false}));

}  // namespace
}  // namespace qelvo::providers::google
