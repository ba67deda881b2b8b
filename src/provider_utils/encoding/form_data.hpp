#pragma once
// multipart/form-data bodies (the OpenAI image edits, file and transcription uploads): text
// fields and file parts between delimiters of one boundary, CR LF line endings throughout.
//
// The boundary is random, never a clock reading: a predictable boundary lets a file carry it and
// end its own part early. `FormData` picks it when the body is encoded and picks again should any
// part hold the delimiter.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qelvo::encoding {

inline constexpr std::string_view kFormBoundaryPrefix = "----WebKitFormBoundary";

// `prefix` followed by `digits` random lower-case hexadecimal digits of a cryptographic source.
[[nodiscard]] std::string random_form_boundary(std::string_view prefix, std::size_t digits);
// kFormBoundaryPrefix followed by 25 random digits.
[[nodiscard]] std::string form_data_boundary();

// The byte-level writers of one body. Names and filenames are written in double quotes with
// '"', CR and LF as %22, %0D and %0A; CR and LF in a media type the same way; values and file
// bytes unchanged.
void append_form_text_field(std::string& body, std::string_view boundary, std::string_view name,
                            std::string_view value);
void append_form_file_part(std::string& body, std::string_view boundary, std::string_view name,
                           std::string_view filename, std::string_view media_type,
                           std::string_view bytes);
// Appends the closing delimiter and returns the body's content type,
// "multipart/form-data; boundary=<boundary>".
[[nodiscard]] std::string finish_form_data(std::string& body, std::string_view boundary);

// A body assembled part by part and encoded once all parts are known.
class FormData {
 public:
  struct Encoded {
    std::string bytes;
    std::string content_type;
  };

  void add_text(std::string name, std::string value);
  void add_file(std::string name, std::string filename, std::string media_type, std::string bytes);

  // With a fresh random boundary that no part contains.
  [[nodiscard]] Encoded encode() const;
  // With the given boundary (for golden tests); the caller vouches that no part contains it.
  [[nodiscard]] Encoded encode_with(std::string_view boundary) const;
  // Whether any part's name, filename, media type, value or bytes holds "--" + boundary.
  [[nodiscard]] bool collides_with(std::string_view boundary) const;

 private:
  struct Part {
    std::string name;
    std::string value;
    bool is_file = false;
    std::string filename;
    std::string media_type;
  };
  std::vector<Part> parts_;
};

}  // namespace qelvo::encoding
