/*
 * Checks the reading of video options from JSON text, along with the frame image and video file
 * records nested in them. Most tests read a literal and compare the fields, or compare the exact
 * refusal message through failure_of. The timeout has tests of its own, because it is accepted in
 * the object form but has no place in the array form. One test also collects the warnings about
 * unknown keys that a read gives rise to.
 */
#include "core/types/multimodal/video_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/types/option_keys.hpp"
#include "read_failure.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::core {
namespace {

using testing::failure_of;

TEST(VideoCallOptions, SmallestRecordLeavesEveryOtherFieldAbsent) {
  // Unlike the other optional settings, provider_options must be present, though it may be empty.
  auto opts = read_video_call_options(R"({"n": 1, "provider_options": {}})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  EXPECT_EQ(opts->n, 1u);
  EXPECT_FALSE(opts->prompt);
  EXPECT_FALSE(opts->aspect_ratio);
  EXPECT_FALSE(opts->resolution);
  EXPECT_FALSE(opts->duration);
  EXPECT_FALSE(opts->fps);
  EXPECT_FALSE(opts->seed);
  EXPECT_FALSE(opts->image);
  EXPECT_FALSE(opts->frame_images);
  EXPECT_FALSE(opts->input_references);
  EXPECT_FALSE(opts->generate_audio);
  EXPECT_FALSE(opts->headers);
  EXPECT_FALSE(opts->abort_signal);
}

TEST(VideoCallOptions, ReadsEveryField) {
  // Mixes the accepted spellings: the aspect ratio is an object while the resolution is an array,
  // and a file variant appears as an array with the media type before the payload. A frame type
  // may be a plain string or an object with a null value, and the keys of a frame may come in
  // either order. The seed is the largest u64, so it must not pass through a floating point number
  // on the way.
  auto opts = read_video_call_options(R"({
    "prompt": "", "n": 2, "aspect_ratio": {"width": 16, "height": 9},
    "resolution": [1280, 720], "duration": 8, "fps": 24, "seed": 18446744073709551615,
    "image": {"Url": {"url": "gs://b/i.png"}},
    "frame_images": [
      {"image": {"File": ["image/png", {"Base64": "AA=="}]}, "frame_type": "FirstFrame"},
      {"frame_type": {"LastFrame": null}, "image": {"Url": ["u", "image/jpeg"]}}],
    "input_references": [],
    "generate_audio": false,
    "provider_options": {"google": null},
    "headers": {"x-h": "v"}, "extra": [1, 2]})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  // The empty prompt is present, not absent.
  EXPECT_EQ(opts->prompt, "");
  EXPECT_EQ(display_aspect_ratio(*opts->aspect_ratio), "16:9");
  EXPECT_EQ(display_size(*opts->resolution), "1280x720");
  EXPECT_EQ(opts->duration, 8u);
  EXPECT_EQ(opts->fps, 24u);
  EXPECT_EQ(opts->seed, 18446744073709551615ull);
  // The media type of a URL may be left out in the object form and is then unset.
  EXPECT_EQ(opts->image, VideoFile(VideoFile::Url{"gs://b/i.png", std::nullopt}));
  ASSERT_EQ(opts->frame_images->size(), 2u);
  EXPECT_EQ((*opts->frame_images)[0],
            (VideoFrameImage{VideoFile::File{"image/png", FileBytes::base64("AA==")},
                             VideoFrameType::FirstFrame}));
  EXPECT_EQ((*opts->frame_images)[1],
            (VideoFrameImage{VideoFile::Url{"u", "image/jpeg"}, VideoFrameType::LastFrame}));
  // An empty list is kept as a present list, distinct from an absent one.
  EXPECT_TRUE(opts->input_references && opts->input_references->empty());
  EXPECT_EQ(opts->generate_audio, false);
  // A null entry in the provider map is kept as a null value and not dropped.
  EXPECT_TRUE(opts->provider_options.at("google").is_null());
  EXPECT_EQ(opts->headers->at("x-h"), "v");
}

TEST(VideoCallOptions, ArrayFormNeedsAllThirteenElements) {
  // Position decides the field: the 5 in fifth place is the duration, the true in eleventh the
  // audio switch, and the {} in twelfth the required provider options.
  auto opts = read_video_call_options(
      R"(["p", 1, null, null, 5, null, null, null, null, null, true, {}, null])");
  ASSERT_TRUE(opts) << opts.error().to_string();
  EXPECT_EQ(opts->prompt, "p");
  EXPECT_EQ(opts->duration, 5u);
  EXPECT_EQ(opts->generate_audio, true);
  EXPECT_FALSE(opts->fps);

  // With twelve elements only the headers are missing, yet a null is still needed there. A
  // fourteenth element is refused as well, so the timeout cannot be added at the end.
  EXPECT_EQ(failure_of(read_video_call_options(
                R"([null, 1, null, null, null, null, null, null, null, null, null, {}])")),
            "invalid length 12, expected struct VideoCallOptions with 13 elements");
  EXPECT_EQ(failure_of(read_video_call_options(
                R"([null, 1, null, null, null, null, null, null, null, null, null, {}, null, 0])")),
            "trailing characters");
}

TEST(VideoCallOptions, TimeoutOfTheObjectForm) {
  auto opts =
      read_video_call_options(R"({"n":1,"provider_options":{},"timeout":{"total_ms":500}})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  ASSERT_TRUE(opts->timeout);
  EXPECT_EQ(opts->timeout->total_ms, 500u);
  opts = read_video_call_options(R"({"n":1,"provider_options":{},"timeout":null})");
  ASSERT_TRUE(opts);
  EXPECT_FALSE(opts->timeout);
  // A timeout that cannot be read fails the whole record; it is not dropped as if it were absent.
  EXPECT_FALSE(
      read_video_call_options(R"({"n":1,"provider_options":{},"timeout":{"total_ms":-1}})"));
  EXPECT_FALSE(read_video_call_options(R"({"n":1,"provider_options":{},"timeout":"5s"})"));
}

// The timeout is read beside the table: a caller's record is not warned about it, and a slip of
// its name is pointed to it.
TEST(VideoCallOptions, TimeoutIsAKnownKey) {
  // Nothing passes this object to the reader, so it must exist before the read for the keys to be
  // noted.
  CallerRecordKeys keys;
  ASSERT_TRUE(read_video_call_options(
      R"({"n":1,"provider_options":{},"timeout":{"total_ms":500},"timout":{}})"));
  // The misspelled key does not fail the read and gives the only warning; the correct key next to
  // it gives none.
  EXPECT_EQ(qelvo::testing::warnings_text(keys.warnings()),
            "timout: unknown option `timout`; did you mean `timeout`?");
}

TEST(VideoCallOptions, RefusedInputs) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // When several required fields are missing, the first is named: {} reports n, not
  // provider_options, and an empty File reports media_type before data. The u32 fields take whole
  // numbers only, so 8.0 is refused as a floating point number even though it has no fractional
  // part. A Url given as an array needs two elements, although its media type may be left out of
  // the object form.
  const Case cases[] = {
      {R"({"provider_options": {}})", "missing field `n`"},
      {R"({})", "missing field `n`"},
      {R"({"n": 1})", "missing field `provider_options`"},
      {R"({"n": 1, "provider_options": null})", "invalid type: null, expected a map"},
      {R"({"n": 1, "n": 1, "provider_options": {}})", "duplicate field `n`"},
      {R"({"n": 1, "duration": 8.0, "provider_options": {}})",
       "invalid type: floating point `8.0`, expected u32"},
      {R"({"n": 1, "duration": -1, "provider_options": {}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"n": 1, "fps": 4294967296, "provider_options": {}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"n": 1, "seed": true, "provider_options": {}})",
       "invalid type: boolean `true`, expected u64"},
      {R"({"n": 1, "generate_audio": "yes", "provider_options": {}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"n": 1, "image": "Url", "provider_options": {}})",
       "invalid type: unit variant, expected struct variant"},
      {R"({"n": 1, "image": {"Link": {}}, "provider_options": {}})",
       "unknown variant `Link`, expected `File` or `Url`"},
      {R"({"n": 1, "image": {"File": {}}, "provider_options": {}})", "missing field `media_type`"},
      {R"({"n": 1, "image": {"File": ["m"]}, "provider_options": {}})",
       "invalid length 1, expected struct variant VideoFile::File with 2 elements"},
      {R"({"n": 1, "image": {"Url": ["u"]}, "provider_options": {}})",
       "invalid length 1, expected struct variant VideoFile::Url with 2 elements"},
      {R"({"n": 1, "image": {"Url": 1}, "provider_options": {}})",
       "invalid type: integer `1`, expected struct variant VideoFile::Url"},
      {R"({"n": 1, "image": {"Url": {"url": "u"}, "File": {}}, "provider_options": {}})",
       "expected value"},
      // Video data lists its payload forms base64 first.
      {R"({"n": 1, "image": {"File": {"media_type": "m", "data": {"Text": ""}}},
           "provider_options": {}})",
       "unknown variant `Text`, expected `Base64` or `Binary`"},
      {R"({"n": 1, "provider_options": {}, "headers": {"a": null}})",
       "invalid type: null, expected a string"},
      {R"({"n": 1, "provider_options": {}} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(read_video_call_options(c.json)), c.message) << c.json;
  }
}

