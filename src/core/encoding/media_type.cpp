/*
 * Treats a media type as a text cut at its first ';' and compared byte by byte with ASCII letters
 * folded. The type tests first narrow their input through media_type_essence, whose result is a
 * view into the caller's text and lives no longer than it. Only lower_case_media_type builds a new
 * string.
 */
#include "core/encoding/media_type.hpp"

#include <algorithm>

#include "core/encoding/ascii_case.hpp"

namespace qelvo::encoding {

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

bool contains_ignoring_case(std::string_view text, std::string_view needle) noexcept {
  if (needle.size() > text.size()) return false;
  // Adding on the left avoids an unsigned subtraction that could wrap. An empty needle matches at
  // once, even in an empty text.
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (equals_ignoring_case(text.substr(i, needle.size()), needle)) return true;
  return false;
}

std::string_view media_type_essence(std::string_view media_type) noexcept {
  std::string_view out = media_type.substr(0, media_type.find(';'));
  while (!out.empty() && (out.front() == ' ' || out.front() == '\t'))
    out.remove_prefix(1);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
    out.remove_suffix(1);
  return out;
}

bool media_type_is(std::string_view media_type, std::string_view type) noexcept {
  return equals_ignoring_case(media_type_essence(media_type), type);
}

bool top_level_type_is(std::string_view media_type, std::string_view top) noexcept {
  const std::string_view essence = media_type_essence(media_type);
  return equals_ignoring_case(essence.substr(0, essence.find('/')), top);
}

std::string lower_case_media_type(std::string_view media_type) {
  std::string out(media_type);
  // Without a ';' find gives npos, so min picks the whole length. Parameters stay untouched
  // because their values, such as a multipart boundary, can be case-sensitive.
  const std::size_t end = std::min(out.size(), out.find(';'));
  for (std::size_t i = 0; i < end; ++i)
    out[i] = lower_ascii(out[i]);
  return out;
}

bool is_json_content_type(std::string_view content_type) noexcept {
  return contains_ignoring_case(content_type, "application/json");
}

}  // namespace qelvo::encoding
