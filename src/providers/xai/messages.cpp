/*
 * Turns a prompt into the "messages" array of a chat completions body. convert_xai_messages gives
 * place_messages a callback that picks a shape by role: system text is joined, user parts become a
 * string or an array, and what is neither is written as an assistant message. User parts go
 * through user_part, which has files written by file_form and writes text itself. A user part that
 * cannot be converted ends in an error, which travels back through user_message and the callback
 * to the caller.
 */
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/json/write.hpp"
#include "provider_utils/adapter/chat_json.hpp"
#include "provider_utils/adapter/file_part.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "provider_utils/adapter/part_signature.hpp"
#include "provider_utils/adapter/provider_options.hpp"
#include "providers/chat_completions/body.hpp"
#include "providers/xai/detail/messages.hpp"
#include "providers/xai/detail/option_members.hpp"

namespace qelvo::providers::xai::detail {

namespace {

namespace cp = core::content_part;
using core::ContentPart;

json::Value message(std::string_view role, json::Value content) {
  json::Object out;
  out.push_back("role", role);
  out.push_back("content", std::move(content));
  return json::Value(std::move(out));
}

// xAI's chat takes images (inline as a data URL, or by URL) and the files it holds, by id.
adapter::FilePartForm file_form(const adapter::FilePart& file) {
  // A reference wins over the media type: a file that has one is sent by its id even if it is an
  // image, so the image test below concerns only files without a reference.
  if (file.reference != nullptr) {
    std::expected<const json::Value*, std::string> id =
        adapter::provider_reference(*file.reference, "xai");
    if (!id) return adapter::invalid_file_part(std::move(id.error()));
    json::Object reference;
    // An id that is not a string is written as its JSON text, so the number 42 is sent as the
    // string "42".
    reference.push_back("file_id", (*id)->is_string() ? (*id)->as_string() : json::write(**id));
    json::Object out;
    out.push_back("type", "file");
    out.push_back("file", json::Value(std::move(reference)));
    return json::Value(std::move(out));
  }
  // What has no reference must be an image. Other files are refused here with the reason.
  if (!file.is_top_level("image"))
    return adapter::cannot_take("it takes images, and other files by reference");
  json::Object image_url;
  // A file with a URL sends that URL as it stands; otherwise its data is written into a data URL
  // under its exact media type.
  image_url.push_back("url",
                      file.url != nullptr ? *file.url : file.data_url(file.exact_media_type()));
  if (std::optional<std::string_view> detail =
          adapter::prompt_member(*file.provider_options, kXaiMember, kXaiPartKeys)
              .get(kXaiPartKeys.string("imageDetail")))
    image_url.push_back("detail", *detail);
  json::Object out;
  out.push_back("type", "image_url");
  out.push_back("image_url", json::Value(std::move(image_url)));
  return json::Value(std::move(out));
}

// Tool calls and reasoning are refused and tool results sent as tool messages before a user
// message is written: only text and files remain.
core::Result<std::optional<json::Value>> user_part(const ContentPart& part) {
  return adapter::convert_part(
      "xAI", part, file_form,
      [](const ContentPart& other) -> core::Result<std::optional<json::Value>> {
        const auto* text = std::get_if<cp::Text>(&other);
        // An empty optional means there is nothing to send for this part. It is not a failure, and
        // user_message skips it.
        if (text == nullptr) return std::nullopt;
        json::Object out;
        out.push_back("type", "text");
        out.push_back("text", text->text);
        return json::Value(std::move(out));
      });
}

// Tool results do not count when the shape is chosen: one tool result and one text make a single
// sent part, so the content is the plain string. A lone file, or two or more sent parts, gives an
// array.
core::Result<json::Value> user_message(const std::vector<ContentPart>& parts) {
  const auto sent = [](const ContentPart& part) {
    return !std::holds_alternative<cp::ToolResult>(part);
  };
  // A lone text is the plain content.
  if (std::ranges::count_if(parts, sent) == 1) {
    // The count of one guarantees that find_if finds a part, so its result can be dereferenced.
    if (const auto* text = std::get_if<cp::Text>(&*std::ranges::find_if(parts, sent)))
      return message("user", json::Value(text->text));
  }
  json::Array content;
  content.reserve(parts.size());
  for (const ContentPart& part : parts) {
    // Two layers are unwrapped: the Result tells whether the conversion failed, the optional
    // inside whether there is a part to send.
    core::Result<std::optional<json::Value>> converted = user_part(part);
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (*converted) content.push_back(std::move(**converted));
  }
  return message("user", json::Value(std::move(content)));
}

// The reasoning the model gave in the turn goes back beside its text, as xAI's replies carry it.
json::Value assistant_message(const std::vector<ContentPart>& parts) {
  // Calls keep the order of the parts. Reasoning parts are run together with no separator, so "ab"
  // and "c" go back as "abc".
  json::Array calls;
  std::string reasoning;
  for (const ContentPart& part : parts) {
    if (const auto* call = std::get_if<cp::ToolCall>(&part))
      calls.push_back(chat_completions::tool_call_json(*call, true));
    else if (const auto* thought = std::get_if<cp::Reasoning>(&part))
      reasoning += thought->text;
  }
  json::Object out;
  out.push_back("role", "assistant");
  // Content is written even for a turn that holds only tool calls, while the two members below are
  // left out when empty.
  out.push_back("content", adapter::joined_text(parts));
  if (!reasoning.empty()) out.push_back("reasoning_content", std::move(reasoning));
  if (!calls.empty()) out.push_back("tool_calls", json::Value(std::move(calls)));
  return json::Value(std::move(out));
}

}  // namespace

core::Result<json::Array> convert_xai_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt,
    std::vector<core::Warning>& warnings) {
  // On success the callback appends exactly one message per call. The warning about signatures is
  // added only after the whole placement succeeds, so a failed conversion does not carry it.
  core::Result<json::Array> placed = chat_completions::place_messages(
      prompt, "xAI", true, warnings,
      [](const core::LanguageModelPromptMessage& m, std::size_t,
         json::Array& out) -> core::Result<void> {
        if (m.role == core::MessageRole::System) {
          out.push_back(message("system", json::Value(adapter::joined_text(m.content))));
        } else if (m.role == core::MessageRole::User) {
          core::Result<json::Value> user = user_message(m.content);
          if (!user) return std::unexpected(std::move(user.error()));
          out.push_back(std::move(*user));
        } else {
          out.push_back(assistant_message(m.content));
        }
        return {};
      });
  // Reasoning goes back as text alone: every signature stays behind.
  if (placed)
    if (std::optional<core::Warning> left_out = adapter::unsent_signatures(prompt, "xAI"))
      warnings.push_back(std::move(*left_out));
  return placed;
}

}  // namespace qelvo::providers::xai::detail
