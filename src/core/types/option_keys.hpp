#pragma once
// Keys a caller wrote that no reader takes: an options key qelvo does not know, or a key under a
// provider's own member of `provider_options` that the provider does not read. Such a key is
// still ignored, but never in silence: the call warns once, naming it and the nearest key that
// is read there, since a misspelt limit would otherwise let the call run without it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/output.hpp"

namespace qelvo::core {

// The known key a caller most likely meant by `key`, or none. Keys are compared by their words
// (split at "_", "-", "." and at a lower-to-upper case change, without regard to case), so that
// "max_tokens" finds "max_output_tokens", "stop" "stop_sequences" and "maxOutputTokens"
// "max_output_tokens"; a key that shares no word is matched only as a small misspelling.
[[nodiscard]] std::optional<std::string_view> nearest_key(std::string_view key,
                                                          std::span<const std::string_view> known);

// The Unsupported warning of an unknown key, whose feature is `path` (the key, prefixed with the
// keys of the objects it is in: "timeout.total", "provider_options.openai.reasoningEfort"):
// "unknown option `max_tokens`; did you mean `max_output_tokens`?".
[[nodiscard]] Warning unknown_key_warning(std::string_view path,
                                          std::optional<std::string_view> nearest_path);

// Appends to `out` the warning of every key of `object` (when it is an object) not in `known`,
// in the object's order; `prefix` (with its trailing ".") goes before each key and its
// suggestion.
void warn_unknown_keys(const json::Value& object, std::span<const std::string_view> known,
                       std::string_view prefix, std::vector<Warning>& out);

}  // namespace qelvo::core
