#include "providers/chat_completions/detail/response_format.hpp"

#include <utility>

#include "providers/chat_completions/body.hpp"
#include "providers/chat_completions/detail/provider_options.hpp"

namespace qelvo::providers::chat_completions {

namespace {

bool switch_option(const std::optional<core::ProviderOptionsMap>& provider_options,
                   const ProviderProfile& profile, std::string_view key) {
  const json::Value* value = find_chat_option(provider_options, profile.provider_options_key, key);
  return value != nullptr && value->is_bool() ? value->as_bool() : true;
}

json::Value json_object_format() {
  json::Object out;
  out.push_back("type", "json_object");
  return json::Value(std::move(out));
}

}  // namespace

PreparedResponseFormat build_response_format(
    const std::optional<core::ResponseFormat>& format, const ProviderProfile& profile,
    const std::optional<core::ProviderOptionsMap>& provider_options) {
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
    structured_outputs =
        switch_option(provider_options, profile, kChatOptionKeys.key("structuredOutputs"));
    strict = switch_option(provider_options, profile, kChatOptionKeys.key("strictJsonSchema"));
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
