// The JSON conventions of the text methods: reading prompt_json and opts_json, and handing a
// result back as one str. Malformed text and a prompt of the wrong shape are CoreError values of
// the JSON-parse kind, so they surface as JSONParseError with the reader's message (and its line
// and column); options that are JSON but hold a value of the wrong type or outside its set are an
// InvalidArgumentError naming the key.
#pragma once

#include <Python.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/types/error.hpp"
#include "core/types/option_keys.hpp"
#include "core/types/options.hpp"
#include "core/types/prompt.hpp"
#include "python/long_str.hpp"

namespace qelvo::python {

// A bare prompt, or an object whose only member "prompt" holds it (unwrapped once). The keys of
// its messages and parts that no reader takes are warned about in `warnings` (when given), by
// their path from "prompt".
core::Result<core::ModelPrompt> parse_prompt_json(std::string_view text,
                                                  std::vector<core::Warning>* warnings = nullptr);

// The refusal of a configuration text that did not read, `context` ("router config_json: ")
// first: malformed text is a JSONParseError, a value of the wrong type or outside its set in
// well-formed text an InvalidArgumentError, as for the options of a call.
core::CoreError config_error(std::string_view context, const json::Error& error);

// Absent, blank or "null" give the default options.
core::Result<core::GenerateTextOptions> parse_generate_options(
    std::optional<std::string_view> text);

// Runs `read` (which reads a caller's record) with the record's unknown keys noticed, and on
// success puts their warnings into `noticed`. The notice ends with the reading, before anything
// the caller hears of it runs.
template <class Read>
auto read_noticing(Read&& read, std::vector<core::Warning>& noticed) {
  core::CallerRecordKeys keys;
  auto outcome = read();
  if (outcome) noticed = keys.warnings();
  return outcome;
}

// Logs each warning of a setting that has no result to carry it (a router's configuration, the
// proxy setting) at warn level under `target`, one line each of the list as bounded
// (core/types/warnings_bound.hpp).
void log_setting_warnings(std::string_view target, const std::vector<core::Warning>& warnings);

// What a function that reads a configuration or a setting (a router's configuration, the proxy
// setting) tells of it, where no result can carry it: each warning is logged as above and issued
// as a QelvoWarning, "<context>: <text>", attributed to the Python line that made the call. Call
// it with the interpreter lock held, before anything is built or stored: false, with the
// exception set, when a warnings filter turned a warning into an error, and the call must then
// end with nothing done.
[[nodiscard]] bool warn_setting(std::string_view target, std::string_view context,
                                const std::vector<core::Warning>& warnings);
// The same without the log lines, for a caller that logs them in its own way (an empty
// `context`: the warnings' texts name their place themselves).
[[nodiscard]] bool warn_in_python(std::string_view context,
                                  const std::vector<core::Warning>& warnings);

// What a call whose result has no place for its warnings (a chat-completion object, the chunks
// of a stream) tells of them, the call having logged them itself: each issued as a QelvoWarning,
// "<call>: <kind>: <text>" ("generate_text_as_openai: Unsupported: topK"), attributed to the
// Python line that runs the method. With the interpreter lock held; false, with the exception
// set, when a warnings filter turned one into an error.
[[nodiscard]] bool warn_call_in_python(std::string_view call,
                                       std::span<const core::Warning> warnings);

// Installs the provider ids that `provider_options` members may name: the native providers',
// the registry's names and the keys its entries read, and the registered providers'.
void install_provider_id_catalogue();

// A new str from a result's JSON text, its long strings joined in (see new_pieced_str), or the
// "serialize result" error raised. The text is used as room for making the str (see
// new_long_str): only its buffer is left to reuse.
PyObject* json_result(core::Result<PiecedText>& text, const char* context);

// Raises `error` and returns nullptr, for `return raise(error);` in method bodies.
PyObject* raise(const core::CoreError& error);

}  // namespace qelvo::python
