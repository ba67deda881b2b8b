/*
 * Checks how a content part read from JSON becomes one FilePart view, and how that view reaches a
 * provider's converter. Parts are written as JSON text and read by the core reader, so the path
 * under test starts at the text. file_part_of gives nothing for text and reasoning; for a file
 * kind it gives a view holding inline content, a URL or a reference. The later tests pass such
 * views to small converters through convert_file_part and convert_part, and look at the value or
 * error that comes back.
 */
#include "provider_utils/adapter/file_part.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace qelvo::adapter {
namespace {

core::ContentPart part(std::string_view text) {
  json::Expected<core::ContentPart> read = core::read_content_part_text(text);
  EXPECT_TRUE(read.has_value()) << text;
  return *read;
}

// Every file kind is seen one way; the other parts are no file parts.
TEST(FilePart, EveryFileKindIsSeenOneWay) {
  struct Case {
    const char* part;
    const char* kind;
    const char* content;  // the inline content as base64, the URL, or the reference
    const char* filename;
  };
  const Case cases[] = {
      {R"({"type":"image","image":[137,80,78,71],"media_type":"image/*"})", "image",
       "iVBORw==", ""},
      {R"({"type":"file","data":[1,2],"media_type":"application/pdf","filename":"a.pdf"})", "file",
       "AQI=", "a.pdf"},
      {R"({"type":"file_base64","data":"data:application/pdf;base64,AQI=","media_type":"application/pdf"})",
       "file_base64", "AQI=", ""},
      {R"({"type":"file_url","url":"s3://b/k","media_type":"video/mp4"})", "file_url", "s3://b/k",
       ""},
      {R"({"type":"file_reference","media_type":"audio/wav","reference":{"x":"f"},"filename":"v"})",
       "file_reference", R"({"x":"f"})", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    // The part stays in a named local while the view is read, since the view hands out its
    // filename, options, URL and reference as pointers.
    const core::ContentPart held = part(c.part);
    std::optional<FilePart> file = file_part_of(held);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, c.kind);
    // The pointer is set even when the JSON has no filename; the optional behind it is then empty
    // and value_or gives "".
    ASSERT_NE(file->filename, nullptr);
    ASSERT_NE(file->provider_options, nullptr);
    EXPECT_EQ(file->filename->value_or(""), c.filename);
    // Inline content compares as base64 whatever form it came in: the bytes [1,2] and the data URL
    // ending in "AQI=" both give "AQI=". What is neither inline nor a URL is a reference.
    if (file->is_inline())
      EXPECT_EQ(file->base64_text(), c.content);
    else if (file->url != nullptr)
      EXPECT_EQ(*file->url, c.content);
    else
      EXPECT_EQ(json::write(*file->reference), c.content);
  }
  EXPECT_FALSE(file_part_of(part(R"({"type":"text","text":"t"})")));
  EXPECT_FALSE(file_part_of(part(R"({"type":"reasoning","text":"r","signature":null})")));
}

TEST(FilePart, MediaTypesAndContent) {
  const core::ContentPart png =
      part(R"({"type":"image","image":[137,80,78,71,13,10,26,10],"media_type":"image/*"})");
  const FilePart image = *file_part_of(png);
  EXPECT_EQ(image.exact_media_type(), "image/png");
  EXPECT_EQ(image.data_url("image/png"), "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(image.top_level_type(), "image");
  // A bare "image" without a subtype is settled from the content too, here given as base64 text.
  const core::ContentPart jpeg =
      part(R"({"type":"file_base64","data":"/9j/4AAQ","media_type":"image"})");
  EXPECT_EQ(file_part_of(jpeg)->exact_media_type(), "image/jpeg");
  // The media type is read apart from the data: content that is no base64 leaves essence and the
  // type checks working, and only decoded() comes back empty.
  const core::ContentPart pdf =
      part(R"({"type":"file_base64","data":"not base64","media_type":"Application/PDF; v=1"})");
  EXPECT_EQ(file_part_of(pdf)->essence(), "application/pdf");
  // An API matches the type and subtype in lower case; the parameters stay as given.
  EXPECT_EQ(file_part_of(pdf)->exact_media_type(), "application/pdf; v=1");
  EXPECT_TRUE(file_part_of(pdf)->is_type("application/pdf"));
  EXPECT_TRUE(file_part_of(pdf)->is_top_level("application"));
  // The subtype has to match whole; a prefix is not enough.
  EXPECT_FALSE(file_part_of(pdf)->is_type("application/pd"));
  EXPECT_FALSE(file_part_of(pdf)->decoded());
}

// The error names the provider, the kind and the media type; its kind follows the refusal.
TEST(FilePart, ARefusalIsTheKitsNamedError) {
  const core::ContentPart wav =
      part(R"({"type":"file_url","url":"https://x/a.wav","media_type":"audio/wav"})");
  const FilePart file = *file_part_of(wav);
  core::Result<json::Value> refused = convert_file_part(
      "Acme", file,
      [](const FilePart&) -> FilePartForm { return cannot_take("Acme reads audio inline only"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            R"(unsupported functionality: Acme cannot take the file_url part of media type )"
            R"("audio/wav": Acme reads audio inline only)");
  core::Result<json::Value> invalid = convert_file_part(
      "Acme", file, [](const FilePart&) -> FilePartForm { return invalid_file_part("bad"); });
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().is(core::CoreErrorKind::InvalidArgument));
}

TEST(FilePart, ConvertPartSendsFilesToTheFileConverterOnly) {
  int files = 0;
  auto on_file = [&files](const FilePart& f) -> FilePartForm {
    ++files;
    return json::Value(std::string(f.kind));
  };
  // The three outcomes of a converter for other parts are a value, nullopt for a part it leaves
  // out, and an error.
  auto on_other = [](const core::ContentPart& p) -> core::Result<std::optional<json::Value>> {
    if (std::holds_alternative<core::ContentPart::Text>(p)) return json::Value("text");
    return std::nullopt;
  };
  // The first star opens the Result, the second the optional inside it.
  EXPECT_EQ(**convert_part("Acme", part(R"({"type":"text","text":"t"})"), on_file, on_other),
            json::Value("text"));
  EXPECT_EQ(
      **convert_part("Acme", part(R"({"type":"file_url","url":"u","media_type":"image/png"})"),
                     on_file, on_other),
      json::Value("file_url"));
  // One star only: the call succeeds, and its empty optional says the reasoning part was left out.
  EXPECT_FALSE(*convert_part("Acme", part(R"({"type":"reasoning","text":"r","signature":null})"),
                             on_file, on_other));
  // Three parts went through and one was a file, so on_file ran once.
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace qelvo::adapter
