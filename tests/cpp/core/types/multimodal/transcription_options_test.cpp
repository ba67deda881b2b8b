/*
 * Checks the reading of transcription options from JSON text and of the audio format used by live
 * sessions. The first goes straight from text to record, while the format is read from an already
 * parsed JSON value and may be absent. A small record defined here then holds the format as an
 * optional field, to check it as part of a larger record. Refusals are compared by their exact
 * message.
 */
#include "core/types/multimodal/transcription_options.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core/json/parse.hpp"
#include "read_failure.hpp"

namespace qelvo::core {
namespace {

using testing::failure_of;

TEST(TranscriptionCallOptions, Reads) {
  // The payload is tagged with its form, and Binary lists its bytes as numbers.
  auto opts = read_transcription_call_options(
      R"({"audio": {"Binary": [1, 2, 3]}, "media_type": "audio/mp3"})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  EXPECT_EQ(opts->audio, FileBytes::binary({1, 2, 3}));
  EXPECT_EQ(opts->media_type, "audio/mp3");
  EXPECT_FALSE(opts->provider_options);
  EXPECT_FALSE(opts->headers);
  EXPECT_FALSE(opts->abort_signal);

  // The array form has no keys, so position decides: audio, media type, provider options, headers.
  auto array = read_transcription_call_options(
      R"([{"Base64": "SUQz"}, "audio/mpeg", {"openai": {"language": "en"}}, {"x": "y"}])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->audio, FileBytes::base64("SUQz"));
  EXPECT_TRUE(array->provider_options->contains("openai"));
  EXPECT_EQ(array->headers->at("x"), "y");
}

TEST(TranscriptionCallOptions, RefusedInputs) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // Both audio and media_type are required, even when the payload is empty. A byte must fit u8, so
  // -1 is an invalid value. An empty array does not count as an empty map for the headers, and the
  // array form needs its fourth element even when that would be null.
  const Case cases[] = {
      {R"({"audio": {"Binary": []}})", "missing field `media_type`"},
      {R"({"media_type": "audio/mp3"})", "missing field `audio`"},
      // Transcription audio lists its payload forms binary first.
      {R"({"audio": {"Raw": []}, "media_type": "m"})",
       "unknown variant `Raw`, expected `Binary` or `Base64`"},
      {R"({"audio": {"Binary": [-1]}, "media_type": "m"})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"audio": {"Binary": []}, "media_type": "m", "headers": []})",
       "invalid type: sequence, expected a map"},
      {R"([{"Binary": []}, "m", null])",
       "invalid length 3, expected struct TranscriptionCallOptions with 4 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(read_transcription_call_options(c.json)), c.message) << c.json;
  }
}

// The format of a live session's audio, read from the session options' value.
TEST(InputAudioFormat, ReadsOptionalFormat) {
  // Parses the text, then reads the format from the value. The check inside is EXPECT because
  // ASSERT returns nothing and cannot be used in a lambda that returns a result; a failed parse
  // would therefore still be dereferenced, so the text must be valid JSON.
  auto read = [](std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return read_optional_input_audio_format(*value);
  };
  auto plain = read(R"({"format_type": "audio/pcm"})");
  // There are two layers to check: the outer one says the read succeeded, the inner one says a
  // format was given.
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ(**plain, (InputAudioFormat{"audio/pcm", std::nullopt}));
  EXPECT_EQ(**read(R"({"format_type": "audio/pcm", "rate": 24000})"),
            (InputAudioFormat{"audio/pcm", 24000u}));
  EXPECT_EQ(**read(R"(["audio/pcm", null])"), (InputAudioFormat{"audio/pcm", std::nullopt}));
  // Null is a successful read with no format, not a failure.
  auto none = read("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Once a format is given, format_type is required. The rate may be missing from an object, but
  // the array form must still hold a null in its place, so one element is too few.
  EXPECT_EQ(failure_of(read(R"({"rate": 24000})")), "missing field `format_type`");
  EXPECT_EQ(failure_of(read(R"(["audio/pcm"])")),
            "invalid length 1, expected struct InputAudioFormat with 2 elements");
  EXPECT_EQ(failure_of(read(R"({"format_type": "audio/pcm", "rate": 1.5})")),
            "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(failure_of(read(R"("audio/pcm")")),
            "invalid type: string \"audio/pcm\", expected struct InputAudioFormat");
}

// A record of the live session's options holds the format as an optional field: a missing key
// and null both give none.
struct SessionOptionsFixture {
  std::optional<InputAudioFormat> input_audio_format;
};

}  // namespace
}  // namespace qelvo::core

// A specialization of Record cannot be written inside qelvo::core, which does not enclose
// qelvo::json, so the namespaces are closed above and opened again below. It must come before the
// first from_text call that uses the fixture.
template <>
struct qelvo::json::Record<qelvo::core::SessionOptionsFixture> {
  static constexpr std::string_view name = "SessionOptionsFixture";
  // Ties the JSON key to the member that receives its value.
  static constexpr auto fields = std::tuple{
      field("input_audio_format", &qelvo::core::SessionOptionsFixture::input_audio_format)};
};

namespace qelvo::core {
namespace {

TEST(InputAudioFormat, AsFieldOfSessionOptions) {
  using json::from_text;
  EXPECT_FALSE(from_text<SessionOptionsFixture>("{}")->input_audio_format);
  EXPECT_FALSE(
      from_text<SessionOptionsFixture>(R"({"input_audio_format": null})")->input_audio_format);
  EXPECT_EQ(from_text<SessionOptionsFixture>(
                R"({"input_audio_format": {"format_type": "audio/pcm", "rate": 16000}})")
                ->input_audio_format,
            (InputAudioFormat{"audio/pcm", 16000u}));
  // The failure inside the nested format comes out with the same message as when the format is
  // read alone.
  EXPECT_EQ(failure_of(from_text<SessionOptionsFixture>(R"({"input_audio_format": {}})")),
            "missing field `format_type`");
}

}  // namespace
}  // namespace qelvo::core
