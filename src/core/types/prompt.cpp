#include "core/types/prompt.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/types/inline_data.hpp"

namespace qelvo::core {

std::string_view role_name(MessageRole role) noexcept {
  return json::Enum<MessageRole>::names[static_cast<std::size_t>(role)];
}

json::Expected<ModelPrompt> read_model_prompt(json::Value&& value) {
  return json::from_value<ModelPrompt>(std::move(value));
}

json::Expected<ModelPrompt> read_model_prompt(const json::Value& value) {
  return json::from_value<ModelPrompt>(value);
}

namespace {

// No provider has a form for a file in its system instruction: one there would be lost.
std::optional<CoreError> check_system_message(const ModelMessage& message, std::size_t index) {
  if (message.role != MessageRole::System) return std::nullopt;
  const auto* parts = std::get_if<std::vector<ContentPart>>(&message.content);
  if (parts == nullptr) return std::nullopt;
  for (const ContentPart& part : *parts) {
    if (!is_file_part(part)) continue;
    return CoreError::invalid_prompt(
        fmt::format("messages[{}] is a system message with a \"{}\" part; no provider takes "
                    "a file in its system instruction: give it in a user message",
                    index, part.type_tag()));
  }
  return std::nullopt;
}

// Inline data that no provider could decode is refused here, once for every provider.
std::optional<CoreError> check_inline_data(const ModelMessage& message, std::size_t index) {
  const auto* parts = std::get_if<std::vector<ContentPart>>(&message.content);
  if (parts == nullptr) return std::nullopt;
  for (std::size_t j = 0; j < parts->size(); ++j) {
    const ContentPart& part = (*parts)[j];
    if (std::optional<std::string> fault = inline_data_fault(part))
      return CoreError::invalid_argument(fmt::format("messages[{}].content[{}] (a \"{}\" part): {}",
                                                     index, j, part.type_tag(), *fault));
  }
  return std::nullopt;
}

}  // namespace

std::optional<CoreError> check_model_prompt(const ModelPrompt& prompt) {
  const auto* messages = std::get_if<std::vector<ModelMessage>>(&prompt);
  if (messages == nullptr) return std::nullopt;
  static constexpr std::string_view kToolShape =
      R"({"role":"tool","content":[{"type":"tool_result","tool_call_id":"call_1",)"
      R"("tool_name":"get_weather","result":"sunny"}]})";
  for (std::size_t i = 0; i < messages->size(); ++i) {
    const ModelMessage& message = (*messages)[i];
    if (std::optional<CoreError> file = check_system_message(message, i)) return file;
    if (std::optional<CoreError> data = check_inline_data(message, i)) return data;
    if (message.role != MessageRole::Tool) continue;
    std::string found;
    if (std::holds_alternative<std::string>(message.content)) {
      found = "text content";
    } else {
      for (const ContentPart& part : std::get<std::vector<ContentPart>>(message.content)) {
        if (std::holds_alternative<ContentPart::ToolResult>(part)) continue;
        found = fmt::format("a \"{}\" part", part.type_tag());
        break;
      }
    }
    if (found.empty()) continue;
    return CoreError::invalid_prompt(
        fmt::format("messages[{}] is a tool message with {}; a tool message holds only "
                    "tool_result parts, as in {}",
                    i, found, kToolShape));
  }
  return std::nullopt;
}

json::Expected<LanguageModelPromptMessage> read_prompt_message(std::string_view text) {
  return json::from_text<LanguageModelPromptMessage>(text);
}

json::Expected<std::vector<LanguageModelPromptMessage>> read_prompt_messages(
    std::string_view text) {
  return json::from_text<std::vector<LanguageModelPromptMessage>>(text);
}

std::string model_message_to_json(const ModelMessage& message) {
  return json::to_text(message);
}

std::string prompt_message_to_json(const LanguageModelPromptMessage& message) {
  return json::to_text(message);
}

json::Value prompt_message_to_value(const LanguageModelPromptMessage& message) {
  return json::to_value(message);
}

json::Value prompt_messages_to_value(const std::vector<LanguageModelPromptMessage>& messages) {
  return json::to_value(messages);
}

std::string content_text_or_json(const std::vector<ContentPart>& content) {
  if (!content.empty()) {
    if (const auto* text = std::get_if<ContentPart::Text>(&content.front())) return text->text;
  }
  // Writing into a string has no failure path, so there is no fallback text to hide one behind.
  return json::to_text(content);
}

}  // namespace qelvo::core

namespace qelvo::json {

Expected<core::MessageContent> Reader<core::MessageContent>::read(Input in) {
  // A caller's prompt is told what went wrong and where; elsewhere, like every untagged form,
  // the reason of the failed alternative is not kept.
  const bool caller = detail::key_watch() != nullptr;
  Value& node = in.value();
  if (node.is_string()) return core::MessageContent(in.take_string());
  if (node.is_array()) {
    std::vector<core::ContentPart> parts;
    parts.reserve(node.as_array().size());
    for (Value& element : node.as_array()) {
      detail::PathStep step(parts.size());
      Expected<core::ContentPart> part = core::read_caller_content_part(in.child(element));
      if (!part) {
        if (caller) return std::unexpected(std::move(part.error()));
        break;
      }
      parts.push_back(std::move(*part));
    }
    if (parts.size() == node.as_array().size()) return core::MessageContent(std::move(parts));
  }
  if (caller) return std::unexpected(in.invalid_type("a string or an array of parts"));
  return std::unexpected(in.custom(detail::untagged_failure("MessageContent")));
}

Expected<core::ModelMessage> Reader<core::ModelMessage>::read(Input in) {
  Expected<core::ModelMessage> message = read_record<core::ModelMessage>(in);
  // OpenAI's assistant turn holds its calls in `tool_calls` beside a null content; here they are
  // parts of the content.
  if (!message && detail::key_watch() != nullptr && in.value().is_object() &&
      in.value().find("tool_calls") != nullptr)
    message.error().message +=
        R"(; a message with OpenAI's `tool_calls` is not taken: give each call as a part of its )"
        R"(`content`, {"type": "tool_call", "tool_call_id": ..., "tool_name": ..., "input": {...}})";
  return message;
}

Expected<core::ModelPrompt> Reader<core::ModelPrompt>::read(Input in) {
  // A string can be nothing but the text alternative: taken, not tried on a borrowed node (which
  // would copy a long prompt's text).
  if (in.value().is_string()) return core::ModelPrompt(in.take_string());
  // A caller's prompt has one alternative left, whose reason is the prompt's.
  if (detail::key_watch() != nullptr) {
    if (!in.value().is_array())
      return std::unexpected(in.invalid_type("a string or an array of messages"));
    Expected<std::vector<core::ModelMessage>> messages =
        json::read<std::vector<core::ModelMessage>>(in);
    if (!messages) return std::unexpected(std::move(messages.error()));
    return core::ModelPrompt(std::move(*messages));
  }
  return read_untagged<core::ModelPrompt, std::vector<core::ModelMessage>>(in, "ModelPrompt");
}

}  // namespace qelvo::json
