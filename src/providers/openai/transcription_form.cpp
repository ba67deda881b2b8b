/*
 * Collects form fields in memory and turns them into one multipart body. A form starts with a
 * random boundary, the two writers append parts in call order, and the finishing step serialises
 * them. Serialising waits until the end because a boundary can be judged only once all contents
 * are known.
 */
#include "providers/openai/detail/transcription_form.hpp"

#include "provider_utils/encoding/form_data.hpp"

namespace qelvo::providers::openai {

namespace {

// The explicit length of 4 keeps the NUL in the set; without it the literal would end there and
// NUL would pass.
bool forbidden_in_quotes(std::string_view text) noexcept {
  return text.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos;
}

core::CoreError forbidden(std::string_view what) {
  return core::CoreError::invalid_argument("invalid multipart " + std::string(what) +
                                           ": must not contain '\"', CR, LF or NUL");
}

// Searches the contents anywhere, not just at line starts, so it may reject a boundary that would
// have worked.
bool holds_delimiter(const MultipartForm& form, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  for (const auto& part : form.parts) {
    if (part.content.find(delimiter) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string random_form_boundary() {
  return encoding::random_form_boundary(kFormBoundaryPrefix, 32);
}

MultipartForm new_multipart_boundary() {
  MultipartForm form;
  form.boundary = random_form_boundary();
  return form;
}

// The value is not restricted: quotes and line breaks are allowed there, and a clash with the
// boundary is settled at the end.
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
  // Repeats until no content holds the delimiter, so `next_boundary` must return varying values.
  while (holds_delimiter(form, form.boundary))
    form.boundary = next_boundary();
  // An estimate that saves reallocations; the string still grows if it is too low.
  std::size_t size = form.boundary.size() + 8;
  for (const auto& part : form.parts)
    size += part.content.size() + part.name.size() + part.filename.size() + 128;
  FinishedForm out;
  out.body.reserve(size);
  // The names, filenames and media types hold nothing the writer would escape: they were refused.
  for (const auto& part : form.parts) {
    if (part.is_file)
      encoding::append_form_file_part(out.body, form.boundary, part.name, part.filename,
                                      part.media_type, part.content);
    else
      encoding::append_form_text_field(out.body, form.boundary, part.name, part.content);
  }
  out.content_type = encoding::finish_form_data(out.body, form.boundary);
  return out;
}

}  // namespace qelvo::providers::openai
