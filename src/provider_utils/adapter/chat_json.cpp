/*
 * Builds the text, data URL and tool choice values of chat request bodies, each function working
 * from its arguments alone and sharing no state.
 */
#include "provider_utils/adapter/chat_json.hpp"

#include <utility>
#include <variant>

#include "core/encoding/base64.hpp"

namespace qelvo::adapter {

std::string joined_text(const std::vector<core::ContentPart>& parts) {
  // Sized once: a long prompt's text is copied once, not again at each growth.
  std::size_t size = 0;
  // This pass must select the same parts as the one below, or the reserved size no longer matches
  // what is appended.
  for (const core::ContentPart& part : parts)
    if (const auto* text = std::get_if<core::content_part::Text>(&part)) size += text->text.size();
  std::string out;
  out.reserve(size);
  for (const core::ContentPart& part : parts)
    if (const auto* text = std::get_if<core::content_part::Text>(&part)) out += text->text;
  return out;
}

std::string base64_data_url(std::string_view media_type, const core::Bytes& bytes) {
  std::string out = "data:";
  out += media_type;
  out += ";base64,";
  // Encodes straight onto the prefix, so no separate base64 string is built and joined.
  encoding::base64_encode_to(out, bytes);
  return out;
}

json::Value function_tool_choice(const core::ToolChoice& choice) {
  switch (choice.kind) {
    case core::ToolChoice::Kind::Auto:
      return json::Value("auto");
    case core::ToolChoice::Kind::None:
      return json::Value("none");
    case core::ToolChoice::Kind::Required:
      return json::Value("required");
    case core::ToolChoice::Kind::Tool:
      // Only a named tool needs an object, built below: the name "search" gives
      // {"type":"function","function":{"name":"search"}}. The name is not checked here, not even
      // for being empty.
      break;
  }
  json::Object function;
  function.push_back("name", choice.tool_name);
  json::Object out;
  out.push_back("type", "function");
  out.push_back("function", json::Value(std::move(function)));
  return json::Value(std::move(out));
}

}  // namespace qelvo::adapter
