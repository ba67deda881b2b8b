#include "core/types/inline_data.hpp"

#include <fmt/format.h>

#include "core/encoding/media_type.hpp"

namespace qelvo::core {

namespace {

bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '-' || c == '_';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool starts_as_data_url(std::string_view text) {
  return encoding::equals_ignoring_case(text.substr(0, 5), "data:");
}

std::string shown_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02X}", byte);
}

// Why the data of a data URL, or the base64 text given alone, cannot be sent.
std::optional<std::string> data_fault(std::string_view data) {
  if (starts_as_data_url(data)) {
    if (parse_base64_data_url(data)) return "its data holds a second data URL prefix";
    return "its data is a data URL without \";base64\"; give the content base64-encoded";
  }
  if (std::optional<std::string> fault = base64_text_fault(data))
    return "its data is not base64: " + *fault;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> base64_text_fault(std::string_view text) {
  std::size_t letters = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_blank(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (!is_base64_letter(c))
      return fmt::format("{} at offset {} is no base64 character", shown_byte(c), i);
    if (padding > 0) return fmt::format("'=' before offset {} is padding inside the text", i);
    ++letters;
  }
  if (padding > 2) return fmt::format("it ends in {} '=', where padding is at most two", padding);
  // Every four letters make three bytes; one letter over holds no whole byte.
  if (letters % 4 == 1)
    return fmt::format("its {} letters leave one over, which holds no whole byte", letters);
  return std::nullopt;
}

std::optional<std::string> inline_data_fault(const ContentPart& part) {
  if (const auto* file = std::get_if<ContentPart::FileBase64>(&part)) return data_fault(file->data);
  if (const auto* file = std::get_if<ContentPart::FileUrl>(&part)) {
    if (!starts_as_data_url(file->url)) return std::nullopt;
    const std::optional<Base64DataUrl> url = parse_base64_data_url(file->url);
    if (!url) return "its URL is a data URL without \";base64\"; give the content base64-encoded";
    return data_fault(url->data);
  }
  return std::nullopt;
}

}  // namespace qelvo::core
