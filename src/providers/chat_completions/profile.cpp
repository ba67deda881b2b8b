/*
 * Writes five of a profile's settings as a JSON object with a fixed member order.
 */
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::chat_completions {

namespace {
// An absent text becomes null, so its key still appears and the object has the same members for
// every profile.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}
}  // namespace

json::Value provider_profile_to_value(const chat_completions::ProviderProfile& profile) {
  json::Object out;
  out.push_back("supports_top_k", profile.supports_top_k);
  out.push_back("supports_tools", profile.supports_tools);
  out.push_back("supports_response_format", profile.supports_response_format);
  out.push_back("stream_usage_key", optional_text(profile.stream_usage_key));
  out.push_back("max_tokens_key", optional_text(profile.max_tokens_key));
  return json::Value(std::move(out));
}

}  // namespace qelvo::providers::chat_completions
