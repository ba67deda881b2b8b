#include "providers/cohere/detail/chat_wire.hpp"

#include <array>
#include <utility>

#include "core/json/parse.hpp"

namespace qelvo::json {

Expected<providers::cohere::ContentItem> Reader<providers::cohere::ContentItem>::read(Input in) {
  using providers::cohere::ContentItem;
  static constexpr std::array<Variant<ContentItem>, 2> variants{{
      {"text", VariantShape::Struct, &read_as<ContentItem, providers::cohere::TextContent>},
      {"thinking", VariantShape::Struct, &read_as<ContentItem, providers::cohere::ThinkingContent>},
  }};
  return read_tagged(in, "type", "ContentItem", variants);
}

}  // namespace qelvo::json

namespace qelvo::providers::cohere {

json::Expected<ChatResponse> read_chat_response(std::string_view text) {
  return json::from_text<ChatResponse>(text);
}

json::Expected<StreamEvent> read_stream_event(std::string_view text) {
  // Events arrive by the thousand: the fast value path reads the good ones, and only a failure is
  // read again on the text path, for its line and column.
  json::Expected<json::Value> value = json::parse(text);
  if (value) {
    json::Expected<StreamEvent> event = json::from_value<StreamEvent>(std::move(*value));
    if (event) return event;
  }
  return json::from_text<StreamEvent>(text);
}

json::Value serialize_token_pair(const TokenPair& pair) {
  json::Object out;
  out.push_back("input_tokens", json::Value(pair.input_tokens));
  out.push_back("output_tokens", json::Value(pair.output_tokens));
  return json::Value(std::move(out));
}

}  // namespace qelvo::providers::cohere
