#pragma once
// The files a tool result's output holds, found one way for the prompt's reader, its check and
// every provider's conversion, so that a file in a tool result is judged and sent as a file part
// of the prompt is, never as base64 text in the tool's answer.
//
// An output holds files in its content list: the `value` of {"type": "content", "value": [...]}
// (and of a "text" or "error" output, whose list Anthropic takes as blocks), or the output itself
// when it is a list. An item of that list is a file in one of two spellings:
//   {"type": "file", "mediaType": "image/png", "filename": "a.png" (optional), "data":
//     {"type": "data", "data": "<base64>"} | {"type": "url", "url": "..."} |
//     {"type": "reference", "reference": {"<provider id>": "<file id>"}}}
//   {"type": "image" | "document", "source": {"type": "base64", "media_type", "data"}}
//     (Anthropic's own block, which Anthropic is sent as it is)
// A content output says its items are content, so there a "file" item without its data or its
// media type is a fault; in an output that is merely a list, such an item is the tool's own JSON.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace qelvo::core {

// One file of an output, a view into it (which outlives the view). Exactly one of `base64`,
// `url` and `reference` is set, unless `fault` says what the item lacks.
struct ToolResultFile {
  std::string place;          // the item's path from the part: "result.value[1]"
  std::string_view data_key;  // the path of its data below the item: ".data.data"
  const json::Value* item = nullptr;
  std::string_view media_type;  // as written
  const std::string* base64 = nullptr;
  const std::string* url = nullptr;
  const json::Value* reference = nullptr;
  std::optional<std::string> filename;
  bool block = false;  // Anthropic's spelling
  std::string fault;   // a "file" item of a content output that is none ("without its data")
};

// The files of `result` (a tool result part's result), in the output's order.
[[nodiscard]] std::vector<ToolResultFile> tool_result_files(const json::Value& result);

// The file whose item is `item`, among `files`; nullptr for an item that is no file.
[[nodiscard]] const ToolResultFile* file_of_item(const std::vector<ToolResultFile>& files,
                                                 const json::Value& item) noexcept;

// Holds the base64 data of every file of `result` as a file part's is held once read: a whole
// data URL as its data (its media type taken when the item's leaves it open), base64 as callers
// write it as canonical base64 (encoding::canonicalize_base64). Data with a fault is left as
// written, for the refusal to quote.
void read_tool_result_data(json::Value& result);

}  // namespace qelvo::core
