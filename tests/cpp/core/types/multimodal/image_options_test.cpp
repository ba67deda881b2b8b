/*
 * Pins how image call options, input images, sizes and aspect ratios are read from JSON text, and
 * how image usage is written. A reader returns a value or an error, so the tests assert success
 * before they look inside larger results. Refused inputs go through failure_of, which gives the
 * bare message, or a marker if the read succeeded. Records may come as objects matched by name or
 * as arrays matched by position, and both forms are exercised. The tables fix the exact wording of
 * the messages, so rewording one in a reader means changing it here too.
 */
#include "core/types/multimodal/image_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/types/multimodal/geometry.hpp"
#include "read_failure.hpp"

namespace qelvo::core {
namespace {

using testing::failure_of;

TEST(ImageCallOptions, SmallestRecordLeavesEveryOtherFieldAbsent) {
  // n and provider_options are the only required fields; an empty provider_options object is
  // enough, but it has to be there.
  auto opts = read_image_call_options(R"({"n": 1, "provider_options": {}})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  EXPECT_EQ(opts->n, 1u);
  EXPECT_TRUE(opts->provider_options.empty());
  EXPECT_FALSE(opts->prompt);
  EXPECT_FALSE(opts->size);
  EXPECT_FALSE(opts->aspect_ratio);
  EXPECT_FALSE(opts->seed);
  EXPECT_FALSE(opts->files);
  EXPECT_FALSE(opts->mask);
  EXPECT_FALSE(opts->headers);
  EXPECT_FALSE(opts->abort_signal);

  // Null in an optional field reads as absent.
  auto nulls = read_image_call_options(
      R"({"n": 0, "size": null, "mask": null, "files": null, "provider_options": {}})");
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  // Zero is read like any other count; the reader sets no lower bound of its own.
  EXPECT_EQ(nulls->n, 0u);
  EXPECT_FALSE(nulls->size);
  EXPECT_FALSE(nulls->mask);
  EXPECT_FALSE(nulls->files);
}

TEST(ImageCallOptions, ReadsEveryField) {
  // The input mixes both record forms: size is an object and aspect_ratio an array, and the File
  // record is an object in files but an array in mask.
  auto opts = read_image_call_options(R"({
    "prompt": "a cat", "n": 2, "size": {"width": 1024, "height": 768},
    "aspect_ratio": [16, 9], "seed": 18446744073709551615,
    "files": [{"File": {"media_type": "image/png", "data": {"Base64": "iVBO"}}},
              {"Url": {"url": "https://x/y.png", "detail": "high"}}],
    "mask": {"File": ["image/png", {"Binary": [0, 255]}]},
    "provider_options": {"openai": {"quality": "hd"}, "google": 5},
    "headers": {"X-A": "1", "X-A": "2", "X-B": "b"}})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  // An optional equals a plain value only when it is set, so this comparison also checks presence.
  EXPECT_EQ(opts->prompt, "a cat");
  EXPECT_EQ(opts->n, 2u);
  EXPECT_EQ(display_size(*opts->size), "1024x768");
  EXPECT_EQ(display_aspect_ratio(*opts->aspect_ratio), "16:9");
  // This is 2^64 - 1, the top of the u64 range. A detour through double would round it to 2^64, so
  // the test fails if the number is not kept as an integer.
  EXPECT_EQ(opts->seed, 18446744073709551615ull);
  ASSERT_EQ(opts->files->size(), 2u);
  EXPECT_EQ((*opts->files)[0], ImageFile(ImageFile::File{"image/png", FileBytes::base64("iVBO")}));
  // The unknown "detail" key of the Url record is dropped.
  EXPECT_EQ((*opts->files)[1], ImageFile(ImageFile::Url{"https://x/y.png"}));
  EXPECT_EQ(opts->mask, ImageFile(ImageFile::File{"image/png", FileBytes::binary({0, 255})}));
  EXPECT_EQ(opts->provider_options.at("openai"),
            json::from_text<json::Value>(R"({"quality":"hd"})"));
  // A provider's entry may be any JSON value, not just an object, and is kept as read.
  EXPECT_EQ(opts->provider_options.at("google"), json::Value(5));
  // A header repeated inside the map keeps its later value.
  EXPECT_EQ(*opts->headers, (HeaderMap{{"X-A", "2"}, {"X-B", "b"}}));
}

// Fields go by position here: prompt is first, n second, size third, files sixth and
// provider_options eighth. Inserting or moving a field in the record changes what callers of this
// form must send.
TEST(ImageCallOptions, ArrayFormNeedsAllNineElements) {
  auto opts =
      read_image_call_options(R"(["p", 3, [10, 20], null, null, [], null, {"openai": {}}, null])");
  ASSERT_TRUE(opts) << opts.error().to_string();
  EXPECT_EQ(opts->prompt, "p");
  EXPECT_EQ(opts->n, 3u);
  EXPECT_EQ(opts->size, (Size{10, 20}));
  // An empty list is present, not absent.
  ASSERT_TRUE(opts->files);
  EXPECT_TRUE(opts->files->empty());
  EXPECT_TRUE(opts->provider_options.contains("openai"));

  // The ninth element must be written even if it would only be null. Eight elements give a length
  // error, and a tenth is reported as trailing characters.
  EXPECT_EQ(failure_of(read_image_call_options(R"([null, 1, null, null, null, null, null, {}])")),
            "invalid length 8, expected struct ImageCallOptions with 9 elements");
  EXPECT_EQ(failure_of(read_image_call_options(
                R"([null, 1, null, null, null, null, null, {}, null, null])")),
            "trailing characters");
}

// Key names are case-sensitive, so "Prompt" does not fill prompt. The unknown "quality" value is
// nested, which makes the reader skip a whole subtree before it can find the next key.
TEST(ImageCallOptions, IgnoresUnknownAndMiscasedKeys) {
  // Provider settings belong inside provider_options; at the top level they reach nobody.
  auto opts = read_image_call_options(
      R"({"quality": {"deep": [1, {"x": null}]}, "Prompt": "p", "n": 1, "provider_options": {}})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  EXPECT_FALSE(opts->prompt);
}

TEST(ImageCallOptions, RefusedInputs) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // "invalid type" means the wrong kind of JSON value, "invalid value" an integer outside the
  // range. So 4294967296, one above the u32 maximum, is a value error, while 2.0 is a type error
  // even though it is a whole number. With both required fields missing, n is the one named.
  const Case cases[] = {
      {R"({})", "missing field `n`"},
      {R"({"n": 1})", "missing field `provider_options`"},
      {R"({"provider_options": {}})", "missing field `n`"},
      {R"({"n": 1, "provider_options": null})", "invalid type: null, expected a map"},
      {R"({"n": null, "provider_options": {}})", "invalid type: null, expected u32"},
      {R"({"n": "1", "provider_options": {}})", "invalid type: string \"1\", expected u32"},
      {R"({"n": -1, "provider_options": {}})", "invalid value: integer `-1`, expected u32"},
      {R"({"n": 4294967296, "provider_options": {}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"n": 1.5, "provider_options": {}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"n": 2.0, "provider_options": {}})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"n": 1, "seed": -1, "provider_options": {}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"n": 1, "n": 2, "provider_options": {}})", "duplicate field `n`"},
      // A repeat is refused even when the first value was null.
      {R"({"prompt": null, "prompt": "x", "n": 1, "provider_options": {}})",
       "duplicate field `prompt`"},
      {R"({"n": 1, "size": {"width": 1024}, "provider_options": {}})", "missing field `height`"},
      {R"({"n": 1, "headers": {"X": 5}, "provider_options": {}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"n": 1, "files": {"File": {}}, "provider_options": {}})",
       "invalid type: map, expected a sequence"},
      {R"("n")", "invalid type: string \"n\", expected struct ImageCallOptions"},
      {R"({"n": 1, "provider_options": {}} {})", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(read_image_call_options(c.json)), c.message) << c.json;
  }
}

TEST(ImageCallOptions, FailuresCarryTheirPosition) {
  auto opts = read_image_call_options("{\n  \"n\": -1,\n  \"provider_options\": {}}");
  ASSERT_FALSE(opts);
  EXPECT_EQ(opts.error().to_string(),
            "invalid value: integer `-1`, expected u32 at line 2 column 9");
}

// The union of an input image, read inside the files list.
TEST(ImageFile, RefusedForms) {
  struct Case {
    std::string_view file;
    std::string_view message;
  };
  // An image is an object with exactly one key, which names the variant. A bare string is taken as
  // a variant name without a body: a known name fails for the missing body, an unknown one for the
  // name itself. Numbers, arrays, null, and objects with no key or with a second one all give
  // "expected value". Variant names are case-sensitive.
  const Case cases[] = {
      {R"("File")", "invalid type: unit variant, expected struct variant"},
      {R"("Picture")", "unknown variant `Picture`, expected `File` or `Url`"},
      {R"({"file": {"url": "u"}})", "unknown variant `file`, expected `File` or `Url`"},
      // media_type is checked before data.
      {R"({"File": {}})", "missing field `media_type`"},
      {R"({"File": ["image/png"]})",
       "invalid length 1, expected struct variant ImageFile::File with 2 elements"},
      {R"({"File": "x"})", "invalid type: string \"x\", expected struct variant ImageFile::File"},
      {R"({"Url": {}})", "missing field `url`"},
      // Image data lists its payload forms base64 first.
      {R"({"File": {"media_type": "m", "data": {"base64": ""}}})",
       "unknown variant `base64`, expected `Base64` or `Binary`"},
      {R"({"File": {"media_type": "m", "data": {"Binary": [256]}}})",
       "invalid value: integer `256`, expected u8"},
      {R"(5)", "expected value"},
      {R"([])", "expected value"},
      {R"(null)", "expected value"},
      {R"({})", "expected value"},
      {R"({"Url": {"url": "u"}, "File": {}})", "expected value"},
  };
  for (const Case& c : cases) {
    // As a list element, where null is no absent value.
    std::string text =
        R"({"n": 1, "provider_options": {}, "files": [)" + std::string(c.file) + "]}";
    // Both required fields are present in the wrapper, so a failure comes from the file element
    // itself.
    EXPECT_EQ(failure_of(read_image_call_options(text)), c.message) << c.file;
  }
}

TEST(Geometry, TextForms) {
  EXPECT_EQ(display_size(Size{1024, 768}), "1024x768");
  // A zero side is printed like any other number, and the largest u32 value comes out in full.
  EXPECT_EQ(display_size(Size{0, 4294967295u}), "0x4294967295");
  EXPECT_EQ(display_aspect_ratio(AspectRatio{16, 9}), "16:9");
}

TEST(Geometry, Readers) {
  // Width and height are swapped in the text but not in the result, because object members are
  // matched by name. In the array form the first number is the width.
  EXPECT_EQ(read_size(R"({"height": 768, "width": 1024})"), (Size{1024, 768}));
  EXPECT_EQ(read_size("[1024, 768]"), (Size{1024, 768}));
  // The unknown "unit" key is ignored, as in the larger records.
  EXPECT_EQ(read_aspect_ratio(R"({"width": 16, "height": 9, "unit": "px"})"), (AspectRatio{16, 9}));
  EXPECT_EQ(failure_of(read_size(R"({"height": 1})")), "missing field `width`");
  EXPECT_EQ(failure_of(read_size("[1024]")),
            "invalid length 1, expected struct Size with 2 elements");
  EXPECT_EQ(failure_of(read_aspect_ratio("[16]")),
            "invalid length 1, expected struct AspectRatio with 2 elements");
  // The display form is for output only: "16:9" cannot be read back as an aspect ratio.
  EXPECT_EQ(failure_of(read_aspect_ratio("\"16:9\"")),
            "invalid type: string \"16:9\", expected struct AspectRatio");
}

TEST(ImageUsage, WritesEveryKeyNullWhenAbsent) {
  EXPECT_EQ(write_image_usage(ImageUsage{12, std::nullopt, std::nullopt}),
            R"({"input_tokens":12,"output_tokens":null,"total_tokens":null})");
  EXPECT_EQ(write_image_usage(ImageUsage{}),
            R"({"input_tokens":null,"output_tokens":null,"total_tokens":null})");
  // The total is written as given and not derived: inputs of 1 and 2 stand beside a total of
  // 4294967295.
  EXPECT_EQ(write_image_usage(ImageUsage{1, 2, 4294967295u}),
            R"({"input_tokens":1,"output_tokens":2,"total_tokens":4294967295})");
}

}  // namespace
}  // namespace qelvo::core