TEST(VideoFrameImage, RefusedInputs) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // Both fields are required, so null is refused for each, but with different messages because
  // they are read in different ways. Variant names are case sensitive, and a frame type written as
  // an object may hold only null.
  const Case cases[] = {
      // image is checked before frame_type.
      {R"({})", "missing field `image`"},
      {R"({"image": {"Url": {"url": "u"}}})", "missing field `frame_type`"},
      {R"({"image": null, "frame_type": "FirstFrame"})", "expected value"},
      {R"({"image": {"Url": {"url": "u"}}, "frame_type": null})",
       "invalid type: null, expected string or map"},
      {R"({"image": {"Url": {"url": "u"}}, "frame_type": "firstframe"})",
       "unknown variant `firstframe`, expected `FirstFrame` or `LastFrame`"},
      {R"({"image": {"Url": {"url": "u"}}, "frame_type": {"FirstFrame": 1}})",
       "invalid type: integer `1`, expected unit"},
      {R"([{"Url": {"url": "u"}}])",
       "invalid length 1, expected struct VideoFrameImage with 2 elements"},
      {R"(1)", "invalid type: integer `1`, expected struct VideoFrameImage"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(read_video_frame_image(c.json)), c.message) << c.json;
  }
}

TEST(VideoFile, ReadsBothVariants) {
  // A null media type reads the same as a missing one, and an empty byte list is an accepted
  // payload. The File case gives its keys in the opposite order to the struct's members, which
  // makes no difference in object form.
  EXPECT_EQ(read_video_file(R"({"Url": {"url": "u", "media_type": null}})"),
            VideoFile(VideoFile::Url{"u", std::nullopt}));
  EXPECT_EQ(read_video_file(R"({"File": {"data": {"Binary": []}, "media_type": "video/mp4"}})"),
            VideoFile(VideoFile::File{"video/mp4", FileBytes::binary({})}));
}

}  // namespace
}  // namespace qelvo::core
