/*
 * Carries a tool result's files over to the handling of prompt file parts: a file is presented as
 * such a part, and an error is worded when a provider cannot take it or takes no files in results.
 */
#include "provider_utils/adapter/tool_result_file.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace qelvo::adapter {

namespace {

// Lives at namespace scope because file_part_of hands out its address, which must stay valid after
// the return.
const std::optional<json::Value> kNoOptions;

}  // namespace

FilePart file_part_of(const core::ToolResultFile& file) {
  FilePart out;
  out.media_type = file.media_type;
  out.base64 = file.base64;
  out.url = file.url;
  out.reference = file.reference;
  // A URL wins over a reference, and base64 is the fallback, chosen without looking at
  // `file.base64`.
  out.kind = file.url != nullptr         ? "file_url"
             : file.reference != nullptr ? "file_reference"
                                         : "file_base64";
  out.filename = &file.filename;
  out.provider_options = &kNoOptions;
  return out;
}

core::CoreError tool_result_file_error(std::string_view provider,
                                       const core::ContentPart::ToolResult& result,
                                       const core::ToolResultFile& file, const CannotTake& why) {
  return cannot_take_error(
      why, fmt::format(
               "{} cannot take the file of media type \"{}\" at {} of the result of call `{}`: {}",
               provider, file.media_type, file.place, result.tool_call_id, why.reason));
}

core::Result<void> refuse_tool_result_files(std::string_view provider,
                                            const core::ContentPart::ToolResult& result,
                                            std::string_view why) {
  const std::vector<core::ToolResultFile> files = core::tool_result_files(result.result);
  if (files.empty()) return {};
  const core::ToolResultFile& file = files.front();
  // A file with a fault of its own is reported for that rather than for `why`.
  return std::unexpected(tool_result_file_error(
      provider, result, file,
      file.fault.empty() ? cannot_take(std::string(why)) : invalid_file_part(file.fault)));
}

}  // namespace qelvo::adapter
