#pragma once
// The multipart/form-data body of a transcription upload. Parts are kept until the body is
// finished, so that the boundary can be chosen to appear in none of them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types/error.hpp"

namespace qelvo::providers::openai {

inline constexpr std::string_view kFormBoundaryPrefix = "----formdata-qelvo-";

struct MultipartForm {
  struct Part {
    std::string name;
    std::string filename;    // file parts only
    std::string media_type;  // file parts only
    std::string content;
    bool is_file = false;
  };
  std::string boundary;
  std::vector<Part> parts;
};

struct FinishedForm {
  std::string body;
  std::string content_type;  // "multipart/form-data; boundary=<boundary>"
};

// The prefix and 32 hexadecimal digits of a cryptographic random source.
[[nodiscard]] std::string random_form_boundary();

// A form with a fresh random boundary and no parts.
[[nodiscard]] MultipartForm new_multipart_boundary();

// Fail with InvalidArgument "invalid multipart {name|filename|media_type}: must not contain '"',
// CR, LF or NUL" when the name (or filename, or media type) holds one; nothing is added then.
core::Result<void> write_multipart_text_field(MultipartForm& form, std::string_view name,
                                              std::string_view value);
core::Result<void> write_multipart_file_part(MultipartForm& form, std::string_view name,
                                             std::string_view filename, std::string_view media_type,
                                             std::string_view bytes);

// The body. When a part's content holds "--" and the boundary, the boundary is drawn again from
// `next_boundary` until none does.
[[nodiscard]] FinishedForm finish_multipart_body(
    MultipartForm form, const std::function<std::string()>& next_boundary = &random_form_boundary);

}  // namespace qelvo::providers::openai
