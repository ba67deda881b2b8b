#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/json/write.hpp"
#include "provider_utils/adapter/chat_json.hpp"
#include "provider_utils/adapter/media_type.hpp"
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

// What Mistral's chat takes inline: the image formats of its vision models and PDF documents.
enum class MediaKind { Image, Document };

core::Result<MediaKind> media_kind(std::string_view media_type) {
  const std::string type = lower(media_type);
  if (type == "image/png" || type == "image/jpeg" || type == "image/jpg" || type == "image/webp" ||
      type == "image/gif" || adapter::is_wildcard_image_type(type))
    return MediaKind::Image;
  if (type == "application/pdf") return MediaKind::Document;
  return std::unexpected(core::CoreError::invalid_argument(
      fmt::format("Mistral takes images (PNG, JPEG, WebP, GIF) and PDF documents, not media type "
                  "\"{}\"",
                  media_type)));
}

// An image becomes an "image_url" item, a PDF a "document_url" item; `url` is a data URL or the
// caller's URL, unchanged.
core::Result<json::Value> media_item(std::string_view media_type, std::string url,
                                     const std::optional<std::string>& filename) {
  core::Result<MediaKind> kind = media_kind(media_type);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == MediaKind::Image) return url_item("image_url", std::move(url));
  json::Value item = url_item("document_url", std::move(url));
  if (filename) item.as_object().push_back("document_name", *filename);
  return item;
}

// A wildcard image type is resolved from the bytes, which a data URL must name exactly.
std::string bytes_media_type(std::string_view media_type, const core::Bytes& bytes) {
  if (!adapter::is_wildcard_image_type(media_type)) return std::string(media_type);
  return adapter::sniff_image_media_type(bytes).value_or("image/png");
}

json::Value text_message(std::string_view role, std::string content) {
  json::Object out;
  out.push_back("role", role);
  out.push_back("content", std::move(content));
  return json::Value(std::move(out));
}

}  // namespace

core::Result<std::optional<json::Value>> convert_mistral_user_part(const ContentPart& part) {
  using Item = core::Result<std::optional<json::Value>>;
  auto some = [](core::Result<json::Value> item) -> Item {
    if (!item) return std::unexpected(std::move(item.error()));
    return std::optional<json::Value>(std::move(*item));
  };
  return std::visit(
      [&](const auto& p) -> Item {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (std::is_same_v<P, cp::Text>) {
          json::Object out;
          out.push_back("type", "text");
          out.push_back("text", p.text);
          return json::Value(std::move(out));
        } else if constexpr (std::is_same_v<P, cp::Image>) {
          const std::string type = bytes_media_type(p.media_type, p.image);
          return some(media_item(type, adapter::base64_data_url(type, p.image), std::nullopt));
        } else if constexpr (std::is_same_v<P, cp::File>) {
          const std::string type = bytes_media_type(p.media_type, p.data);
          return some(media_item(type, adapter::base64_data_url(type, p.data), p.filename));
        } else if constexpr (std::is_same_v<P, cp::FileBase64>) {
          const std::string type = adapter::detect_image_media_type(p.media_type, p.data);
          return some(media_item(type, fmt::format("data:{};base64,{}", type, p.data), p.filename));
        } else if constexpr (std::is_same_v<P, cp::FileUrl>) {
          return some(media_item(p.media_type, p.url, std::nullopt));
        } else if constexpr (std::is_same_v<P, cp::FileReference>) {
          return std::unexpected(core::CoreError::invalid_argument(fmt::format(
              "Mistral takes no file references (media type \"{}\"); send the file inline or "
              "by URL",
              p.media_type)));
        } else if constexpr (std::is_same_v<P, cp::ToolCall>) {
          return chat_completions::tool_call_item(p);
        } else if constexpr (std::is_same_v<P, cp::ToolResult>) {
          json::Object out;
          out.push_back("type", "tool_result");
          out.push_back("tool_call_id", p.tool_call_id);
          out.push_back("content", p.result);
          return json::Value(std::move(out));
        } else {
          // Reasoning is the model's own and has no place in what the user says.
          return std::nullopt;
        }
      },
      static_cast<const ContentPart::variant_type&>(part));
}

core::Result<json::Array> convert_mistral_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt) {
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
        for (const ContentPart& part : m.content) {
          core::Result<std::optional<json::Value>> item = convert_mistral_user_part(part);
          if (!item) return std::unexpected(std::move(item.error()));
          if (*item) content.push_back(std::move(**item));
        }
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
            calls.push_back(chat_completions::tool_call_json(*call, true));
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
