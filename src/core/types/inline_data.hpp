#pragma once
// The inline data of a prompt's file parts, judged once where the prompt is read: base64 text (a
// data URL's data included) that no provider could decode is refused before anything is sent,
// instead of reaching each API to fail there, or to be read as some other file. (What base64 is
// taken, and the canonical text it is held as once read, is encoding::base64_fault's and
// encoding::canonicalize_base64's.)

#include <optional>
#include <string>
#include <string_view>

#include "core/types/content_part.hpp"

namespace qelvo::core {

// Why the inline data of `part` cannot be sent ("its data is a data URL without \";base64\""),
// for a "file_base64" part, a "file_url" part whose URL is a data URL and the files of a
// "tool_result" part's output ("its result.value[1].data.data is not base64: ...", or a file item
// without its data: see tool_result_output.hpp); nullopt for any other part and for data that is
// base64.
[[nodiscard]] std::optional<std::string> inline_data_fault(const ContentPart& part);

}  // namespace qelvo::core
