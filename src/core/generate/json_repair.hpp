#pragma once

#include <string>
#include <string_view>

namespace qelvo::core {

// Makes a model's structured-output text as likely as possible to parse as one JSON document:
// cuts it after the last character through which it is usable (dropping prose after the
// document, or an unfinished member) and appends what closes the open strings, arrays and
// objects and completes a cut "true", "false" or "null". Numbers and values are never parsed;
// whether the result parses is for the caller to find out.
//
// The input is read as UTF-8 characters and multi-byte characters are kept whole; a byte that
// does not start a well-formed sequence counts as one character. Pure, total and thread-safe:
// every input gives an output, the empty input the empty output.
std::string repair_json(std::string_view text);

}  // namespace qelvo::core
