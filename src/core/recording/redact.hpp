#pragma once
// Which JSON member names of recorded values name a credential, and the masking of such values.

#include <string>
#include <string_view>

#include "core/encoding/redaction.hpp"
#include "core/json/value.hpp"

namespace qelvo::core {

// The name tests and the URL form of every shown text live with the codecs, below the error
// type, whose texts are masked where they are made.
using encoding::is_sensitive_header;
using encoding::kRedacted;
using encoding::redact_url;
using encoding::redact_urls_in_text;

// Whether a JSON member name names a credential: the names the header test calls sensitive, less
// those that only mention tokens as counts or settings ("max_output_tokens", "max_tokens_key"):
// "token" counts only at the end of the name ("access_token", "x-auth-token").
[[nodiscard]] bool is_sensitive_json_key(std::string_view name);

// A URL as the recorders show it.
[[nodiscard]] inline std::string redact_url_query(std::string_view url) {
  return redact_url(url);
}

// A copy of `value` in which every object member whose key is sensitive holds "[REDACTED]" (an
// object or array under such a key is replaced whole); everything else is copied unchanged.
[[nodiscard]] json::Value redact_json_value(const json::Value& value);
// The same change made to `value` itself.
void redact_json_in_place(json::Value& value);

}  // namespace qelvo::core
