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

core::Result<PreparedResponseFormat> build_response_format(
    const std::optional<core::ResponseFormat>& format, const ProviderProfile& profile,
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
  if (profile.structured_output_options) {
    auto structured = options.boolean(kChatOptionKeys.key("structuredOutputs"));
    if (!structured) return std::unexpected(std::move(structured.error()));
    auto strict_schema = options.boolean(kChatOptionKeys.key("strictJsonSchema"));
    if (!strict_schema) return std::unexpected(std::move(strict_schema.error()));
    structured_outputs = structured->value_or(true);
    strict = strict_schema->value_or(true);
  }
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
