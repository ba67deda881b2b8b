/*
 * Builds the JSON messages of a request from a prompt. The entry point hands place_messages a
 * callback that picks a converter by role: system texts, user content, or an assistant message in
 * one of three forms. Content arrays are made part by part, and each part object passes through
 * finish_part, which adds its cache breakpoint. Errors travel back up as results, while reasoning
 * that cannot go back is noted per message and warned about once placement has succeeded. Part
 * options are read here on the understanding that check_chat_prompt_and_tools has already run over
 * the prompt.
 */
#include "providers/chat_completions/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

#include "core/encoding/base64.hpp"
#include "core/json/write.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/chat_json.hpp"
#include "provider_utils/adapter/file_part.hpp"
#include "provider_utils/adapter/part_signature.hpp"
#include "provider_utils/adapter/provider_options.hpp"
#include "providers/chat_completions/body.hpp"
#include "providers/chat_completions/detail/provider_options.hpp"

namespace qelvo::providers::chat_completions {

namespace {

namespace cp = core::content_part;
using core::ContentPart;
using core::MessageRole;

using PartResult = core::Result<std::optional<json::Value>>;

// The text of a JSON value inside another text: a string as itself, anything else compact.
std::string text_or_json(const json::Value& value) {
  // Writing a string through json::write would put quotes and escapes into the surrounding text,
  // so strings leave early. A file id of "abc" stays abc, and a numeric id of 12 becomes the text
  // 12.
  if (value.is_string()) return value.as_string();
  return json::write(value);
}

// The part's "prompt_cache_breakpoint", copied as given.
const json::Value* prompt_cache_breakpoint(const std::optional<json::Value>& provider_options,
                                           const ProviderProfile& profile) {
  // Null stands for no breakpoint, and callers pass it on to finish_part without testing it.
  return chat_part_options(provider_options, profile)
      .get(kChatPartKeys.object("promptCacheBreakpoint"));
}

// The last step of every part form, so that the breakpoint sits beside "type" on the part itself
// and not inside a nested object such as "file" or "image_url". The caller's value is copied in,
// which leaves the prompt untouched.
json::Value finish_part(json::Object part, const json::Value* breakpoint) {
  if (breakpoint != nullptr) part.push_back("prompt_cache_breakpoint", *breakpoint);
  return json::Value(std::move(part));
}

json::Value text_part(const std::string& text, const json::Value* breakpoint) {
  json::Object part;
  part.push_back("type", "text");
  part.push_back("text", text);
  return finish_part(std::move(part), breakpoint);
}

// The chat-completions form of a file part: an image by URL or data URL, WAV or MP3 audio and
// PDF documents inline, and a file the endpoint holds by its id. What it cannot take fails as an
// invalid argument, as it always has on this protocol.
adapter::FilePartForm file_form(const adapter::FilePart& in, std::size_t index,
                                const ProviderProfile& profile) {
  // Read before the branches because every accepted form ends in finish_part with it.
  const json::Value* breakpoint = prompt_cache_breakpoint(*in.provider_options, profile);
  auto refuse = [](std::string reason) { return adapter::invalid_file_part(std::move(reason)); };

  // A reference is looked at before the media type, so a file held by the endpoint goes out as a
  // "file" part even when it is an image or a sound. The id is looked up under "openai" whatever
  // the profile, and a failed lookup becomes the reason of the refusal.
  if (in.reference != nullptr) {
    auto id = adapter::provider_reference(*in.reference, "openai");
    if (!id) return refuse(std::move(id.error()));
    json::Object file;
    file.push_back("file_id", text_or_json(**id));
    json::Object part;
    part.push_back("type", "file");
    part.push_back("file", json::Value(std::move(file)));
    return finish_part(std::move(part), breakpoint);
  }

  if (in.is_top_level("image")) {
    json::Object image_url;
    // A given URL is passed on as it is; only a file without one is written as a data URL, under
    // its exact media type.
    image_url.push_back("url", in.url != nullptr ? *in.url : in.data_url(in.exact_media_type()));
    if (std::optional<std::string_view> detail = chat_part_options(*in.provider_options, profile)
                                                     .get(kChatPartKeys.string("imageDetail")))
      image_url.push_back("detail", *detail);
    json::Object part;
    part.push_back("type", "image_url");
    part.push_back("image_url", json::Value(std::move(image_url)));
    return finish_part(std::move(part), breakpoint);
  }
  if (in.is_top_level("audio")) {
    // Tested before the format, so audio given by URL is refused for the URL even if its format
    // would be refused too.
    if (in.url != nullptr) return refuse("audio goes inline only, not by URL");
    std::string_view format;
    if (in.is_type("audio/wav"))
      format = "wav";
    else if (in.is_type("audio/mp3") || in.is_type("audio/mpeg"))
      format = "mp3";
    else
      return refuse("the audio it takes is WAV or MP3");
    json::Object audio;
    audio.push_back("data", in.base64_text());
    audio.push_back("format", format);
    json::Object part;
    part.push_back("type", "input_audio");
    part.push_back("input_audio", json::Value(std::move(audio)));
    return finish_part(std::move(part), breakpoint);
  }
  // A bare "application" gets a reason of its own here; further down it would end in the general
  // refusal, which would not tell the caller that the subtype is what is lacking.
  if (in.is_type("application")) return refuse("the media type names no subtype");
  if (in.is_type("application/pdf")) {
    if (in.url != nullptr) return refuse("PDF documents go inline only, not by URL");
    json::Object file;
    // The caller's file name wins. Otherwise the part's position names the document: index 2 gives
    // "part-2.pdf".
    file.push_back("filename", *in.filename ? **in.filename : fmt::format("part-{}.pdf", index));
    file.push_back("file_data", in.data_url("application/pdf"));
    json::Object part;
    part.push_back("type", "file");
    part.push_back("file", json::Value(std::move(file)));
    return finish_part(std::move(part), breakpoint);
  }
  return refuse("it takes images, WAV and MP3 audio and PDF documents");
}

// The result has three outcomes: an error refuses the part, an empty optional means it has no
// place in the content, and a value is the finished part. Callers must test the error before they
// look into the optional.
PartResult convert_content_part(std::string_view provider, const ContentPart& part,
                                std::size_t index, const ProviderProfile& profile) {
  return adapter::convert_part(
      provider, part,
      [index, &profile](const adapter::FilePart& file) { return file_form(file, index, profile); },
      [&profile](const ContentPart& other) -> PartResult {
        if (const auto* text = std::get_if<cp::Text>(&other))
          return text_part(text->text, prompt_cache_breakpoint(text->provider_options, profile));
        return std::nullopt;  // reasoning and tool calls have no content form
      });
}

// Every text of a system (or developer) message, as one string, the texts joined as a plain user
// content joins them, while none carries a cache breakpoint; else as the array of text parts
// both message types take. Its other parts were refused before.
json::Value convert_system_message(const std::vector<ContentPart>& parts, std::string_view role,
                                   const ProviderProfile& profile) {
  // Used in two ways: any_of takes the pointer as a yes or no, and the loop hands the same pointer
  // to text_part. Parts that are not text give null and so never force the array form.
  const auto breakpoint = [&profile](const ContentPart& part) -> const json::Value* {
    const auto* text = std::get_if<cp::Text>(&part);
    return text != nullptr ? prompt_cache_breakpoint(text->provider_options, profile) : nullptr;
  };
  json::Value content(adapter::joined_text(parts));
  // One breakpoint turns the whole content into an array. Of three texts where only the second has
  // one, all three become separate parts, and only the second carries the member.
  if (std::ranges::any_of(parts, breakpoint)) {
    json::Array array;
    for (const ContentPart& part : parts)
      if (const auto* text = std::get_if<cp::Text>(&part))
        array.push_back(text_part(text->text, breakpoint(part)));
    content = json::Value(std::move(array));
  }
  json::Object message;
  message.push_back("role", role);
  message.push_back("content", std::move(content));
  return json::Value(std::move(message));
}

// The "content" of a user message, or of an assistant message without tool calls: a plain string
// while every kept part is a text part without provider options, else an array of parts. Its
// tool results go as tool messages, and an assistant's reasoning beside the content.
core::Result<json::Value> convert_content(std::string_view provider,
                                          const std::vector<ContentPart>& parts, bool assistant,
                                          const ProviderProfile& profile) {
  auto kept = [](const ContentPart& part) {
    return !std::holds_alternative<cp::Reasoning>(part) &&
           !std::holds_alternative<cp::ToolResult>(part);
  };
  // With no kept part at all, such as a message of reasoning alone, this stays true and the
  // content is a string, not an empty array.
  bool plain = true;
  for (const ContentPart& part : parts) {
    if (!kept(part)) continue;
    const auto* text = std::get_if<cp::Text>(&part);
    // Having provider options at all is enough for the array form, even if they hold no
    // breakpoint; the system message differs in testing for the breakpoint itself.
    if (text == nullptr || text->provider_options) {
      plain = false;
      break;
    }
  }
  if (plain) return json::Value(adapter::joined_text(parts));
  json::Array array;
  // The positions that name unnamed documents: a user message's tool results count in them, as
  // they did while they stood in its content, so that the names stay as they were.
  std::size_t index = 0;
  for (const ContentPart& part : parts) {
    if (!kept(part)) {
      if (!assistant && std::holds_alternative<cp::ToolResult>(part)) ++index;
      continue;
    }
    // The number is used up even when the part converts to nothing. For a tool result, a text and
    // an unnamed PDF, a user message counts 0, 1, 2 and names the file "part-2.pdf"; an assistant
    // message skips the tool result and names it "part-1.pdf". Reasoning is not counted in either.
    PartResult converted = convert_content_part(provider, part, index++, profile);
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (*converted) array.push_back(std::move(**converted));
  }
  return json::Value(std::move(array));
}

// An assistant message sorted by kind, for the forms that send its text as one string. The order
// between text, reasoning and calls is lost; the order within each kind is kept.
struct AssistantParts {
  std::string text;
  std::string reasoning;
  json::Array tool_calls;
};

// Pieces are appended with nothing between them, so "Hel" and "lo" give "Hello". Parts of any
// other kind add nothing, and the provider options of text parts are not read.
AssistantParts collect_assistant_parts(const std::vector<ContentPart>& parts) {
  AssistantParts out;
  for (const ContentPart& part : parts) {
    if (const auto* text = std::get_if<cp::Text>(&part))
      out.text += text->text;
    else if (const auto* reasoning = std::get_if<cp::Reasoning>(&part))
      out.reasoning += reasoning->text;
    else if (const auto* call = std::get_if<cp::ToolCall>(&part))
      out.tool_calls.push_back(tool_call_json(*call));
  }
  return out;
}

// Serves the form whose content comes from convert_content, which skips reasoning; the pieces are
// joined as in collect_assistant_parts.
std::string reasoning_text(const std::vector<ContentPart>& parts) {
  std::string out;
  for (const ContentPart& part : parts)
    if (const auto* reasoning = std::get_if<cp::Reasoning>(&part)) out += reasoning->text;
  return out;
}

// Decides between the last two assistant forms, so a single call anywhere in the message is
// enough.
bool has_tool_call(const std::vector<ContentPart>& parts) {
  for (const ContentPart& part : parts)
    if (std::holds_alternative<cp::ToolCall>(part)) return true;
  return false;
}

// The assistant message of `parts`; `left_out` is set when it holds reasoning that the endpoint
// takes no member for.
core::Result<json::Value> convert_assistant_message(std::string_view provider,
                                                    const std::vector<ContentPart>& parts,
                                                    const ProviderProfile& profile,
                                                    bool& left_out) {
  json::Object message;
  message.push_back("role", "assistant");
  // Empty reasoning neither writes the member nor sets the flag, so a message without any causes
  // no warning. A profile without a reasoning key drops the text and leaves the flag for the
  // caller to report.
  auto give_back = [&](std::string reasoning) {
    if (reasoning.empty()) return;
    if (profile.assistant_reasoning_key)
      message.push_back(*profile.assistant_reasoning_key, std::move(reasoning));
    else
      left_out = true;
  };
  // In this form the content stays a string even when there is no text, and "tool_calls" is
  // written only if there are calls, so an empty array is not sent.
  if (profile.text_assistant_messages) {
    AssistantParts collected = collect_assistant_parts(parts);
    message.push_back("content", std::move(collected.text));
    give_back(std::move(collected.reasoning));
    if (!collected.tool_calls.empty())
      message.push_back("tool_calls", json::Value(std::move(collected.tool_calls)));
  } else if (has_tool_call(parts)) {
    AssistantParts collected = collect_assistant_parts(parts);
    // Beside tool calls, missing text is sent as null, not as an empty string. The list pushed
    // next cannot be empty, since has_tool_call found a call of the same kind that was collected.
    message.push_back(
        "content", collected.text.empty() ? json::Value() : json::Value(std::move(collected.text)));
    message.push_back("tool_calls", json::Value(std::move(collected.tool_calls)));
    give_back(std::move(collected.reasoning));
  } else {
    // The only assistant form that can fail, because it alone converts files and other parts one
    // by one.
    core::Result<json::Value> content = convert_content(provider, parts, true, profile);
    if (!content) return std::unexpected(std::move(content.error()));
    message.push_back("content", std::move(*content));
    give_back(reasoning_text(parts));
  }
  return json::Value(std::move(message));
}

}  // namespace

core::Result<json::Array> convert_chat_messages(
    const std::vector<core::LanguageModelPromptMessage>& messages, SystemMessageMode mode,
    const ProviderProfile& profile, std::string_view provider,
    std::vector<core::Warning>* warnings) {
  // Takes the warnings when the caller wants none, so the code below can add to `warned` without a
  // null test.
  std::vector<core::Warning> unused;
  std::vector<core::Warning>& warned = warnings != nullptr ? *warnings : unused;
  // Positions of the messages whose reasoning was dropped, gathered so that one warning can name
  // them all.
  std::vector<std::size_t> reasoning_left_out;
  core::Result<json::Array> placed = place_messages(
      messages, provider, false, warned,
      [&](const core::LanguageModelPromptMessage& message, std::size_t index,
          json::Array& out) -> core::Result<void> {
        if (message.role == MessageRole::System) {
          // With the mode `remove` neither branch applies: nothing is appended, and the message
          // still counts as converted.
          if (mode == SystemMessageMode::system)
            out.push_back(convert_system_message(message.content, "system", profile));
          else if (mode == SystemMessageMode::developer)
            out.push_back(convert_system_message(message.content, "developer", profile));
          return {};
        }
        if (message.role == MessageRole::User) {
          core::Result<json::Value> content =
              convert_content(provider, message.content, false, profile);
          if (!content) return std::unexpected(std::move(content.error()));
          json::Object user;
          user.push_back("role", "user");
          user.push_back("content", std::move(*content));
          out.push_back(json::Value(std::move(user)));
          return {};
        }
        // Every role other than System and User is converted as an assistant message.
        bool left_out = false;
        core::Result<json::Value> assistant =
            convert_assistant_message(provider, message.content, profile, left_out);
        if (!assistant) return std::unexpected(std::move(assistant.error()));
        out.push_back(std::move(*assistant));
        if (left_out) reasoning_left_out.push_back(index);
        return {};
      });
  // Waits for the placement to succeed, since a failed conversion sends no message that could lack
  // its reasoning.
  if (placed && !reasoning_left_out.empty())
    warned.push_back(adapter::unsent_reasoning(
        fmt::format("{} takes no reasoning back in assistant messages", provider),
        reasoning_left_out));
  // Reasoning goes back as text alone: every signature stays behind.
  if (placed) {
    if (std::optional<core::Warning> left_out =
            adapter::unsent_signatures(messages, provider, reasoning_left_out))
      warned.push_back(std::move(*left_out));
  }
  return placed;
}

}  // namespace qelvo::providers::chat_completions
