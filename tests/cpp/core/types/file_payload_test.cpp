/*
 * Covers file contents held either as base64 text or as raw bytes, and the tagged JSON shapes of
 * generated files, images and videos. Inputs are read from text with a chosen order of variant
 * names, then written back both directly and through a JSON value. Base64 given as a data URL is
 * reduced to its data and put in canonical form on reading, while malformed base64 is kept as it
 * stands.
 */
#include "core/types/file_payload.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/write.hpp"

namespace qelvo::core {
namespace {

struct Case {
  std::string input;
  std::string error;  // empty: the input reads and is written back unchanged
  // Affects the wording of the unknown-variant message; only the row that checks the other order
  // sets it.
  FileBytesOrder order = FileBytesOrder::Base64First;
};

class FileBytesReading : public ::testing::TestWithParam<Case> {};

TEST_P(FileBytesReading, ReadsOrRefuses) {
  const Case& c = GetParam();
  json::Expected<FileBytes> bytes = read_file_bytes_text(c.input, c.order);
  if (!c.error.empty()) {
    ASSERT_FALSE(bytes.has_value()) << json::to_text(*bytes);
    EXPECT_EQ(bytes.error().message, c.error);
    EXPECT_TRUE(bytes.error().position.has_value());
    return;
  }
  ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
  EXPECT_EQ(json::to_text(*bytes), c.input);
  // The second way of writing builds a JSON value first and must give the same text.
  EXPECT_EQ(json::write(json::to_value(*bytes)), c.input);
}

// An empty error means the output must equal the input byte for byte, so those inputs are already
// in compact form. Names are case-sensitive, and exactly one key is allowed: a second one is
// refused even though each would be valid alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileBytesReading,
    ::testing::Values(
        Case{R"({"Base64":""})", ""}, Case{R"({"Binary":[]})", ""},
        Case{R"({"Binary":[0,255]})", ""},
        // Malformed base64 is only refused where an adapter decodes it.
        Case{R"({"Base64":"not base64!"})", ""},
        Case{R"({"Binary":[256]})", "invalid value: integer `256`, expected u8"},
        Case{R"({"Binary":[-1]})", "invalid value: integer `-1`, expected u8"},
        Case{R"({"Binary":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
        Case{R"({"Binary":"AAAA"})", R"(invalid type: string "AAAA", expected a sequence)"},
        Case{R"({"Base64":[1]})", "invalid type: sequence, expected a string"},
        Case{R"({"base64":"AA"})", "unknown variant `base64`, expected `Base64` or `Binary`"},
        // The declared order shows only in the list of expected names.
        Case{R"({"binary":[]})", "unknown variant `binary`, expected `Binary` or `Base64`",
             FileBytesOrder::BinaryFirst},
        Case{R"({"Base64":"AA","Binary":[]})", "expected value"},
        Case{R"("Binary")", "invalid type: unit variant, expected newtype variant"},
        Case{R"([1,2])", "expected value"}));

TEST(FileBytesValuePath, RefusesASecondKey) {
  // Both members are valid on their own, so the refusal can only come from there being two.
  json::Value v = json::Value(json::Object());
  v.as_object().set("Base64", json::Value("AA"));
  v.as_object().set("Binary", json::Value(json::Array()));
  json::Expected<FileBytes> bytes = json::from_value<FileBytes>(v);
  ASSERT_FALSE(bytes.has_value());
}

// Base64 text given as a whole data URL is held as its data, once, wherever it is read.
TEST(Base64DataUrl, OnlyItsDataIsKept) {
  struct UrlCase {
    std::string text;
    std::string kept;
    std::optional<std::string> media_type;
  };
  // Parameters such as name=a.png are dropped from the media type, and an empty type is reported
  // as none. Without ";base64" or without the comma, the text does not count as a base64 data URL.
  const UrlCase cases[] = {
      {"data:image/png;base64,iVBOR", "iVBOR", "image/png"},
      {"data:image/png;name=a.png;base64,iVBOR", "iVBOR", "image/png"},
      {"data:;base64,AAAA", "AAAA", std::nullopt},
      {"data:image/png;base64,", "", "image/png"},
      // Not a base64 data URL: the text stays as given.
      {"iVBOR", "iVBOR", std::nullopt},
      {"data:text/plain,hello", "data:text/plain,hello", std::nullopt},
      {"data:image/png;base64", "data:image/png;base64", std::nullopt},
      {"data:,", "data:,", std::nullopt},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    // take_data_url cuts its argument down in place and returns the media type, so it works on a
    // copy and c.text stays whole for the check through FileBytes::base64.
    std::string text = c.text;
    EXPECT_EQ(take_data_url(text), c.media_type);
    EXPECT_EQ(text, c.kept);
    EXPECT_EQ(std::get<FileBytes::Base64>(FileBytes::base64(c.text)).text, c.kept);
  }
  json::Expected<FileBytes> read = read_file_bytes_text(
      R"({"Base64":"data:audio/wav;base64,UklGRg=="})", FileBytesOrder::BinaryFirst);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(json::to_text(*read), R"({"Base64":"UklGRg=="})");
  // Base64 as callers write it is held canonical, the data of a data URL included.
  read = read_file_bytes_text(R"({"Base64":"data:audio/wav;base64,Ukl\r\nG-_"})",
                              FileBytesOrder::BinaryFirst);
  ASSERT_TRUE(read.has_value());
  // The line break goes and "-_" becomes "+/", whose 12 bits hold one byte, 0xFB, and four spare
  // bits. Clearing those turns "/" into "w", and padding completes the group: "+w==".
  EXPECT_EQ(json::to_text(*read), R"({"Base64":"UklG+w=="})");
}

// The variant name is the single outer key. Variants with named fields nest an object under it,
// which is why "data" appears inside "Data", while the image lists stand directly under theirs.
TEST(GeneratedShapes, WriteTheirTaggedForms) {
  EXPECT_EQ(json::to_text(GeneratedFileData(GeneratedFileData::Data{FileBytes::binary({1, 200})})),
            R"({"Data":{"data":{"Binary":[1,200]}}})");
  EXPECT_EQ(json::to_text(GeneratedFileData(GeneratedFileData::Url{"https://f"})),
            R"({"Url":{"url":"https://f"}})");
  EXPECT_EQ(json::to_text(GeneratedFileData(GeneratedFileData::Reference{{{"openai", "file-1"}}})),
            R"({"Reference":{"reference":{"openai":"file-1"}}})");
  EXPECT_EQ(json::to_text(GeneratedFileData(GeneratedFileData::Text{"t"})),
            R"({"Text":{"text":"t"}})");
  EXPECT_EQ(json::to_text(GeneratedImages(GeneratedImages::Base64{{"AA", "BB"}})),
            R"({"Base64":["AA","BB"]})");
  // The second image has no bytes and must still keep its place as an empty list.
  EXPECT_EQ(json::to_text(GeneratedImages(GeneratedImages::Binary{{{1, 2}, {}}})),
            R"({"Binary":[[1,2],[]]})");
  EXPECT_EQ(json::to_text(GeneratedVideo(GeneratedVideo::Url{"https://v", "video/mp4"})),
            R"({"Url":{"url":"https://v","media_type":"video/mp4"}})");
  EXPECT_EQ(json::to_text(GeneratedVideo(GeneratedVideo::Base64{"AA", "video/mp4"})),
            R"({"Base64":{"data":"AA","media_type":"video/mp4"}})");
  EXPECT_EQ(json::to_text(GeneratedVideo(GeneratedVideo::Binary{{7}, "video/mp4"})),
            R"({"Binary":{"data":[7],"media_type":"video/mp4"}})");
}

}  // namespace
}  // namespace qelvo::core
