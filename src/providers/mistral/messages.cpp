#include <utility>
#include <variant>

#include "core/json/write.hpp"
#include "provider_utils/adapter/chat_json.hpp"
#include "providers/mistral/detail/messages.hpp"

namespace qelvo::providers::mistral::detail {

namespace {

namespace cp = core::content_part;
using core::ContentPart;

json::Value url_item(std::string_view type, std::string url) {
  json::Object out;
  out.push_back("type", type);
  out.push_back(std::string(type), std::move(url));
  return json::Value(std::move(out));
}

json::Value assistant_tool_call(const cp::ToolCall& call) {
  json::Object function;
  function.push_back("name", call.tool_name);
  function.push_back("arguments",
                     call.input.is_null() ? std::string("{}") : json::write(call.input));
  json::Object out;
  out.push_back("id", call.tool_call_id);
  out.push_back("type", "function");
  out.push_back("function", json::Value(std::move(function)));
  return json::Value(std::move(out));
}

json::Value text_message(std::string_view role, std::string content) {
  json::Object out;
  out.push_back("role", role);
  out.push_back("content", std::move(content));
  return json::Value(std::move(out));
}

}  // namespace

json::Value convert_mistral_user_part(const ContentPart& part) {
  return std::visit(
      [](const auto& p) -> json::Value {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (std::is_same_v<P, cp::Text>) {
          json::Object out;
          out.push_back("type", "text");
          out.push_back("text", p.text);
          return json::Value(std::move(out));
        } else if constexpr (std::is_same_v<P, cp::Image>) {
          return url_item("image_url", adapter::base64_data_url(p.media_type, p.image));
        } else if constexpr (std::is_same_v<P, cp::File>) {
          const std::string_view media_type = p.media_type;
          const bool image = media_type.substr(0, media_type.find('/')) == "image";
          return url_item(image ? "image_url" : "document_url",
                          adapter::base64_data_url(media_type, p.data));
        } else if constexpr (std::is_same_v<P, cp::ToolCall>) {
          json::Object function;
          function.push_back("name", p.tool_name);
          function.push_back("arguments", json::write(p.input));
          json::Object out;
          out.push_back("type", "tool_call");
          out.push_back("id", p.tool_call_id);
          out.push_back("function", json::Value(std::move(function)));
          return json::Value(std::move(out));
        } else if constexpr (std::is_same_v<P, cp::ToolResult>) {
          json::Object out;
          out.push_back("type", "tool_result");
          out.push_back("tool_call_id", p.tool_call_id);
          out.push_back("content", p.result);
          return json::Value(std::move(out));
        } else {
          // Base64 text, URLs, stored files and reasoning have no Mistral form here.
          return json::Value();
        }
      },
      static_cast<const ContentPart::variant_type&>(part));
}

json::Array convert_mistral_messages(const std::vector<core::LanguageModelPromptMessage>& prompt) {
  json::Array out;
  out.reserve(prompt.size());
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    const core::LanguageModelPromptMessage& m = prompt[i];
    switch (m.role) {
      case core::MessageRole::System:
        out.push_back(text_message("system", adapter::joined_text(m.content)));
        break;
      case core::MessageRole::User: {
        json::Array content;
        content.reserve(m.content.size());
        for (const ContentPart& part : m.content)
          content.push_back(convert_mistral_user_part(part));
        json::Object user;
        user.push_back("role", "user");
        user.push_back("content", json::Value(std::move(content)));
        out.push_back(json::Value(std::move(user)));
        break;
      }
      case core::MessageRole::Assistant: {
        json::Array calls;
        for (const ContentPart& part : m.content)
          if (const auto* call = std::get_if<cp::ToolCall>(&part))
            calls.push_back(assistant_tool_call(*call));
        json::Object assistant;
        assistant.push_back("role", "assistant");
        assistant.push_back("content", adapter::joined_text(m.content));
        if (!calls.empty()) assistant.push_back("tool_calls", json::Value(std::move(calls)));
        // A trailing assistant message is text for the model to continue, not a finished turn.
        if (i + 1 == prompt.size()) assistant.push_back("prefix", true);
        out.push_back(json::Value(std::move(assistant)));
        break;
      }
      case core::MessageRole::Tool:
        for (const ContentPart& part : m.content) {
          const auto* result = std::get_if<cp::ToolResult>(&part);
          if (result == nullptr) continue;
          json::Object tool;
          tool.push_back("role", "tool");
          tool.push_back("tool_call_id", result->tool_call_id);
          tool.push_back("content", result->result.is_string() ? result->result.as_string()
                                                               : json::write(result->result));
          out.push_back(json::Value(std::move(tool)));
        }
        break;
    }
  }
  return out;
}

}  // namespace qelvo::providers::mistral::detail
