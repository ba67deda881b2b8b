#include <fmt/format.h>

#include <utility>

#include "core/encoding/base64.hpp"
#include "core/recording/redact.hpp"
#include "core/types/tool_result_output.hpp"
#include "core/types/unicode_space.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/file_part.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "provider_utils/adapter/part_placement.hpp"
#include "provider_utils/adapter/part_signature.hpp"
#include "provider_utils/adapter/tool_input.hpp"
#include "provider_utils/adapter/tool_output.hpp"
#include "provider_utils/adapter/tool_result_file.hpp"
#include "providers/bedrock/detail/mapping.hpp"
#include "providers/bedrock/detail/option_members.hpp"
#include "providers/bedrock/detail/prompt.hpp"
#include "providers/bedrock/detail/unicode.hpp"

namespace qelvo::providers::bedrock::detail {
namespace {

using json::Array;
using json::Object;
using json::Value;

Value object1(std::string key, Value value) {
  Object o;
  o.set(std::move(key), std::move(value));
  return Value(std::move(o));
}

Value text_block(Value text) {
  return object1("text", std::move(text));
}

std::string_view lookup(std::string_view media_type,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> table,
                        std::string_view fallback) {
  for (const auto& [type, format] : table)
    if (type == media_type) return format;
  return fallback;
}

// The part's own settings for Bedrock: each key under "bedrock", else under "amazonBedrock".
adapter::Member bedrock_options(const std::optional<Value>& options) {
  return adapter::prompt_member(options, kBedrockPartMembers);
}

bool citations_on(const std::optional<Value>& options) {
  return bedrock_options(options)
      .get(kBedrockPartKeys.record("citations"))
      .get(kCitationsKeys.boolean("enabled"))
      .value_or(false);
}

// The part's cache point: "bedrock" first, then "amazonBedrock".
std::optional<Value> cache_point(const std::optional<Value>& options) {
  if (const Value* v = bedrock_options(options).get(kBedrockPartKeys.object("cachePoint")))
    return object1("cachePoint", *v);
  return std::nullopt;
}

std::optional<Value> cache_point_of(const core::ContentPart& part) {
  return std::visit(
      [](const auto& p) -> std::optional<Value> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, core::ContentPart::Text> ||
                      std::is_same_v<P, core::ContentPart::Image> ||
                      std::is_same_v<P, core::ContentPart::File> ||
                      std::is_same_v<P, core::ContentPart::FileBase64> ||
                      std::is_same_v<P, core::ContentPart::FileUrl>)
          return cache_point(p.provider_options);
        else
          return std::nullopt;
      },
      static_cast<const core::ContentPart::variant_type&>(part));
}

// The signatures Bedrock takes back as its own: those of its answers, and those Anthropic's
// answers (direct or on AWS) gave for Claude's thinking. Anthropic's extended thinking
// documentation ("Thinking encryption"): signature values are compatible across platforms (the
// Claude API, Amazon Bedrock and Vertex AI).
constexpr std::string_view kBedrockSignatureMembers[] = {"bedrock", "amazonBedrock", "anthropic"};
constexpr adapter::SignatureFamily kBedrockSignatures{"Bedrock Converse", kBedrockSignatureMembers};

// The reasoning's signature, or the redacted reasoning, that a Bedrock reply gave with it.
std::optional<std::string> own_string(const std::optional<Value>& options,
                                      adapter::Key<adapter::KeyType::String> key) {
  if (std::optional<std::string_view> value = bedrock_options(options).get(key))
    return std::string(*value);
  return std::nullopt;
}

// A file of a tool result as Converse takes it there: as a file part, except audio, which a
// tool result has no block for.
adapter::FilePartForm tool_result_file_form(const adapter::FilePart& file, std::uint32_t& counter) {
  if (file.is_top_level("audio"))
    return adapter::cannot_take(
        "Bedrock Converse takes images, documents and videos in a tool result, no audio");
  return bedrock_file_form(file, counter);
}

