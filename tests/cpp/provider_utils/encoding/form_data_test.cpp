/*
 * Checks multipart form bodies byte by byte, at two levels. The free functions append parts to a
 * string under a boundary the caller supplies, and finish_form_data closes the body and returns
 * the matching content type. FormData collects the parts first, so it can pick a boundary that
 * occurs in none of them before it writes anything.
 */
#include "provider_utils/encoding/form_data.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qelvo::encoding {
namespace {

constexpr std::string_view kBoundary = "----WebKitFormBoundary0000000000000000000000001";

TEST(FormData, TextFieldAndClosingDelimiterBytes) {
  std::string body;
  append_form_text_field(body, kBoundary, "model", "dall-e-2");
  const std::string content_type = finish_form_data(body, kBoundary);
  EXPECT_EQ(body, std::string("--") + std::string(kBoundary) +
                      "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\ndall-e-2\r\n--" +
                      std::string(kBoundary) + "--\r\n");
  EXPECT_EQ(content_type, "multipart/form-data; boundary=" + std::string(kBoundary));
}

// Quotes, CR and LF in names and content types become %22, %0D and %0A, so a value cannot end its
// quoted string or start a header line. The content itself is written unchanged, even where it
// looks like a delimiter.
TEST(FormData, FilePartsEscapeQuotedNamesAndKeepBytes) {
  std::string body;
  append_form_file_part(body, "B", "im\"g", "a\"b\r\nc.png", "image/png\r\nX: y", "");
  // The explicit length 7 keeps the zero byte and the quote after it; without it the literal would
  // end at the zero.
  append_form_file_part(body, "B", "file", "f", "application/octet-stream",
                        std::string("\r\n--B\0\"", 7));
  EXPECT_EQ(body,
            "--B\r\nContent-Disposition: form-data; name=\"im%22g\"; filename=\"a%22b%0D%0Ac.png\""
            "\r\nContent-Type: image/png%0D%0AX: y\r\n\r\n\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" +
                std::string("\r\n--B\0\"", 7) + "\r\n");
}

TEST(FormData, BoundariesAreRandomHexOfTheFixedShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    const std::string boundary = form_data_boundary();
    ASSERT_EQ(boundary.size(), 47u);
    EXPECT_TRUE(boundary.starts_with(kFormBoundaryPrefix));
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", kFormBoundaryPrefix.size()),
              std::string::npos)
        << boundary;
    seen.insert(boundary);
  }
  EXPECT_EQ(seen.size(), 32u);
}

TEST(FormData, RandomBoundariesOfAnyLengthUseEveryDigit) {
  for (const std::size_t digits : {0u, 1u, 25u, 32u}) {
    SCOPED_TRACE(digits);
    // One set per digit position, gathering the characters seen there over 64 draws.
    std::vector<std::set<char>> values(digits);
    for (int i = 0; i < 64; ++i) {
      const std::string boundary = random_form_boundary("--x-", digits);
      ASSERT_EQ(boundary.size(), 4 + digits);
      ASSERT_TRUE(boundary.starts_with("--x-"));
      EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 4), std::string::npos);
      for (std::size_t k = 0; k < digits; ++k)
        values[k].insert(boundary[4 + k]);
    }
    // A digit that never changes would carry no randomness (the last of an odd count included).
    for (std::size_t k = 0; k < digits; ++k)
      EXPECT_GT(values[k].size(), 1u) << "digit " << k;
  }
}

TEST(FormData, EncodeUsesABoundaryNoPartContains) {
  FormData form;
  form.add_text("purpose", "assistants");
  form.add_file("file", "x.bin", "application/octet-stream",
                std::string("--") + std::string(kBoundary));
  // The file content is the delimiter itself, so a body built with kBoundary would appear to end
  // that part early.
  EXPECT_TRUE(form.collides_with(kBoundary));
  EXPECT_FALSE(form.collides_with("----WebKitFormBoundaryffff"));

  const FormData::Encoded encoded = form.encode();
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(encoded.content_type.starts_with(prefix));
  const std::string boundary = encoded.content_type.substr(prefix.size());
  EXPECT_FALSE(form.collides_with(boundary));
  // The boundary is the sole random input: encoding again with the same one must reproduce the
  // bytes.
  EXPECT_EQ(encoded.bytes, form.encode_with(boundary).bytes);
  EXPECT_TRUE(encoded.bytes.ends_with("--" + boundary + "--\r\n"));
}

}  // namespace
}  // namespace qelvo::encoding
