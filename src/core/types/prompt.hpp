#pragma once

// The prompt in the two forms the system knows: as the caller writes it (`ModelPrompt`, a string
// or a list of `ModelMessage` whose content is a string or a part list) and standardised
// (`LanguageModelPromptMessage`, always a part list), as provider models receive it and
// recordings store it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/content_part.hpp"
#include "core/types/error.hpp"

namespace qelvo::core {

enum class MessageRole : std::uint8_t { System, User, Assistant, Tool };

// The text of a role ("system", "user", "assistant", "tool").
std::string_view role_name(MessageRole role) noexcept;

// A caller-side content: plain text or a list of parts. Read untagged, by the JSON type alone.
using MessageContent = std::variant<std::string, std::vector<ContentPart>>;

struct ModelMessage {
  MessageRole role = MessageRole::User;
  MessageContent content;
  // The message's own provider settings (an Anthropic cache breakpoint on the whole message, say),
  // passed to the adapter as the standardised message's.
  std::optional<json::Value> provider_options;
  friend bool operator==(const ModelMessage&, const ModelMessage&) = default;
};

// The caller's prompt: one string (a single user message) or a message list.
using ModelPrompt = std::variant<std::string, std::vector<ModelMessage>>;

struct LanguageModelPromptMessage {
  MessageRole role = MessageRole::User;
  std::vector<ContentPart> content;
  std::optional<json::Value> provider_options;
  friend bool operator==(const LanguageModelPromptMessage&,
                         const LanguageModelPromptMessage&) = default;
};

// Reads the caller's prompt from a parsed value. Every failure, whatever its inner reason, is
// "data did not match any variant of untagged enum ModelPrompt"; read as a caller's record (under
// a watch, core/json/key_watch.hpp) it is the reason, named by its place ("missing field
// `content` in `prompt[1]`"), and a message in OpenAI's form is told the form taken.
[[nodiscard]] json::Expected<ModelPrompt> read_model_prompt(json::Value&& value);
[[nodiscard]] json::Expected<ModelPrompt> read_model_prompt(const json::Value& value);

// The rules a prompt must keep beyond its JSON shape, checked before anything is sent: a tool
// message holds tool-result parts only (a text content there, the chat-completions habit, would
// be dropped by some providers and sent as user text by others), and a system message holds no
// file part (no provider's system instruction takes one). An invalid-prompt error names the
// message and shows the shape it takes. A file part's inline data that is no base64 (a data URL
// without ";base64", a second data URL prefix, other text) fails as an invalid argument naming
// the part ("messages[0].content[1]") and why.
[[nodiscard]] std::optional<CoreError> check_model_prompt(const ModelPrompt& prompt);

// Reads standardised messages back from JSON text (a recording); failures are positioned.
[[nodiscard]] json::Expected<LanguageModelPromptMessage> read_prompt_message(std::string_view text);
[[nodiscard]] json::Expected<std::vector<LanguageModelPromptMessage>> read_prompt_messages(
    std::string_view text);

// {"role":...,"content":...}; a string content stays a JSON string.
[[nodiscard]] std::string model_message_to_json(const ModelMessage& message);
// {"role":...,"content":[...],"provider_options":...}, always all three keys.
[[nodiscard]] std::string prompt_message_to_json(const LanguageModelPromptMessage& message);
[[nodiscard]] json::Value prompt_message_to_value(const LanguageModelPromptMessage& message);
[[nodiscard]] json::Value prompt_messages_to_value(
    const std::vector<LanguageModelPromptMessage>& messages);

// The text of the first part when it is a text part, else the parts as compact JSON ("[]" for
// none). The replay matcher compares message texts with it.
[[nodiscard]] std::string content_text_or_json(const std::vector<ContentPart>& content);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Enum<core::MessageRole> {
  static constexpr std::array<std::string_view, 4> names{"system", "user", "assistant", "tool"};
};

// Caller-side: a string, else an array of parts whose tags may also be numbers.
template <>
struct Reader<core::MessageContent> {
  static Expected<core::MessageContent> read(Input in);
};

template <>
struct Emit<core::MessageContent> {
  template <class W>
  static void emit(W& w, const core::MessageContent& content) {
    if (const std::string* text = std::get_if<std::string>(&content))
      w.value(std::string_view(*text));
    else
      Emit<std::vector<core::ContentPart>>::emit(w, std::get<1>(content));
  }
};

template <>
struct Reader<core::ModelPrompt> {
  static Expected<core::ModelPrompt> read(Input in);
};

template <>
struct Record<core::ModelMessage> {
  static constexpr std::string_view name = "ModelMessage";
  static constexpr auto fields = std::tuple{
      field("role", &core::ModelMessage::role), field("content", &core::ModelMessage::content),
      field("provider_options", &core::ModelMessage::provider_options, omit_if_none)};
};

// The record, whose refusal of a caller's message in OpenAI's form says which form is taken.
template <>
struct Reader<core::ModelMessage> {
  static Expected<core::ModelMessage> read(Input in);
};

template <>
struct Record<core::LanguageModelPromptMessage> {
  static constexpr std::string_view name = "LanguageModelPromptMessage";
  using T = core::LanguageModelPromptMessage;
  static constexpr auto fields = std::tuple{field("role", &T::role), field("content", &T::content),
                                            field("provider_options", &T::provider_options)};
};

}  // namespace qelvo::json