core::Result<Array> tool_result_content(const core::ContentPart::ToolResult& part,
                                        std::uint32_t& counter) {
  const adapter::ToolOutput output = adapter::read_tool_output(part.result);
  if (const json::Array* items = output.items()) {
    const std::vector<core::ToolResultFile> files = core::tool_result_files(part.result);
    Array blocks;
    for (const Value& item : *items) {
      if (const core::ToolResultFile* file = core::file_of_item(files, item)) {
        core::Result<Value> block = adapter::convert_tool_result_file(
            kProvider, part, *file,
            [&counter](const adapter::FilePart& f) { return tool_result_file_form(f, counter); });
        if (!block) return std::unexpected(std::move(block.error()));
        blocks.push_back(std::move(*block));
      } else {
        blocks.push_back(text_block(Value(adapter::content_item_text(item))));
      }
    }
    return blocks;
  }
  // Every other form goes as text, where a file would be its base64 letters.
  if (core::Result<void> none = adapter::refuse_tool_result_files(
          kProvider, part,
          R"(Bedrock Converse takes a tool result's files in a content output, {"type": )"
          R"("content", "value": [...]})");
      !none)
    return std::unexpected(std::move(none.error()));
  return Array{text_block(Value(output.text()))};
}

enum class Group { System, User, Assistant };

Group group_of(core::MessageRole role) {
  switch (role) {
    case core::MessageRole::System:
      return Group::System;
    case core::MessageRole::Assistant:
      return Group::Assistant;
    default:
      return Group::User;
  }
}

struct Converter {
  std::uint32_t counter = 0;
  BedrockPrompt out;
  std::vector<std::size_t> files_left_out;  // the assistant messages sent without their files

  core::Result<void> user_part(const core::ContentPart& part, Array& blocks) {
    using CP = core::ContentPart;
    core::Result<std::optional<Value>> block = adapter::convert_part(
        kProvider, part,
        [this](const adapter::FilePart& file) { return bedrock_file_form(file, counter); },
        [this](const CP& other) -> core::Result<std::optional<Value>> {
          if (const auto* t = std::get_if<CP::Text>(&other)) return text_block(Value(t->text));
          if (const auto* r = std::get_if<CP::ToolResult>(&other)) {
            core::Result<Array> content = tool_result_content(*r, counter);
            if (!content) return std::unexpected(std::move(content.error()));
            Object inner;
            inner.set("toolUseId", Value(r->tool_call_id));
            inner.set("content", Value(std::move(*content)));
            if (adapter::tool_result_failed(*r)) inner.set("status", Value("error"));
            return object1("toolResult", Value(std::move(inner)));
          }
          return std::nullopt;
        });
    if (!block) return std::unexpected(std::move(block.error()));
    if (*block) blocks.push_back(std::move(**block));
    return {};
  }

  static void assistant_text(std::string_view text, bool has_reasoning, bool trim_last,
                             Array& blocks) {
    const std::string_view trimmed = core::trim_unicode_space(text);
    if (trimmed.empty() && !has_reasoning) return;
    blocks.push_back(text_block(Value(std::string(trim_last ? trimmed : text))));
  }

  core::Result<void> assistant_part(const core::ContentPart& part,
                                    std::span<const core::ContentPart> message, std::size_t index,
                                    bool has_reasoning, bool trim_last, Array& blocks) {
    using CP = core::ContentPart;
    if (const auto* t = std::get_if<CP::Text>(&part)) {
      assistant_text(t->text, has_reasoning, trim_last, blocks);
    } else if (const auto* r = std::get_if<CP::Reasoning>(&part)) {
      // Reasoning another provider signed is reasoning without a signature Converse takes.
      if (adapter::signature_origin(part, message, kBedrockSignatures).kind ==
          adapter::SignatureOrigin::Kind::Foreign) {
        ++unsigned_reasoning_;
        return {};
      }
      std::optional<std::string> signature = r->signature;
      if (!signature)
        signature = own_string(r->provider_options, kBedrockPartKeys.string("signature"));
      if (signature) {
        Object text;
        text.set("text", Value(r->text));
        text.set("signature", Value(std::move(*signature)));
        blocks.push_back(
            object1("reasoningContent", object1("reasoningText", Value(std::move(text)))));
      } else if (std::optional<std::string> redacted =
                     own_string(r->provider_options, kBedrockPartKeys.string("redactedData"))) {
        blocks.push_back(object1("reasoningContent", object1("redactedContent", Value(*redacted))));
      } else {
        ++unsigned_reasoning_;
      }
    } else if (const auto* c = std::get_if<CP::ToolCall>(&part)) {
      const bool server = is_server_tool_use(c->provider_options);
      if (!server && c->provider_executed.value_or(false)) {
        left_out_provider_part(c->tool_name);
        return {};
      }
      Object use;
      use.set("toolUseId", Value(c->tool_call_id));
      // A system tool goes back under Bedrock's own name for it.
      use.set("name", Value(server ? c->tool_name : sanitize_tool_name(c->tool_name)));
      use.set("input", adapter::object_tool_input(kProvider, *c, index, out.warnings));
      if (server) use.set("type", Value(kServerToolUse));
      blocks.push_back(object1("toolUse", Value(std::move(use))));
    } else if (const auto* r = std::get_if<CP::ToolResult>(&part)) {
      core::Result<std::optional<Value>> block = server_tool_result(*r);
      if (!block) return std::unexpected(std::move(block.error()));
      if (*block)
        blocks.push_back(std::move(**block));
      else if (r->provider_executed.value_or(false))
        left_out_provider_part(r->tool_name.value_or(""));
      else
        return carry(part, *r, index);
    }
    return {};
  }

