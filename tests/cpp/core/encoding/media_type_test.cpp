#include "core/encoding/media_type.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace qelvo::encoding {
namespace {

// A media type names the same type in any case and with any parameters; anything else is
// another type (a subtype that only begins alike, a top-level type alone).
TEST(MediaType, ComparesWithoutRegardToCaseOrParameters) {
  const struct {
    std::string_view given;
    std::string_view type;
    bool same;
  } cases[] = {
      {"application/pdf", "application/pdf", true},
      {"APPLICATION/PDF", "application/pdf", true},
      {" Application/Pdf ; name=r.pdf", "application/pdf", true},
      {"application/pdfx", "application/pdf", false},
      {"application", "application/pdf", false},
      {"", "application/pdf", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media_type_is(c.given, c.type), c.same) << c.given;
  EXPECT_TRUE(top_level_type_is("Image/PNG", "image"));
  EXPECT_TRUE(top_level_type_is("IMAGE", "image"));
  EXPECT_FALSE(top_level_type_is("imagery/png", "image"));
  EXPECT_EQ(lower_case_media_type("Text/Plain; Charset=UTF-8"), "text/plain; Charset=UTF-8");
  for (std::string_view json :
       {"application/json", "Application/JSON; charset=utf-8", "APPLICATION/JSON"})
    EXPECT_TRUE(is_json_content_type(json)) << json;
  EXPECT_FALSE(is_json_content_type("text/event-stream"));
}

}  // namespace
}  // namespace qelvo::encoding
