#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "provider_utils/adapter/chat_json.hpp"
#include "provider_utils/adapter/file_part.hpp"
#include "provider_utils/adapter/part_signature.hpp"
#include "providers/chat_completions/body.hpp"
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

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What Mistral's chat takes: the image formats of its vision models and PDF documents, inline as
// a data URL or by the caller's URL, unchanged. Not taking a part is an invalid argument, as it
// always has been here.
adapter::FilePartForm file_form(const adapter::FilePart& file) {
  if (file.reference != nullptr)
    return adapter::invalid_file_part(
        "Mistral takes no file references; send the file inline or by URL");
  const std::string type = lower(file.exact_media_type());
  const bool image = type == "image/png" || type == "image/jpeg" || type == "image/jpg" ||
                     type == "image/webp" || type == "image/gif";
  if (!image && type != "application/pdf")
    return adapter::invalid_file_part(
        "Mistral takes images (PNG, JPEG, WebP, GIF) and PDF documents");
  std::string url = file.url != nullptr ? *file.url : file.data_url(file.exact_media_type());
  if (image) return url_item("image_url", std::move(url));
  json::Value item = url_item("document_url", std::move(url));
  if (*file.filename) item.as_object().push_back("document_name", **file.filename);
  return item;
}

json::Value text_message(std::string_view role, std::string content) {
  json::Object out;
  out.push_back("role", role);
  out.push_back("content", std::move(content));
  return json::Value(std::move(out));
}

json::Value text_chunk(std::string text) {
  json::Object out;
  out.push_back("type", "text");
  out.push_back("text", std::move(text));
  return json::Value(std::move(out));
}

// An assistant turn's text as one string; with reasoning, the chunks in the turn's order, each
// reasoning as a "thinking" chunk, the form Mistral's replies carry it in.
json::Value assistant_content(const std::vector<ContentPart>& parts) {
  bool reasoned = false;
  for (const ContentPart& part : parts)
    if (const auto* reasoning = std::get_if<cp::Reasoning>(&part);
        reasoning && !reasoning->text.empty())
      reasoned = true;
  if (!reasoned) return json::Value(adapter::joined_text(parts));
  json::Array chunks;
  for (const ContentPart& part : parts) {
    if (const auto* text = std::get_if<cp::Text>(&part)) {
      if (!text->text.empty()) chunks.push_back(text_chunk(text->text));
    } else if (const auto* reasoning = std::get_if<cp::Reasoning>(&part)) {
      if (reasoning->text.empty()) continue;
      json::Array thinking;
      thinking.push_back(text_chunk(reasoning->text));
      json::Object chunk;
      chunk.push_back("type", "thinking");
      chunk.push_back("thinking", json::Value(std::move(thinking)));
      chunks.push_back(json::Value(std::move(chunk)));
    }
  }
  return json::Value(std::move(chunks));
}

}  // namespace

core::Result<std::optional<json::Value>> convert_mistral_user_part(const ContentPart& part) {
  return adapter::convert_part(
      "Mistral", part, file_form,
      [](const ContentPart& other) -> core::Result<std::optional<json::Value>> {
        if (const auto* text = std::get_if<cp::Text>(&other)) {
          json::Object out;
          out.push_back("type", "text");
          out.push_back("text", text->text);
          return json::Value(std::move(out));
        }
        // Tool calls and reasoning are refused and tool results sent as tool messages before a
        // user message is written.
        return std::nullopt;
      });
}

core::Result<json::Array> convert_mistral_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt,
    std::vector<core::Warning>& warnings) {
  core::Result<json::Array> placed = chat_completions::place_messages(
      prompt, "Mistral", true, warnings,
      [&prompt](const core::LanguageModelPromptMessage& m, std::size_t i,
                json::Array& out) -> core::Result<void> {
        if (m.role == core::MessageRole::System) {
          out.push_back(text_message("system", adapter::joined_text(m.content)));
          return {};
        }
        if (m.role == core::MessageRole::User) {
          json::Array content;
          content.reserve(m.content.size());
          for (const ContentPart& part : m.content) {
            core::Result<std::optional<json::Value>> item = convert_mistral_user_part(part);
            if (!item) return std::unexpected(std::move(item.error()));
            if (*item) content.push_back(std::move(**item));
          }
          json::Object user;
          user.push_back("role", "user");
          user.push_back("content", json::Value(std::move(content)));
          out.push_back(json::Value(std::move(user)));
          return {};
        }
        json::Array calls;
        for (const ContentPart& part : m.content)
          if (const auto* call = std::get_if<cp::ToolCall>(&part))
            calls.push_back(chat_completions::tool_call_json(*call, true));
        json::Object assistant;
        assistant.push_back("role", "assistant");
        assistant.push_back("content", assistant_content(m.content));
        if (!calls.empty()) assistant.push_back("tool_calls", json::Value(std::move(calls)));
        // A trailing assistant message is text for the model to continue, not a finished turn;
        // its tool results, sent after it, end the request instead.
        const bool last =
            i + 1 == prompt.size() && std::ranges::none_of(m.content, [](const ContentPart& part) {
              return std::holds_alternative<cp::ToolResult>(part);
            });
        if (last) assistant.push_back("prefix", true);
        out.push_back(json::Value(std::move(assistant)));
        return {};
      });
  // Reasoning goes back as thinking text alone: every signature stays behind.
  if (placed)
    if (std::optional<core::Warning> left_out = adapter::unsent_signatures(prompt, "Mistral"))
      warnings.push_back(std::move(*left_out));
  return placed;
}

}  // namespace qelvo::providers::mistral::detail