  // The result of one of the caller's tools, given in an assistant message: Converse takes it in
  // a user message only, so it opens the user message after that turn.
  core::Result<void> carry(const core::ContentPart& part,
                           const core::ContentPart::ToolResult& result, std::size_t index) {
    out.warnings.push_back(adapter::moved_tool_result(
        kProvider, result, core::MessageRole::Assistant, index, "user message", false));
    if (carried_.empty()) carried_from_ = index;
    return user_part(part, carried_);  // a file in the result it cannot take fails the call
  }

  // The results carried with no user message after them: a user message of their own, or the
  // end of the user message before them when the assistant turn between was left out.
  void send_carried() {
    if (!carried_.empty())
      write("user", std::exchange(carried_, Array()), std::exchange(join_next_, false),
            carried_from_);
  }

  // A message of `role`, beginning with the prompt message at `origin`; `join`: one was left out
  // since the last written, and Converse takes only alternating roles, so blocks of the last
  // message's role join it.
  void write(std::string_view role, Array blocks, bool join, std::size_t origin) {
    if (join && !out.messages.empty()) {
      Value& last = out.messages.back();
      if (last.find("role")->as_string() == role) {
        Array& content = last.find("content")->as_array();
        for (Value& block : blocks)
          content.push_back(std::move(block));
        return;
      }
    }
    Object message;
    message.set("role", Value(role));
    message.set("content", Value(std::move(blocks)));
    out.messages.emplace_back(std::move(message));
    out.origins.push_back(origin);
  }

  // Another provider's server tool (a web search of Anthropic's, say) cannot run here: its call
  // would go as the caller's own, without a result, and Converse would refuse the request.
  void left_out_provider_part(std::string_view tool_name) {
    out.warnings.push_back(core::Warning::other(
        "Bedrock Converse cannot take back a call or result of the provider-executed tool `" +
        std::string(tool_name) + "` that Bedrock did not run: it is left out"));
  }

  static bool is_server_tool_use(const std::optional<Value>& options) {
    return bedrock_options(options).get(kBedrockPartKeys.string("type")) == kServerToolUse;
  }

  // A system tool's result as Bedrock gave it, beside its call in the assistant message: its
  // type, status and result blocks come back from the part's Bedrock settings.
  core::Result<std::optional<Value>> server_tool_result(const core::ContentPart::ToolResult& part) {
    const adapter::Member own = bedrock_options(part.provider_options);
    if (own.empty()) return std::nullopt;
    const std::optional<std::string_view> type = own.get(kBedrockPartKeys.string("type"));
    const std::optional<std::string_view> status = own.get(kBedrockPartKeys.string("status"));
    const Value* content = own.get(kBedrockPartKeys.array("content"));
    if (!content) content = part.result.is_array() ? &part.result : nullptr;
    if (!content && !type) return std::nullopt;
    core::Result<Array> blocks =
        content ? core::Result<Array>(content->as_array()) : tool_result_content(part, counter);
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    Object inner;
    inner.set("toolUseId", Value(part.tool_call_id));
    inner.set("content", Value(std::move(*blocks)));
    if (status) inner.set("status", Value(*status));
    if (type) inner.set("type", Value(*type));
    return object1("toolResult", Value(std::move(inner)));
  }

