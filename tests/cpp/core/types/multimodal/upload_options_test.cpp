/*
 * Checks how read_upload_file_call_options reads the content and settings of a file upload from
 * JSON text. The content is a tagged choice between text and data, and data in turn holds a tagged
 * payload, so the tests follow the nesting in both object and array form. Refused inputs are
 * compared by their exact message.
 */
#include "core/types/multimodal/upload_options.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "read_failure.hpp"

namespace qelvo::core {
namespace {

using testing::failure_of;

TEST(UploadFileCallOptions, ReadsBothDataForms) {
  // The Text variant holds an object with its own text key, not a bare string.
  auto text = read_upload_file_call_options(
      R"({"data": {"Text": {"text": "hello"}}, "media_type": "text/plain"})");
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(text->data, UploadFileData(UploadFileData::Text{"hello"}));
  EXPECT_EQ(text->media_type, "text/plain");
  EXPECT_FALSE(text->filename);
  EXPECT_FALSE(text->provider_options);

  // Base64 content nests three deep: data -> Data -> data -> Base64.
  auto bytes = read_upload_file_call_options(
      R"({"media_type": "application/pdf", "filename": "a.pdf",
          "data": {"Data": {"data": {"Base64": "JVBERg=="}}},
          "provider_options": {"openai": {"purpose": "assistants"}}})");
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  EXPECT_EQ(bytes->data, UploadFileData(UploadFileData::Data{FileBytes::base64("JVBERg==")}));
  EXPECT_EQ(bytes->filename, "a.pdf");
  EXPECT_TRUE(bytes->provider_options->contains("openai"));

  // The array form works at each level on its own: the record is an array of four, and the Data
  // variant is an array of one that holds the tagged payload.
  auto array =
      read_upload_file_call_options(R"([{"Data": [{"Binary": [1, 2]}]}, "x/y", null, null])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->data, UploadFileData(UploadFileData::Data{FileBytes::binary({1, 2})}));
}

TEST(UploadFileCallOptions, RefusedInputs) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // The tag may be wrong in several ways, each with its own message. A tag without content, as in
  // "Text", is a unit variant; the message then names what was expected, a struct variant for the
  // content and a newtype variant for the payload. Two tags in one object give "expected value",
  // because only one may be present. A variant in array form also refuses extra elements, so ["t",
  // 1] fails at the 1.
  const Case cases[] = {
      // The binding reads only filename and provider_options from its options text, but the
      // record still needs its content.
      {R"({"filename": "a.txt"})", "missing field `data`"},
      {R"({"data": {"Text": {"text": "t"}}})", "missing field `media_type`"},
      {R"({"data": {"Data": {"data": {"Base64": ""}}, "Text": {"text": "t"}}, "media_type": "m"})",
       "expected value"},
      {R"({"data": "Text", "media_type": "m"})",
       "invalid type: unit variant, expected struct variant"},
      {R"({"data": {"File": {}}, "media_type": "m"})",
       "unknown variant `File`, expected `Data` or `Text`"},
      {R"({"data": {"Text": {}}, "media_type": "m"})", "missing field `text`"},
      // Upload data lists its payload forms binary first.
      {R"({"data": {"Data": {"data": {"Hex": "00"}}}, "media_type": "m"})",
       "unknown variant `Hex`, expected `Binary` or `Base64`"},
      {R"({"data": {"Data": {"data": "Base64"}}, "media_type": "m"})",
       "invalid type: unit variant, expected newtype variant"},
      {R"([{"Text": {"text": "t"}}, "m", null])",
       "invalid length 3, expected struct UploadFileCallOptions with 4 elements"},
      {R"({"data": {"Text": ["t", 1]}, "media_type": "m"})", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(read_upload_file_call_options(c.json)), c.message) << c.json;
  }
}

}  // namespace
}  // namespace qelvo::core
