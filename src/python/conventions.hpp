// The JSON conventions of the text methods: reading prompt_json and opts_json, and handing a
// result back as one str. Malformed text and a prompt of the wrong shape are CoreError values of
// the JSON-parse kind, so they surface as JSONParseError with the reader's message (and its line
// and column); options that are JSON but hold a value of the wrong type or outside its set are an
// InvalidArgumentError naming the key.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::python {

// A bare prompt, or an object whose only member "prompt" holds it (unwrapped once). The keys of
// its messages and parts that no reader takes are warned about in `warnings` (when given), by
// their path from "prompt".
core::Result<core::ModelPrompt> parse_prompt_json(std::string_view text,
                                                  std::vector<core::Warning>* warnings = nullptr);

// Absent, blank or "null" give the default options.
core::Result<core::GenerateTextOptions> parse_generate_options(
    std::optional<std::string_view> text);

// Logs each warning of a setting that has no result to carry it (a router's configuration, the
// proxy setting) at warn level under `target`, one line each of the list as bounded
// (core/types/warnings_bound.hpp).
void log_setting_warnings(std::string_view target, const std::vector<core::Warning>& warnings);

// Installs the provider ids that `provider_options` members may name: the native providers',
// the registry's names and the keys its entries read, and the registered providers'.
void install_provider_id_catalogue();

// A new str from a result's JSON text, or the "serialize result" error raised. The text is used
// as room for making the str (see new_long_str): only its buffer is left to reuse.
PyObject* json_result(core::Result<std::string>& text, const char* context);

// Raises `error` and returns nullptr, for `return raise(error);` in method bodies.
PyObject* raise(const core::CoreError& error);

}  // namespace qelvo::python
