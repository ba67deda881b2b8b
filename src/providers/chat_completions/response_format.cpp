/*
 * Turns the call's response format into a response_format value, a warning, or both. A missing or
 * non-JSON format yields neither, and a profile without support yields only the warning.
 */
#include "providers/chat_completions/detail/response_format.hpp"

#include <utility>

#include "providers/chat_completions/body.hpp"
#include "providers/chat_completions/detail/provider_options.hpp"

namespace qelvo::providers::chat_completions {

namespace {

json::Value json_object_format() {
  json::Object out;
  out.push_back("type", "json_object");
  return json::Value(std::move(out));
}

}  // namespace

PreparedResponseFormat build_response_format(const std::optional<core::ResponseFormat>& format,
                                             const ProviderProfile& profile,
                                             const ChatOptions& options) {
  PreparedResponseFormat out;
  const auto* json_format = format ? std::get_if<core::ResponseFormatJson>(&*format) : nullptr;
  if (json_format == nullptr) return out;
  if (!profile.supports_response_format) {
    out.warning = core::Warning::unsupported("responseFormat",
                                             "response_format is not supported by this provider");
    return out;
  }
  bool structured_outputs = true;
  bool strict = true;
  // Both settings default to true, and an endpoint that does not take them keeps the defaults
  // whatever the call gave; the request builder adds the warning for that.
  if (profile.structured_output_options) {
    structured_outputs = options.get(kChatCallKeys.boolean("structuredOutputs")).value_or(true);
    strict = options.get(kChatCallKeys.boolean("strictJsonSchema")).value_or(true);
  }
  // The schema is left out but JSON output is still asked for, hence a value together with a
  // warning. Without a schema, structuredOutputs set to false changes nothing here.
  if (json_format->schema && !structured_outputs) {
    out.value = json_object_format();
    out.warning = core::Warning::unsupported(
        "responseFormat", "JSON response format schema is only supported with structuredOutputs");
    return out;
  }
  out.value = json_response_format(*json_format, strict);
  return out;
}

}  // namespace qelvo::providers::chat_completions
