#include "core/types/inline_data.hpp"

#include <fmt/format.h>

#include "core/encoding/base64.hpp"
#include "core/encoding/media_type.hpp"
#include "core/types/tool_result_output.hpp"

namespace qelvo::core {

namespace {

bool starts_as_data_url(std::string_view text) {
  return encoding::equals_ignoring_case(text.substr(0, 5), "data:");
}

// Why the data of a data URL, or the base64 text given alone, cannot be sent; `what` names it
// ("its data").
std::optional<std::string> data_fault(std::string_view data, std::string_view what) {
  if (starts_as_data_url(data)) {
    if (parse_base64_data_url(data)) return fmt::format("{} holds a second data URL prefix", what);
    return fmt::format("{} is a data URL without \";base64\"; give the content base64-encoded",
                       what);
  }
  if (std::optional<std::string> fault = encoding::base64_fault(data))
    return fmt::format("{} is not base64: {}", what, *fault);
  return std::nullopt;
}

// Why a URL that is a data URL cannot be sent; nullopt for any other URL.
std::optional<std::string> url_fault(std::string_view url, std::string_view what,
                                     std::string_view data_what) {
  if (!starts_as_data_url(url)) return std::nullopt;
  const std::optional<Base64DataUrl> data_url = parse_base64_data_url(url);
  if (!data_url)
    return fmt::format("{} is a data URL without \";base64\"; give the content base64-encoded",
                       what);
  return data_fault(data_url->data, data_what);
}

// The first file of a tool result's output that is none, or whose data cannot be sent.
std::optional<std::string> tool_result_fault(const json::Value& result) {
  for (const ToolResultFile& file : tool_result_files(result)) {
    if (!file.fault.empty()) return file.fault;
    const std::string what = fmt::format("its {}{}", file.place, file.data_key);
    std::optional<std::string> fault;
    if (file.base64 != nullptr)
      fault = data_fault(*file.base64, what);
    else if (file.url != nullptr)
      fault = url_fault(*file.url, what, what);
    if (fault) return fault;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> inline_data_fault(const ContentPart& part) {
  if (const auto* file = std::get_if<ContentPart::FileBase64>(&part))
    return data_fault(file->data, "its data");
  if (const auto* file = std::get_if<ContentPart::FileUrl>(&part))
    return url_fault(file->url, "its URL", "its data");
  if (const auto* result = std::get_if<ContentPart::ToolResult>(&part))
    return tool_result_fault(result->result);
  return std::nullopt;
}

}  // namespace qelvo::core
