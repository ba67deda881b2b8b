// The JSON conventions of the text methods: reading prompt_json and opts_json, and handing a
// result back as one str. Failures are CoreError values of the JSON-parse kind, so they surface
// as JSONParseError with the reader's message (and its line and column).
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::python {

// A bare prompt, or an object whose only member "prompt" holds it (unwrapped once).
core::Result<core::ModelPrompt> parse_prompt_json(std::string_view text);

// Absent, blank or "null" give the default options.
core::Result<core::GenerateTextOptions> parse_generate_options(
    std::optional<std::string_view> text);

// A new str from a result's JSON text, or the "serialize result" error raised. The text is used
// as room for making the str (see new_long_str): only its buffer is left to reuse.
PyObject* json_result(core::Result<std::string>& text, const char* context);

// Raises `error` and returns nullptr, for `return raise(error);` in method bodies.
PyObject* raise(const core::CoreError& error);

}  // namespace qelvo::python
