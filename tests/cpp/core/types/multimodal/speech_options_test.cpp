/*
 * Checks how read_speech_call_options reads speech options from JSON text, in object and array
 * form, and the exact message for each refused input. Accepted text is read into a record whose
 * fields are then compared; refused text goes through failure_of. The tests are independent of
 * each other.
 */
#include "core/types/multimodal/speech_options.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "read_failure.hpp"

namespace qelvo::core {
namespace {

using testing::failure_of;

TEST(SpeechCallOptions, OnlyTextIsRequired) {
  // Every field apart from the text must be unset, which shows that a missing key is not replaced
  // by a default.
  auto opts = read_speech_call_options(R"({"text": "hi"})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  EXPECT_EQ(opts->text, "hi");
  EXPECT_FALSE(opts->voice);
  EXPECT_FALSE(opts->output_format);
  EXPECT_FALSE(opts->instructions);
  EXPECT_FALSE(opts->speed);
  EXPECT_FALSE(opts->language);
  EXPECT_FALSE(opts->provider_options);
  EXPECT_FALSE(opts->headers);
  EXPECT_FALSE(opts->abort_signal);

  // The array form with nulls after the text reads the same.
  auto array = read_speech_call_options(R"(["hi", null, null, null, null, null, null, null])");
  // Eight elements fill the whole array form: the text and seven nulls. The abort signal has no
  // place among them.
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->text, "hi");
  EXPECT_FALSE(array->voice);
  EXPECT_FALSE(array->provider_options);
}

TEST(SpeechCallOptions, ReadsEveryField) {
  // Covers each key once, plus an unknown key that must be skipped without failing the read.
  auto opts = read_speech_call_options(R"({
    "text": "t", "voice": "", "output_format": "ogg", "instructions": "slowly",
    "speed": 1, "language": "de", "provider_options": {"openai": {}}, "headers": {"a": "b"},
    "unknown": {"x": [null]}})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  // Free strings, not checked against what a provider offers; empty is present.
  EXPECT_EQ(opts->voice, "");
  EXPECT_EQ(opts->output_format, "ogg");
  EXPECT_EQ(opts->instructions, "slowly");
  // An integer speed is converted.
  EXPECT_EQ(opts->speed, 1.0);
  EXPECT_EQ(opts->language, "de");
  EXPECT_TRUE(opts->provider_options->contains("openai"));
  EXPECT_EQ(opts->headers->at("a"), "b");

  // A fraction and an exponent are both accepted, so 2e-1 reads as 0.2. These lines use the result
  // without checking it first, which holds only while the text stays valid.
  EXPECT_EQ(read_speech_call_options(R"({"text": "t", "speed": 1.25})")->speed, 1.25);
  EXPECT_EQ(read_speech_call_options(R"({"text": "t", "speed": 2e-1})")->speed, 0.2);
  // An explicit null leaves the options unset, as a missing key does.
  EXPECT_FALSE(
      read_speech_call_options(R"({"text": "t", "provider_options": null})")->provider_options);
}

TEST(SpeechCallOptions, RefusedInputs) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // The text is required, so null is refused for it although null is fine for the optional fields.
  // Speed takes an integer or a fraction, but a number inside quotes is not converted. In array
  // form seven elements are too few and nine too many, each with its own message. The last case is
  // a complete record followed by a stray bracket, so reading must go on to the end of the text.
  const Case cases[] = {
      {R"({})", "missing field `text`"},
      {R"({"text": null})", "invalid type: null, expected a string"},
      {R"({"text": "t", "speed": "1"})", "invalid type: string \"1\", expected f64"},
      {R"({"text": "t", "speed": false})", "invalid type: boolean `false`, expected f64"},
      {R"({"text": "t", "voice": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"text": "t", "text": "u"})", "duplicate field `text`"},
      {R"(["t", null, null, null, null, null, null])",
       "invalid length 7, expected struct SpeechCallOptions with 8 elements"},
      {R"(["t", null, null, null, null, null, null, null, null])", "trailing characters"},
      {R"(true)", "invalid type: boolean `true`, expected struct SpeechCallOptions"},
      {R"({"text": "t"}])", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(read_speech_call_options(c.json)), c.message) << c.json;
  }
}

}  // namespace
}  // namespace qelvo::core
