/*
 * Builds multipart bodies by appending to one string. Free functions write the parts and the
 * closing delimiter, while FormData stores its parts first, so that it can test a random boundary
 * against them before a byte is written. One boundary has to serve for every part, the closing
 * delimiter and the content type.
 */
#include "provider_utils/encoding/form_data.hpp"

#include <openssl/rand.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/runtime/fork_guard.hpp"

namespace qelvo::encoding {
namespace {

constexpr std::size_t kBoundaryDigits = 25;

// A raw quote or line break would end the quoted name or the header line early. '%' passes
// unchanged, so the escaping cannot be reversed exactly. Media types are written outside quotes
// and keep their own, as in charset="utf-8".
void append_escaped(std::string& out, std::string_view text, bool quotes) {
  for (char c : text) {
    if (c == '"' && quotes)
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out.push_back(c);
  }
}

// Stops after the name's closing quote with the header line still open, so that a file part can
// add its filename.
void append_opening(std::string& body, std::string_view boundary, std::string_view name) {
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  append_escaped(body, name, true);
  body.push_back('"');
}

}  // namespace

std::string random_form_boundary(std::string_view prefix, std::size_t digits) {
  // Rounds up: 25 digits take 13 bytes, and the low half of the last goes unused.
  std::vector<unsigned char> random((digits + 1) / 2);  // 4 bits a digit
  int drawn = 0;
  {
    const core::LibraryCall library;  // OpenSSL's generators are shared under its own locks
    drawn = RAND_bytes(random.data(), static_cast<int>(random.size()));
  }
  if (drawn != 1) {
    // Unreachable on a working OpenSSL; still unpredictable enough for a boundary.
    std::random_device device;
    for (unsigned char& byte : random)
      byte = static_cast<unsigned char>(device());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string boundary(prefix);
  boundary.reserve(prefix.size() + digits);
  for (std::size_t i = 0; i < digits; ++i) {
    const unsigned char byte = random[i / 2];
    // Even digits take the high half of a byte and odd ones the low half, so 0xa7 gives "a7".
    boundary.push_back(kDigits[(i % 2 == 0 ? byte >> 4 : byte) & 0x0f]);
  }
  return boundary;
}

std::string form_data_boundary() {
  return random_form_boundary(kFormBoundaryPrefix, kBoundaryDigits);
}

void append_form_text_field(std::string& body, std::string_view boundary, std::string_view name,
                            std::string_view value) {
  append_opening(body, boundary, name);
  // The first CR LF ends the header line, the second is the empty line before the value.
  body += "\r\n\r\n";
  body += value;
  // This line end belongs to the delimiter that follows, not to the value, and puts that delimiter
  // at the start of a line.
  body += "\r\n";
}

void append_form_file_part(std::string& body, std::string_view boundary, std::string_view name,
                           std::string_view filename, std::string_view media_type,
                           std::string_view bytes) {
  append_opening(body, boundary, name);
  body += "; filename=\"";
  append_escaped(body, filename, true);
  body += "\"\r\nContent-Type: ";
  append_escaped(body, media_type, false);
  body += "\r\n\r\n";
  body += bytes;
  body += "\r\n";
}

std::string finish_form_data(std::string& body, std::string_view boundary) {
  body += "--";
  body += boundary;
  body += "--\r\n";
  return "multipart/form-data; boundary=" + std::string(boundary);
}

void FormData::add_text(std::string name, std::string value) {
  parts_.push_back(Part{std::move(name), std::move(value), false, {}, {}});
}

void FormData::add_file(std::string name, std::string filename, std::string media_type,
                        std::string bytes) {
  parts_.push_back(
      Part{std::move(name), std::move(bytes), true, std::move(filename), std::move(media_type)});
}

bool FormData::collides_with(std::string_view boundary) const {
  const std::string delimiter = "--" + std::string(boundary);
  for (const Part& part : parts_) {
    for (const std::string* text : {&part.name, &part.value, &part.filename, &part.media_type}) {
      if (text->find(delimiter) != std::string::npos) return true;
    }
  }
  return false;
}

FormData::Encoded FormData::encode() const {
  std::string boundary = form_data_boundary();
  // With 25 random hexadecimal digits (100 bits) a second draw is practically never needed.
  while (collides_with(boundary))
    boundary = form_data_boundary();
  return encode_with(boundary);
}

FormData::Encoded FormData::encode_with(std::string_view boundary) const {
  std::size_t size = 0;
  // The fixed text of a file part is 78 bytes, so 96 leaves 18 for the media type. This only sizes
  // the reserve: escapes or a longer type cost a reallocation, nothing else.
  for (const Part& part : parts_)
    size += part.value.size() + part.name.size() + part.filename.size() + boundary.size() + 96;
  Encoded out;
  out.bytes.reserve(size + boundary.size() + 8);
  for (const Part& part : parts_) {
    if (part.is_file)
      append_form_file_part(out.bytes, boundary, part.name, part.filename, part.media_type,
                            part.value);
    else
      append_form_text_field(out.bytes, boundary, part.name, part.value);
  }
  out.content_type = finish_form_data(out.bytes, boundary);
  return out;
}

}  // namespace qelvo::encoding
