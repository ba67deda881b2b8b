#include "providers/bedrock/wire.hpp"

#include <utility>

namespace qelvo::providers::bedrock {

json::Expected<BedrockConverseResponse> parse_bedrock_converse_response(std::string_view body) {
  return json::from_text<BedrockConverseResponse>(body);
}

json::Expected<BedrockUsage> bedrock_usage_from_value(json::Value value) {
  return json::from_value<BedrockUsage>(std::move(value));
}

json::Value bedrock_usage_to_value(const BedrockUsage& usage) {
  json::Object out;
  auto put = [&out](std::string key, const std::optional<std::uint32_t>& count) {
    out.set(std::move(key), count ? json::Value(*count) : json::Value());
  };
  put("inputTokens", usage.inputTokens);
  put("outputTokens", usage.outputTokens);
  put("totalTokens", usage.totalTokens);
  put("cacheReadInputTokens", usage.cacheReadInputTokens);
  put("cacheWriteInputTokens", usage.cacheWriteInputTokens);
  return json::Value(std::move(out));
}

}  // namespace qelvo::providers::bedrock
