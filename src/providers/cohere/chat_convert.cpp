#include "providers/cohere/detail/chat_convert.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/encoding/utf8_text.hpp"
#include "core/json/write.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/chat_json.hpp"

namespace qelvo::providers::cohere {

namespace {

using core::ContentPart;

json::Value message(std::string_view role, json::Value content) {
  json::Object out;
  out.push_back("role", json::Value(role));
  out.push_back("content", std::move(content));
  return json::Value(std::move(out));
}

json::Value image_item(std::string_view media_type, const core::Bytes& bytes) {
  std::string url = adapter::base64_data_url(media_type, bytes);
  json::Object image_url;
  image_url.push_back("url", json::Value(std::move(url)));
  json::Object item;
  item.push_back("type", json::Value("image_url"));
  item.push_back("image_url", json::Value(std::move(image_url)));
  return json::Value(std::move(item));
}

json::Value text_item(const std::string& text) {
  json::Object item;
  item.push_back("type", json::Value("text"));
  item.push_back("text", json::Value(text));
  return json::Value(std::move(item));
}

json::Value document(const ContentPart::File& file) {
  const std::string_view bytes(reinterpret_cast<const char*>(file.data.data()), file.data.size());
  json::Object data;
  data.push_back("text", json::Value(encoding::to_utf8_lossy(bytes)));
  if (file.filename) data.push_back("title", json::Value(*file.filename));
  json::Object out;
  out.push_back("data", json::Value(std::move(data)));
  return json::Value(std::move(out));
}

// "image" exactly, case included, before the first "/" (the whole text when there is none).
bool is_image_media_type(std::string_view media_type) {
  return media_type.substr(0, media_type.find('/')) == "image";
}

bool is_image_part(const ContentPart& part) {
  if (std::holds_alternative<ContentPart::Image>(part)) return true;
  const auto* file = std::get_if<ContentPart::File>(&part);
  return file != nullptr && is_image_media_type(file->media_type);
}

// With an image the content is a list of items; without one it is the texts joined, and the
// item list (a second copy of every text) is never made.
void convert_user(const std::vector<ContentPart>& parts, CohereConvertedPrompt& out) {
  const bool has_image = std::any_of(parts.begin(), parts.end(), is_image_part);
  json::Array items;
  for (const ContentPart& part : parts) {
    if (const auto* t = std::get_if<ContentPart::Text>(&part)) {
      if (has_image && !t->text.empty()) items.push_back(text_item(t->text));
    } else if (const auto* image = std::get_if<ContentPart::Image>(&part)) {
      items.push_back(image_item(image->media_type, image->image));
    } else if (const auto* file = std::get_if<ContentPart::File>(&part)) {
      if (is_image_media_type(file->media_type))
        items.push_back(image_item(file->media_type, file->data));
      else
        out.documents.push_back(document(*file));
    }
  }
  out.messages.push_back(has_image ? message("user", json::Value(std::move(items)))
                                   : message("user", json::Value(adapter::joined_text(parts))));
}

// "{}" for a null input; otherwise the compact JSON text (a string input keeps its quotes).
std::string tool_arguments(const json::Value& input) {
  return input.is_null() ? std::string("{}") : json::write(input);
}

void convert_assistant(const std::vector<ContentPart>& parts, CohereConvertedPrompt& out) {
  json::Array calls;
  for (const ContentPart& part : parts) {
    const auto* call = std::get_if<ContentPart::ToolCall>(&part);
    if (call == nullptr) continue;
    json::Object function;
    function.push_back("name", json::Value(call->tool_name));
    function.push_back("arguments", json::Value(tool_arguments(call->input)));
    json::Object entry;
    entry.push_back("id", json::Value(call->tool_call_id));
    entry.push_back("type", json::Value("function"));
    entry.push_back("function", json::Value(std::move(function)));
    calls.push_back(json::Value(std::move(entry)));
  }
  if (calls.empty()) {
    out.messages.push_back(message("assistant", json::Value(adapter::joined_text(parts))));
    return;
  }
  json::Object msg;
  msg.push_back("role", json::Value("assistant"));
  msg.push_back("tool_calls", json::Value(std::move(calls)));
  out.messages.push_back(json::Value(std::move(msg)));
}

void convert_tool(const std::vector<ContentPart>& parts, CohereConvertedPrompt& out) {
  for (const ContentPart& part : parts) {
    const auto* result = std::get_if<ContentPart::ToolResult>(&part);
    if (result == nullptr) continue;
    json::Object msg;
    msg.push_back("role", json::Value("tool"));
    msg.push_back("content", json::Value(result->result.is_string() ? result->result.as_string()
                                                                    : json::write(result->result)));
    msg.push_back("tool_call_id", json::Value(result->tool_call_id));
    out.messages.push_back(json::Value(std::move(msg)));
  }
}

json::Value function_tool(const core::FunctionTool& tool) {
  json::Object function;
  function.push_back("name", json::Value(tool.name));
  function.push_back("parameters", tool.input_schema);
  if (tool.description) function.push_back("description", json::Value(*tool.description));
  json::Object out;
  out.push_back("type", json::Value("function"));
  out.push_back("function", json::Value(std::move(function)));
  return json::Value(std::move(out));
}

}  // namespace

CohereConvertedPrompt convert_cohere_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt) {
  CohereConvertedPrompt out;
  out.messages.reserve(prompt.size());
  for (const core::LanguageModelPromptMessage& msg : prompt) {
    switch (msg.role) {
      case core::MessageRole::System:
        out.messages.push_back(message("system", json::Value(adapter::joined_text(msg.content))));
        break;
      case core::MessageRole::User:
        convert_user(msg.content, out);
        break;
      case core::MessageRole::Assistant:
        convert_assistant(msg.content, out);
        break;
      case core::MessageRole::Tool:
        convert_tool(msg.content, out);
        break;
    }
  }
  return out;
}

CohereToolSettings prepare_cohere_tools(const std::optional<std::vector<core::Tool>>& tools,
                                        const core::ToolChoice& choice) {
  CohereToolSettings out;
  if (!tools || tools->empty()) return out;
  const std::vector<const core::FunctionTool*> functions =
      *adapter::function_tools_only(tools, out.warnings);
  if (functions.empty()) return out;

  json::Array& sent = out.tools.emplace();
  for (const core::FunctionTool* function : functions) {
    // A named choice keeps only the tools of that name; when none has it, "tools" goes out empty.
    if (choice.kind == core::ToolChoice::Kind::Tool && function->name != choice.tool_name) continue;
    sent.push_back(function_tool(*function));
  }
  switch (choice.kind) {
    case core::ToolChoice::Kind::Auto:
      break;
    case core::ToolChoice::Kind::None:
      out.tool_choice = "NONE";
      break;
    case core::ToolChoice::Kind::Required:
    case core::ToolChoice::Kind::Tool:
      out.tool_choice = "REQUIRED";
      break;
  }
  return out;
}

}  // namespace qelvo::providers::cohere