  core::Result<void> group(const std::vector<core::LanguageModelPromptMessage>& prompt,
                           std::size_t begin, std::size_t end, Group kind) {
    if (kind == Group::System) {
      for (std::size_t m = begin; m < end; ++m) {
        // Converse has one system list: a system message within the conversation joins it.
        if (begin > 0)
          out.warnings.push_back(adapter::moved_system_message(kProvider, m, "`system`"));
        for (const core::ContentPart& part : prompt[m].content) {
          if (const auto* t = std::get_if<core::ContentPart::Text>(&part))
            out.system.push_back(text_block(Value(t->text)));
          if (auto cp = cache_point_of(part)) out.system.push_back(std::move(*cp));
        }
      }
      return {};
    }
    Array blocks;
    if (kind == Group::User)
      blocks = std::exchange(carried_, Array());
    else
      send_carried();
    for (std::size_t m = begin; m < end; ++m) {
      std::optional<core::LanguageModelPromptMessage> without_files;
      if (kind == Group::Assistant) without_files = adapter::without_file_parts(prompt[m]);
      if (without_files) files_left_out.push_back(m);
      const auto& content = without_files ? without_files->content : prompt[m].content;
      bool has_reasoning = false;
      for (const auto& part : content)
        has_reasoning = has_reasoning || std::holds_alternative<core::ContentPart::Reasoning>(part);
      const bool last_message = m + 1 == prompt.size();
      for (std::size_t p = 0; p < content.size(); ++p) {
        if (kind == Group::User) {
          if (core::Result<void> done = user_part(content[p], blocks); !done) return done;
        } else if (core::Result<void> done =
                       assistant_part(content[p], content, m, has_reasoning,
                                      last_message && p + 1 == content.size(), blocks);
                   !done) {
          return done;
        }
        if (auto cp = cache_point_of(content[p])) blocks.push_back(std::move(*cp));
      }
    }
    // Reasoning without its signature has no Converse form; its text is the model's thought, not
    // what it said, so it does not go as text either.
    const std::uint32_t unsigned_reasoning = std::exchange(unsigned_reasoning_, 0);
    if (unsigned_reasoning > 0)
      out.warnings.push_back(core::Warning::unsupported(
          "reasoning",
          "Bedrock Converse takes reasoning back only with the signature (or the redacted data) "
          "its reply gave: the assistant message at prompt index " +
              std::to_string(begin) + " has " + std::to_string(unsigned_reasoning) +
              " reasoning part(s) without one, which are not sent" +
              (blocks.empty() ? "; left with nothing, the message is not sent" : "")));
    const std::string_view role = kind == Group::User ? "user" : "assistant";
    if (blocks.empty()) {
      // Converse refuses a message without content. Leaving it out joins the messages around
      // it when they have one role, so that the roles still alternate.
      // A turn whose only content was the caller's tool results, or reasoning it could not
      // carry, is not warned about twice.
      if (carried_.empty() && unsigned_reasoning == 0)
        out.warnings.push_back(core::Warning::other(
            "Bedrock Converse refuses a message without content: the " + std::string(role) +
            " message at prompt index " + std::to_string(begin) +
            " has nothing Converse can carry and is left out"));
      join_next_ = true;
      return {};
    }
    write(role, std::move(blocks), std::exchange(join_next_, false), begin);
    return {};
  }

 private:
  bool join_next_ = false;        // a message was left out since the last one written
  Array carried_;                 // the blocks of the tool results carried to the next user message
  std::size_t carried_from_ = 0;  // the prompt index of the message that held the first
  std::uint32_t unsigned_reasoning_ = 0;  // of the group being converted
};

}  // namespace

