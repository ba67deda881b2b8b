#include "providers/google/wire.hpp"

#include <utility>

namespace qelvo::providers::google {

namespace {

template <class T>
json::Value optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return json::Value(*value);
}

json::Value details_value(const std::optional<std::vector<TokenDetail>>& details) {
  if (!details) return nullptr;
  json::Array out;
  out.reserve(details->size());
  for (const TokenDetail& detail : *details) {
    json::Object object;
    object.set("modality", optional_value(detail.modality));
    object.set("tokenCount", optional_value(detail.tokenCount));
    out.emplace_back(std::move(object));
  }
  return out;
}

}  // namespace

json::Expected<GenerateContentResponse> read_generate_content_response(std::string_view body) {
  return json::from_text<GenerateContentResponse>(body);
}

json::Expected<StreamChunk> read_stream_chunk(json::Value value) {
  return json::from_value<StreamChunk>(std::move(value));
}

json::Value serialize_google_usage_metadata(const GoogleUsageMetadata& usage) {
  json::Object out;
  out.reserve(9);
  out.set("promptTokenCount", optional_value(usage.promptTokenCount));
  out.set("candidatesTokenCount", optional_value(usage.candidatesTokenCount));
  out.set("totalTokenCount", optional_value(usage.totalTokenCount));
  out.set("cachedContentTokenCount", optional_value(usage.cachedContentTokenCount));
  out.set("thoughtsTokenCount", optional_value(usage.thoughtsTokenCount));
  out.set("trafficType", optional_value(usage.trafficType));
  out.set("serviceTier", optional_value(usage.serviceTier));
  out.set("promptTokensDetails", details_value(usage.promptTokensDetails));
  out.set("candidatesTokensDetails", details_value(usage.candidatesTokensDetails));
  return out;
}

}  // namespace qelvo::providers::google
