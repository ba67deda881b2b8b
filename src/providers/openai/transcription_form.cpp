#include "providers/openai/detail/transcription_form.hpp"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace qelvo::providers::openai {

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool forbidden_in_quotes(std::string_view text) noexcept {
  return text.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos;
}

core::CoreError forbidden(std::string_view what) {
  return core::CoreError::invalid_argument("invalid multipart " + std::string(what) +
                                           ": must not contain '\"', CR, LF or NUL");
}

bool holds_delimiter(const MultipartForm& form, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  for (const auto& part : form.parts) {
    if (part.content.find(delimiter) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string random_form_boundary() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Unreachable on a working OpenSSL; still unpredictable enough for a boundary.
    std::random_device device;
    for (auto& b : bytes)
      b = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kFormBoundaryPrefix);
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

MultipartForm new_multipart_boundary() {
  MultipartForm form;
  form.boundary = random_form_boundary();
  return form;
}

core::Result<void> write_multipart_text_field(MultipartForm& form, std::string_view name,
                                              std::string_view value) {
  if (forbidden_in_quotes(name)) return std::unexpected(forbidden("name"));
  form.parts.push_back({std::string(name), {}, {}, std::string(value), false});
  return {};
}

core::Result<void> write_multipart_file_part(MultipartForm& form, std::string_view name,
                                             std::string_view filename, std::string_view media_type,
                                             std::string_view bytes) {
  if (forbidden_in_quotes(name)) return std::unexpected(forbidden("name"));
  if (forbidden_in_quotes(filename)) return std::unexpected(forbidden("filename"));
  if (forbidden_in_quotes(media_type)) return std::unexpected(forbidden("media_type"));
  form.parts.push_back({std::string(name), std::string(filename), std::string(media_type),
                        std::string(bytes), true});
  return {};
}

FinishedForm finish_multipart_body(MultipartForm form,
                                   const std::function<std::string()>& next_boundary) {
  while (holds_delimiter(form, form.boundary))
    form.boundary = next_boundary();
  std::size_t size = form.boundary.size() + 8;
  for (const auto& part : form.parts)
    size += part.content.size() + part.name.size() + part.filename.size() + 128;
  FinishedForm out;
  std::string& body = out.body;
  body.reserve(size);
  for (const auto& part : form.parts) {
    body += "--";
    body += form.boundary;
    body += kCrLf;
    body += "Content-Disposition: form-data; name=\"";
    body += part.name;
    body += '"';
    if (part.is_file) {
      body += "; filename=\"";
      body += part.filename;
      body += '"';
      body += kCrLf;
      body += "Content-Type: ";
      body += part.media_type;
    }
    body += kCrLf;
    body += kCrLf;
    body += part.content;
    body += kCrLf;
  }
  body += "--";
  body += form.boundary;
  body += "--";
  body += kCrLf;
  out.content_type = "multipart/form-data; boundary=" + form.boundary;
  return out;
}

}  // namespace qelvo::providers::openai