adapter::FilePartForm bedrock_file_form(const adapter::FilePart& file,
                                        std::uint32_t& document_counter) {
  if (file.reference != nullptr)
    return adapter::cannot_take(
        "Bedrock Converse takes no file references; send the file inline or from an s3:// "
        "location");
  Object source;
  if (file.url != nullptr) {
    if (!file.url->starts_with("s3://"))
      return adapter::cannot_take(
          fmt::format("Bedrock Converse reads files inline or from s3:// locations, not \"{}\"",
                      core::redact_url(*file.url)));
    source.set("s3Location", object1("uri", Value(*file.url)));
  } else {
    source.set("bytes", Value(file.base64_text()));
  }
  adapter::FilePart exact = file;
  const std::string given = file.essence();
  exact.media_type = given;
  const std::string media_type = exact.exact_media_type();
  const std::string_view top = std::string_view(media_type).substr(0, media_type.find('/'));
  std::string_view format;
  if (top == "image") {
    format = lookup(media_type,
                    {{"image/png", "png"},
                     {"image/jpeg", "jpeg"},
                     {"image/jpg", "jpeg"},
                     {"image/gif", "gif"},
                     {"image/webp", "webp"}},
                    "");
    if (format.empty())
      return adapter::cannot_take("Bedrock Converse takes PNG, JPEG, GIF and WebP images");
  } else if (top == "video") {
    format = lookup(media_type,
                    {{"video/x-matroska", "mkv"},
                     {"video/quicktime", "mov"},
                     {"video/mp4", "mp4"},
                     {"video/webm", "webm"},
                     {"video/x-flv", "flv"},
                     {"video/mpeg", "mpeg"},
                     {"video/mpg", "mpg"},
                     {"video/x-ms-wmv", "wmv"},
                     {"video/3gpp", "three_gp"}},
                    "");
    if (format.empty())
      return adapter::cannot_take(
          "Bedrock Converse takes MKV, MOV, MP4, WebM, FLV, MPEG, WMV and 3GP videos");
  } else if (top == "audio") {
    format = lookup(media_type,
                    {{"audio/wav", "wav"},
                     {"audio/x-wav", "wav"},
                     {"audio/wave", "wav"},
                     {"audio/mpeg", "mp3"},
                     {"audio/mp3", "mp3"},
                     {"audio/flac", "flac"},
                     {"audio/ogg", "ogg"},
                     {"audio/opus", "opus"},
                     {"audio/aac", "aac"},
                     {"audio/webm", "webm"},
                     {"audio/mp4", "mp4"},
                     {"audio/m4a", "m4a"}},
                    "");
    if (format.empty())
      return adapter::cannot_take(
          "Bedrock Converse takes WAV, MP3, FLAC, Ogg, Opus, AAC, WebM and MP4 audio");
  }
  if (!format.empty()) {
    Object block;
    block.set("format", Value(format));
    block.set("source", Value(std::move(source)));
    return object1(std::string(top), Value(std::move(block)));
  }
  format =
      lookup(media_type,
             {{"application/pdf", "pdf"},
              {"text/csv", "csv"},
              {"application/msword", "doc"},
              {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
              {"application/vnd.ms-excel", "xls"},
              {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
              {"text/html", "html"},
              {"text/plain", "txt"},
              {"text/markdown", "md"}},
             top == "text" ? "txt" : "");
  if (format.empty())
    return adapter::cannot_take(
        "Bedrock Converse takes images, videos, audio and documents (PDF, CSV, Word, Excel, "
        "HTML, text, Markdown)");
  std::string name;
  if (*file.filename) {
    const std::string& given = **file.filename;
    const std::size_t dot = given.rfind('.');
    name = dot != std::string::npos && dot > 0 ? given.substr(0, dot) : given;
  } else {
    if (document_counter < UINT32_MAX) ++document_counter;
    name = "document-" + std::to_string(document_counter);
  }
  Object document;
  document.set("format", Value(format));
  document.set("name", Value(std::move(name)));
  document.set("source", Value(std::move(source)));
  if (citations_on(*file.provider_options))
    document.set("citations", object1("enabled", Value(true)));
  return object1("document", Value(std::move(document)));
}

core::Result<BedrockPrompt> convert_bedrock_prompt(
    const std::vector<core::LanguageModelPromptMessage>& prompt) {
  Converter c;
  if (std::optional<core::CoreError> refused = adapter::check_prompt_members(
          prompt, {kBedrockMessageMembers, kBedrockPartMembers}, c.out.warnings))
    return std::unexpected(std::move(*refused));
  if (core::Result<void> refused = adapter::refuse_misplaced_parts(kProvider, prompt); !refused)
    return std::unexpected(std::move(refused.error()));
  std::size_t begin = 0;
  while (begin < prompt.size()) {
    const Group kind = group_of(prompt[begin].role);
    std::size_t end = begin + 1;
    while (end < prompt.size() && group_of(prompt[end].role) == kind)
      ++end;
    if (core::Result<void> done = c.group(prompt, begin, end, kind); !done)
      return std::unexpected(std::move(done.error()));
    begin = end;
  }
  c.send_carried();
  if (!c.files_left_out.empty())
    c.out.warnings.push_back(adapter::unsent_assistant_files(kProvider, c.files_left_out));
  // Converse carries a signature on reasoning alone.
  adapter::LeftOutSignatures signatures(kBedrockSignatures);
  adapter::note_unsent_part_signatures(prompt, signatures);
  if (std::optional<core::Warning> left_out = signatures.warning(
          "their parts go without them", "Bedrock Converse carries signatures on reasoning alone"))
    c.out.warnings.push_back(std::move(*left_out));
  return std::move(c.out);
}

}  // namespace qelvo::providers::bedrock::detail
