#include "providers/google/convert.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "core/encoding/base64.hpp"
#include "core/json/write.hpp"

namespace qelvo::providers::google {

namespace {

using core::ContentPart;

// A string member of the part's "google" provider options; anything else counts as absent.
const std::string* google_option(const std::optional<json::Value>& provider_options,
                                 std::string_view key) {
  if (!provider_options) return nullptr;
  const json::Value* google = provider_options->find("google");
  if (google == nullptr) return nullptr;
  const json::Value* value = google->find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

json::Object text_part(std::string text) {
  json::Object part;
  part.set("text", std::move(text));
  return part;
}

json::Object inline_data(const core::Bytes& bytes, const std::string& media_type) {
  json::Object data;
  data.set("mimeType", media_type);
  data.set("data", encoding::base64_encode(bytes));
  json::Object part;
  part.set("inlineData", std::move(data));
  return part;
}

json::Object content(std::string_view role, json::Array parts) {
  json::Object out;
  out.set("role", role);
  out.set("parts", std::move(parts));
  return out;
}

json::Array user_parts(const std::vector<ContentPart>& parts) {
  json::Array out;
  for (const ContentPart& part : parts) {
    if (const auto* text = std::get_if<ContentPart::Text>(&part))
      out.emplace_back(text_part(text->text));
    else if (const auto* image = std::get_if<ContentPart::Image>(&part))
      out.emplace_back(inline_data(image->image, image->media_type));
    else if (const auto* file = std::get_if<ContentPart::File>(&part))
      out.emplace_back(inline_data(file->data, file->media_type));
  }
  // Gemini refuses a turn without parts; an empty text keeps the turn and its place.
  if (out.empty()) out.emplace_back(text_part(""));
  return out;
}

json::Array assistant_parts(const std::vector<ContentPart>& parts) {
  json::Array out;
  for (const ContentPart& part : parts) {
    if (const auto* text = std::get_if<ContentPart::Text>(&part)) {
      if (text->text.empty()) continue;
      json::Object object = text_part(text->text);
      if (const std::string* signature = google_option(text->provider_options, "thoughtSignature"))
        object.set("thoughtSignature", *signature);
      out.emplace_back(std::move(object));
    } else if (const auto* reasoning = std::get_if<ContentPart::Reasoning>(&part)) {
      if (reasoning->text.empty()) continue;
      json::Object object = text_part(reasoning->text);
      object.set("thought", true);
      if (reasoning->signature)
        object.set("thoughtSignature", *reasoning->signature);
      else if (const std::string* signature =
                   google_option(reasoning->provider_options, "thoughtSignature"))
        object.set("thoughtSignature", *signature);
      out.emplace_back(std::move(object));
    } else if (const auto* call = std::get_if<ContentPart::ToolCall>(&part)) {
      json::Object function;
      if (!call->tool_call_id.empty()) function.set("id", call->tool_call_id);
      function.set("name", call->tool_name);
      function.set("args", call->input);
      json::Object object;
      object.set("functionCall", std::move(function));
      if (call->thought_signature) object.set("thoughtSignature", *call->thought_signature);
      out.emplace_back(std::move(object));
    } else if (const auto* result = std::get_if<ContentPart::ToolResult>(&part)) {
      // Only results of Google's own server-side tools belong in a model turn.
      const std::string* id = google_option(result->provider_options, "serverToolCallId");
      const std::string* type = google_option(result->provider_options, "serverToolType");
      if (id == nullptr || type == nullptr) continue;
      json::Object response;
      response.set("toolType", *type);
      response.set("response", result->result);
      response.set("id", *id);
      json::Object object;
      object.set("toolResponse", std::move(response));
      out.emplace_back(std::move(object));
    }
  }
  return out;
}

json::Array tool_parts(const std::vector<ContentPart>& parts) {
  json::Array out;
  for (const ContentPart& part : parts) {
    const auto* result = std::get_if<ContentPart::ToolResult>(&part);
    if (result == nullptr) continue;
    const std::string& name = result->tool_name && !result->tool_name->empty()
                                  ? *result->tool_name
                                  : result->tool_call_id;
    json::Object response;
    response.set("name", name);
    response.set("content", result->result.is_string() ? result->result
                                                       : json::Value(json::write(result->result)));
    json::Object function;
    if (!result->tool_call_id.empty()) function.set("id", result->tool_call_id);
    function.set("name", name);
    function.set("response", std::move(response));
    json::Object object;
    object.set("functionResponse", std::move(function));
    out.emplace_back(std::move(object));
  }
  return out;
}

}  // namespace

GooglePrompt convert_google_prompt(const std::vector<core::LanguageModelPromptMessage>& prompt) {
  GooglePrompt out;
  json::Array system_parts;
  bool leading_system = true;
  for (const core::LanguageModelPromptMessage& message : prompt) {
    switch (message.role) {
      case core::MessageRole::System:
        if (!leading_system) break;
        for (const ContentPart& part : message.content) {
          if (const auto* text = std::get_if<ContentPart::Text>(&part))
            system_parts.emplace_back(text_part(text->text));
        }
        break;
      case core::MessageRole::User:
        leading_system = false;
        out.contents.emplace_back(content("user", user_parts(message.content)));
        break;
      case core::MessageRole::Assistant: {
        leading_system = false;
        json::Array parts = assistant_parts(message.content);
        if (!parts.empty()) out.contents.emplace_back(content("model", std::move(parts)));
        break;
      }
      case core::MessageRole::Tool: {
        leading_system = false;
        json::Array parts = tool_parts(message.content);
        if (!parts.empty()) out.contents.emplace_back(content("user", std::move(parts)));
        break;
      }
    }
  }
  if (!system_parts.empty()) {
    json::Object instruction;
    instruction.set("parts", std::move(system_parts));
    out.system_instruction = json::Value(std::move(instruction));
  }
  return out;
}

}  // namespace qelvo::providers::google
