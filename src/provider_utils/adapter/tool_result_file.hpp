#pragma once
// The files of a tool result's output (core/types/tool_result_output.hpp) follow the rule of the
// prompt's file parts: each reaches the provider through its file converter, in its own form, or
// the call fails before anything is sent, with an error that names the provider, the file's place
// in the result and the call it answers. A provider whose tool results go as text refuses every
// file there: sent as the tool's text, a file would reach the model as base64 letters.

#include <string_view>
#include <utility>
#include <variant>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"
#include "core/types/error.hpp"
#include "core/types/tool_result_output.hpp"
#include "provider_utils/adapter/file_part.hpp"

namespace qelvo::adapter {

// The file seen as a prompt's file part of the kind its data makes it ("file_base64",
// "file_url" or "file_reference"), without provider options; a view of `file`.
[[nodiscard]] FilePart file_part_of(const core::ToolResultFile& file);

// `<provider> cannot take the file of media type "<type>" at <place> of the result of call
// `<id>`: <reason>`, with every URL the reason quotes shown without its credentials (as every
// error's texts are).
[[nodiscard]] core::CoreError tool_result_file_error(std::string_view provider,
                                                     const core::ContentPart::ToolResult& result,
                                                     const core::ToolResultFile& file,
                                                     const CannotTake& why);

// The provider's form of the file from `convert` (FilePart -> FilePartForm), or its error.
template <class Convert>
[[nodiscard]] core::Result<json::Value> convert_tool_result_file(
    std::string_view provider, const core::ContentPart::ToolResult& result,
    const core::ToolResultFile& file, Convert&& convert) {
  if (!file.fault.empty())
    return std::unexpected(
        tool_result_file_error(provider, result, file, invalid_file_part(file.fault)));
  FilePartForm form = std::forward<Convert>(convert)(file_part_of(file));
  if (auto* value = std::get_if<json::Value>(&form)) return std::move(*value);
  return std::unexpected(
      tool_result_file_error(provider, result, file, std::get<CannotTake>(form)));
}

// For a provider, or a form of the output, that sends the result as text: its first file fails
// the call (`why` says what the provider takes instead).
[[nodiscard]] core::Result<void> refuse_tool_result_files(
    std::string_view provider, const core::ContentPart::ToolResult& result, std::string_view why);

}  // namespace qelvo::adapter
