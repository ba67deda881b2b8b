#include "core/types/inline_data.hpp"

#include "core/encoding/base64.hpp"
#include "core/encoding/media_type.hpp"

namespace qelvo::core {

namespace {

bool starts_as_data_url(std::string_view text) {
  return encoding::equals_ignoring_case(text.substr(0, 5), "data:");
}

// Why the data of a data URL, or the base64 text given alone, cannot be sent.
std::optional<std::string> data_fault(std::string_view data) {
  if (starts_as_data_url(data)) {
    if (parse_base64_data_url(data)) return "its data holds a second data URL prefix";
    return "its data is a data URL without \";base64\"; give the content base64-encoded";
  }
  if (std::optional<std::string> fault = encoding::base64_fault(data))
    return "its data is not base64: " + *fault;
  return std::nullopt;
}

}  // namespace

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
