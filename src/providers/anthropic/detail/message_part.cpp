/*
 * Turns one prompt part into an Anthropic content block, or into nothing when the part cannot go
 * back to the API. File parts are tried first and go by file id, URL or inline data; the other
 * kinds are built directly. PromptConversionState runs through it all: it gathers beta names,
 * counts cache breakpoints and notes the reasoning that was left out, so parts have to be
 * converted in prompt order. A block's cache control is settled last, after its other keys are
 * written. Tool results reuse the file conversion for the files in their content.
 */
#include "providers/anthropic/detail/message_part.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "core/encoding/base64.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/json/write.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/tool_result_output.hpp"
#include "provider_utils/adapter/file_part.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "provider_utils/adapter/provider_options.hpp"
#include "provider_utils/adapter/tool_input.hpp"
#include "provider_utils/adapter/tool_output.hpp"
#include "provider_utils/adapter/tool_result_file.hpp"
#include "providers/anthropic/detail/option_members.hpp"

namespace qelvo::providers::anthropic {

namespace {

namespace cp = core::content_part;

// Without a slash, find gives npos and substr keeps the whole text, so "image" and "image/png"
// both give "image".
std::string_view top_level_type(std::string_view media_type) {
  return media_type.substr(0, media_type.find('/'));
}

// The length test comes first, so data shorter than the prefix is a plain mismatch and is never
// read past its end.
bool starts_with(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  if (data.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t byte : prefix) {
    if (data[i++] != byte) return false;
  }
  return true;
}

adapter::Member part_member(const std::optional<json::Value>& provider_options) {
  return adapter::prompt_member(provider_options, kAnthropicMember, kAnthropicPartKeys);
}

// Returns an own string rather than the view, so the result does not depend on how long the
// options live.
std::optional<std::string> part_string(const std::optional<json::Value>& provider_options,
                                       adapter::Key<adapter::KeyType::String> key) {
  if (std::optional<std::string_view> value = part_member(provider_options).get(key))
    return std::string(*value);
  return std::nullopt;
}

// The part's own value, else (for the last part only) the message's.
std::optional<json::Value> part_cache_control(PromptConversionState& state,
                                              const std::optional<json::Value>& part_options,
                                              const PartPlace& place) {
  std::optional<json::Value> value =
      apply_cache_control(state.cache, part_options, place.part_context, true);
  // An own value refused for the breakpoint limit also leaves this empty, so the message's value
  // is then tried and counted too. If the part's is the fifth and the message has one, the count
  // ends at 6 with two warnings.
  if (!value && place.is_last_part && place.message_options)
    value = apply_cache_control(state.cache, *place.message_options, place.message_context, true);
  return value;
}

// The block must be complete when it comes here, since the cache control is added as its last key.
// Calling this may use up a breakpoint, so it is called once for a block.
json::Value finish_block(json::Object block, PromptConversionState& state,
                         const std::optional<json::Value>& part_options, const PartPlace& place) {
  attach_cache_control(block, part_cache_control(state, part_options, place));
  return json::Value(std::move(block));
}

json::Value source_object(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  json::Object source;
  for (const auto& [key, value] : members)
    source.push_back(std::string(key), json::Value(value));
  return json::Value(std::move(source));
}

json::Object block_of(std::string_view type, json::Value source) {
  json::Object block;
  block.push_back("type", json::Value(type));
  block.push_back("source", std::move(source));
  return block;
}

constexpr std::string_view kTakes = "Anthropic takes images, PDF and plain-text documents";

// The block of a file given inline: PDF or image (as base64 text) or plain text (as UTF-8).
adapter::FilePartForm inline_file_block(std::string_view media_type, const std::string& base64_text,
                                        std::span<const std::uint8_t> bytes,
                                        const std::optional<std::string>& filename,
                                        BetaSet& betas) {
  json::Object block;
  // The comparisons are exact, so the media type must already be in lower case and have a concrete
  // subtype; inline_form sees to that through detect_media_type.
  if (media_type == "application/pdf") {
    betas.emplace("pdfs-2024-09-25");
    block = block_of("document", source_object({{"type", "base64"},
                                                {"media_type", "application/pdf"},
                                                {"data", base64_text}}));
  } else if (top_level_type(media_type) == "image") {
    // Returns at once, so the title added below is for documents only and an image's file name is
    // not sent.
    return json::Value(block_of("image", source_object({{"type", "base64"},
                                                        {"media_type", std::string(media_type)},
                                                        {"data", base64_text}})));
  } else if (media_type == "text/plain") {
    // Plain text is sent as text, not base64, so it is taken from the decoded bytes. The lossy
    // conversion keeps invalid UTF-8 out of the JSON body.
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    block = block_of("document", source_object({{"type", "text"},
                                                {"media_type", "text/plain"},
                                                {"data", encoding::to_utf8_lossy(raw)}}));
  } else {
    return adapter::cannot_take(std::string(kTakes));
  }
  if (filename) block.push_back("title", json::Value(*filename));
  return json::Value(std::move(block));
}

// Decodes the data before anything else, because both the media type detection and the plain-text
// block work on the bytes, while PDF and image blocks send the base64 text.
adapter::FilePartForm inline_form(const adapter::FilePart& file, BetaSet& betas) {
  // Undecodable data would otherwise reach the API as an empty or garbled file.
  std::optional<core::Bytes> bytes = file.decoded();
  if (!bytes) return adapter::invalid_file_part("the data is not valid base64");
  // The API matches media types exactly, in lower case.
  core::Result<std::string> media_type = detect_media_type(file.essence(), *bytes);
  if (!media_type) return adapter::cannot_take(*media_type.error().text());
  return inline_file_block(*media_type, file.base64_text(), *bytes, *file.filename, betas);
}

adapter::FilePartForm url_form(const adapter::FilePart& file, BetaSet& betas) {
  // A data URL is inline content: the API reads URLs by fetching them, which this one is not for.
  if (std::optional<core::Base64DataUrl> data = core::parse_base64_data_url(*file.url)) {
    // The copied part points at this local string, so it must not outlive this branch; the
    // finished block holds its own copy of the data. The url is cleared so that the copy describes
    // inline data alone.
    const std::string base64(data->data);
    adapter::FilePart inline_file = file;
    inline_file.url = nullptr;
    inline_file.base64 = &base64;
    return inline_form(inline_file, betas);
  }
  std::string_view kind;
  // There are no bytes to look at here, so the kind of block rests on the declared media type, and
  // detect_media_type plays no part. The file name is not sent for a URL either.
  if (file.is_type("application/pdf")) {
    betas.emplace("pdfs-2024-09-25");
    kind = "document";
  } else if (file.is_type("text/plain")) {
    kind = "document";
  } else if (file.is_top_level("image")) {
    kind = "image";
  } else {
    return adapter::cannot_take(std::string(kTakes));
  }
  return json::Value(block_of(kind, source_object({{"type", "url"}, {"url", *file.url}})));
}

// A file of the Files API: an image or document block, or with "containerUpload" a file for the
// code-execution container, which takes any media type.
adapter::FilePartForm reference_form(const adapter::FilePart& file, BetaSet& betas,
                                     bool& container_upload) {
  std::expected<std::string_view, std::string> id =
      adapter::provider_file_id(*file.reference, "anthropic");
  if (!id) return adapter::invalid_file_part(std::move(id.error()));
  // Set for the caller as well: convert_file reads the flag afterwards to leave cache control off
  // the block. A missing option counts as false.
  container_upload = part_member(*file.provider_options)
                         .get(kAnthropicPartKeys.boolean("containerUpload"))
                         .value_or(false);
  if (container_upload) {
    betas.emplace("files-api-2025-04-14");
    json::Object block;
    block.push_back("type", json::Value("container_upload"));
    block.push_back("file_id", json::Value(std::string(*id)));
    return json::Value(std::move(block));
  }
  // The kind is settled before the beta name is added, so a refused file leaves the set of betas
  // as it was.
  std::string_view kind;
  if (file.is_top_level("image"))
    kind = "image";
  else if (file.is_type("application/pdf") || file.is_type("text/plain"))
    kind = "document";
  else
    return adapter::cannot_take(std::string(kTakes) +
                                " by file id; other files go to the container (containerUpload)");
  betas.emplace("files-api-2025-04-14");
  return json::Value(
      block_of(kind, source_object({{"type", "file"}, {"file_id", std::string(*id)}})));
}

// A file id comes before a URL, and a URL before inline data, when a part has more than one set.
// The inline form is the fallback and reports data it cannot decode.
adapter::FilePartForm file_form(const adapter::FilePart& file, BetaSet& betas,
                                bool& container_upload) {
  if (file.reference != nullptr) return reference_form(file, betas, container_upload);
  if (file.url != nullptr) return url_form(file, betas);
  return inline_form(file, betas);
}

// A file part's block, with its cache control (a container upload has none).
core::Result<json::Value> convert_file(const adapter::FilePart& file, PromptConversionState& state,
                                       const PartPlace& place) {
  // Written by the callback while convert_file_part runs, so it may be read only after that call.
  bool container_upload = false;
  core::Result<json::Value> block = adapter::convert_file_part(
      kProvider, file,
      [&](const adapter::FilePart& f) { return file_form(f, state.betas, container_upload); });
  // A container upload leaves before finish_block, so neither its own breakpoint nor, for a last
  // part, the message's is counted or warned about.
  if (!block || container_upload) return block;
  return finish_block(std::move(block->as_object()), state, *file.provider_options, place);
}

// A thinking block goes back only with the signature the reply gave it (or as the redacted
// block): the text of an unsigned one is the model's thought, not what it said, so it does not go
// as text either.
PartBlock convert_reasoning(const cp::Reasoning& part, const core::ContentPart& whole,
                            PromptConversionState& state, const PartPlace& place) {
  // With thinking off, reasoning is dropped and its message noted once. Comparing with the last
  // entry is enough because a message's parts come one after another: parts from messages 3, 3 and
  // 5 leave 3 and 5.
  if (!state.thinking_enabled) {
    std::vector<std::size_t>& left_out = state.reasoning_left_out;
    if (left_out.empty() || left_out.back() != place.message_index)
      left_out.push_back(place.message_index);
    return std::nullopt;
  }
  // Thinking signed by another provider has no Anthropic form: a thinking block needs a Claude
  // signature, so the part is left out.
  if (!state.signatures.admits(whole, place.message_parts, place.message_index))
    return std::nullopt;
  // The part's own signature field wins; the provider options are read only when it is unset.
  std::optional<std::string> signature = part.signature;
  if (!signature)
    signature = part_string(part.provider_options, kAnthropicPartKeys.string("signature"));
  json::Object block;
  // A thinking block cannot carry cache control. The call with cacheable set to false is made just
  // for its warning: its result is empty by design, and it does not add to the breakpoint count.
  // The redacted branch below does the same.
  if (signature) {
    (void)apply_cache_control(state.cache, part.provider_options, "thinking block", false);
    block.push_back("type", json::Value("thinking"));
    block.push_back("thinking", json::Value(part.text));
    block.push_back("signature", json::Value(std::move(*signature)));
    return json::Value(std::move(block));
  }
  if (std::optional<std::string> redacted =
          part_string(part.provider_options, kAnthropicPartKeys.string("redactedData"))) {
    (void)apply_cache_control(state.cache, part.provider_options, "redacted thinking block", false);
    block.push_back("type", json::Value("redacted_thinking"));
    block.push_back("data", json::Value(std::move(*redacted)));
    return json::Value(std::move(block));
  }
  // One entry for each part, repeats included, unlike reasoning_left_out:
  // unsigned_reasoning_warnings gets its number of parts from the repeats.
  state.reasoning_unsigned.push_back(place.message_index);
  return std::nullopt;
}

// The content of a tool result (tool_result_content_value) with its files as blocks: Anthropic's
// own image and document blocks as they are, their media types as the API matches them, and
// every other file as the block of a file part, or refused as a file part is.
core::Result<json::Value> content_with_files(const json::Value& content, const cp::ToolResult& part,
                                             BetaSet& betas) {
  json::Value out = tool_result_content_value(content);
  const std::vector<core::ToolResultFile> files = core::tool_result_files(part.result);
  if (files.empty()) return out;
  // The content has become one string, which has no place for file blocks.
  // refuse_tool_result_files decides whether that is an error; if it reports none, the text goes
  // out as it is.
  if (!out.is_array()) {
    if (core::Result<void> none = adapter::refuse_tool_result_files(
            kProvider, part, "Anthropic takes a tool result's files in a list of content blocks");
        !none)
      return std::unexpected(std::move(none.error()));
    return out;
  }
  json::Array& blocks = out.as_array();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The lookup takes the item from the original content, not from its copy in blocks. The
    // indexes agree because an array result of tool_result_content_value is an unchanged copy, and
    // replacing blocks[i] below never shifts the others.
    const core::ToolResultFile* file = core::file_of_item(files, content.as_array()[i]);
    if (file == nullptr) continue;
    if (file->block) {
      // Relies on an item with file->block set having a "source" object; the pointer is used
      // without a check.
      blocks[i].find("source")->as_object().set(
          "media_type", json::Value(adapter::file_part_of(*file).exact_media_type()));
      continue;
    }
    // file_form needs the flag, but it is not read here: blocks inside a tool result get no cache
    // control of their own from this function, so there is nothing to skip.
    bool container_upload = false;
    core::Result<json::Value> block = adapter::convert_tool_result_file(
        kProvider, part, *file,
        [&](const adapter::FilePart& f) { return file_form(f, betas, container_upload); });
    if (!block) return std::unexpected(std::move(block.error()));
    blocks[i] = std::move(*block);
  }
  return out;
}

// Text, Content and Error outputs send the value inside the output, and Plain sends the whole
// result, both with their files converted. The remaining kinds are sent as the text that
// read_tool_output's result gives.
core::Result<json::Value> tool_result_content(const cp::ToolResult& part, BetaSet& betas) {
  const adapter::ToolOutput output = adapter::read_tool_output(part.result);
  switch (output.kind) {
    // A list of items is Anthropic's own content: its blocks as they are, its files as blocks.
    case adapter::ToolOutputKind::Text:
    case adapter::ToolOutputKind::Content:
    case adapter::ToolOutputKind::Error:
      return content_with_files(*output.value, part, betas);
    case adapter::ToolOutputKind::Plain:
      return content_with_files(part.result, part, betas);
    default:
      return json::Value(output.text());
  }
}

PartBlock convert_tool_result(const cp::ToolResult& part, PromptConversionState& state,
                              const PartPlace& place) {
  // Done before any breakpoint is claimed, so a result that fails to convert does not change the
  // count.
  core::Result<json::Value> content = tool_result_content(part, state.betas);
  if (!content) return std::unexpected(std::move(content.error()));
  json::Object block;
  block.push_back("type", json::Value("tool_result"));
  block.push_back("tool_use_id", json::Value(part.tool_call_id));
  block.push_back("content", std::move(*content));
  // The key is written for failures only; a successful result has no "is_error" at all.
  if (adapter::tool_result_failed(part)) block.push_back("is_error", json::Value(true));

  std::optional<json::Value> value =
      apply_cache_control(state.cache, part.provider_options, place.part_context, true);
  // The order is the part's own value, then the output's options, then the message's for a last
  // part. Output options that are present shut out the message's value even when they yield no
  // cache control, because the second test is an else.
  if (!value) {
    if (const json::Value* output_options = find_output_provider_options(part.result)) {
      value = apply_cache_control(state.cache, *output_options, "tool result output", true);
    } else if (place.is_last_part && place.message_options) {
      value = apply_cache_control(state.cache, *place.message_options, place.message_context, true);
    }
  }
  attach_cache_control(block, std::move(value));
  return json::Value(std::move(block));
}

}  // namespace

// An array goes through unchanged only if each element is an object with a string "type"; one
// element without it turns the whole array into JSON text. So [{"type":"text"}] stays an array,
// ["a"] becomes the string ["a"], and an empty array stays an empty array. A string is returned as
// it is, without added quotes.
json::Value tool_result_content_value(const json::Value& value) {
  if (value.is_string()) return value;
  bool blocks = value.is_array();
  if (blocks) {
    for (const json::Value& element : value.as_array()) {
      const json::Value* type = element.find("type");
      if (!type || !type->is_string()) blocks = false;
    }
  }
  return blocks ? value : json::Value(json::write(value));
}

// The result's own options win over those of its elements, and among the elements the first with
// options wins. The pointer leads into the given result and is valid only while that lives. When
// nothing is found, place is left untouched. For options on the second element it becomes
// ".value[1].providerOptions".
const json::Value* find_output_provider_options(const json::Value& result, std::string* place) {
  if (const json::Value* own = result.find("providerOptions")) {
    if (place) *place = ".providerOptions";
    return own;
  }
  const json::Value* type = result.find("type");
  const json::Value* value = result.find("value");
  if (!type || !type->is_string() || type->as_string() != "content" || !value || !value->is_array())
    return nullptr;
  const json::Array& elements = value->as_array();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (const json::Value* options = elements[i].find("providerOptions")) {
      if (place) *place = fmt::format(".value[{}].providerOptions", i);
      return options;
    }
  }
  return nullptr;
}

core::Result<std::string> detect_media_type(std::string_view media_type,
                                            std::span<const std::uint8_t> data) {
  const std::size_t slash = media_type.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view subtype = media_type.substr(slash + 1);
    if (!subtype.empty() && subtype != "*") return std::string(media_type);
  }
  const std::string_view top = top_level_type(media_type);
  // Under "application" the PDF signature is the one recognised. Other top-level types, "text"
  // among them, have no detection and end in the error below.
  if (top == "application") {
    if (starts_with(data, {'%', 'P', 'D', 'F'})) return std::string("application/pdf");
  } else if (top == "image") {
    if (starts_with(data, {'G', 'I', 'F'})) return std::string("image/gif");
    if (starts_with(data, {0x89, 'P', 'N', 'G'})) return std::string("image/png");
    if (starts_with(data, {0xFF, 0xD8})) return std::string("image/jpeg");
    if (starts_with(data, {'B', 'M'})) return std::string("image/bmp");
    if (starts_with(data, {'I', 'I', 0x2A, 0x00})) return std::string("image/tiff");
    if (starts_with(data, {'M', 'M', 0x00, 0x2A})) return std::string("image/tiff");
    // RIFF is a container shared with other formats, so the form name at bytes 8 to 11 is checked
    // too. The size test must stay in front: subspan(8) is undefined on data shorter than 8 bytes.
    if (data.size() >= 12 && starts_with(data, {'R', 'I', 'F', 'F'}) &&
        starts_with(data.subspan(8), {'W', 'E', 'B', 'P'}))
      return std::string("image/webp");
  }
  return std::unexpected(core::CoreError::unsupported_functionality(
      fmt::format("file of media type \"{}\" must specify subtype since it could not be "
                  "auto-detected",
                  media_type)));
}

// Gives a block, nothing when the part is to be left out, or an error that the caller must pass
// on. Only reasoning parts are left out this way; the notes kept in the state tell which messages
// lost some.
PartBlock convert_message_part(const core::ContentPart& part, PromptConversionState& state,
                               const PartPlace& place) {
  // Files are handled before the visit because several part types share the one FilePart form; the
  // visitor then has no file cases of its own.
  if (std::optional<adapter::FilePart> file = adapter::file_part_of(part)) {
    core::Result<json::Value> block = convert_file(*file, state, place);
    if (!block) return std::unexpected(std::move(block.error()));
    return std::move(*block);
  }
  return std::visit(
      [&](const auto& p) -> PartBlock {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (std::is_same_v<P, cp::Text>) {
          json::Object block;
          block.push_back("type", json::Value("text"));
          block.push_back("text", json::Value(p.text));
          return finish_block(std::move(block), state, p.provider_options, place);
        } else if constexpr (std::is_same_v<P, cp::Reasoning>) {
          return convert_reasoning(p, part, state, place);
        } else if constexpr (!std::is_same_v<P, cp::ToolCall> &&
                             !std::is_same_v<P, cp::ToolResult>) {
          return std::nullopt;  // the file parts, converted above
        } else if constexpr (std::is_same_v<P, cp::ToolCall>) {
          json::Object block;
          block.push_back("type", json::Value("tool_use"));
          block.push_back("id", json::Value(p.tool_call_id));
          block.push_back("name", json::Value(p.tool_name));
          // The message index and the warning list go along so that a problem with the input can
          // be reported against its message.
          block.push_back("input", adapter::object_tool_input(kProvider, p, place.message_index,
                                                              state.warnings));
          return finish_block(std::move(block), state, p.provider_options, place);
        } else {
          return convert_tool_result(p, state, place);
        }
      },
      static_cast<const core::ContentPart::variant_type&>(part));
}

// Makes one warning for each run of equal indexes, so equal ones must stand next to each other, as
// they do when messages are converted in order. The indexes 2, 2, 5 give two warnings: two parts
// at index 2 and one at index 5. An empty list gives none.
std::vector<core::Warning> unsigned_reasoning_warnings(
    const std::vector<std::size_t>& message_indexes) {
  std::vector<core::Warning> out;
  for (std::size_t i = 0; i < message_indexes.size();) {
    std::size_t j = i;
    while (j < message_indexes.size() && message_indexes[j] == message_indexes[i])
      ++j;
    out.push_back(core::Warning::unsupported(
        "reasoning",
        fmt::format("Anthropic takes reasoning back only with the signature (or the redacted "
                    "data) its reply gave: the assistant message at prompt index {} has {} "
                    "reasoning part(s) without one, which are not sent",
                    message_indexes[i], j - i)));
    // Goes on to the start of the next run. j is at least i + 1 here, since the inner loop first
    // compares an entry with itself, so the outer loop always ends.
    i = j;
  }
  return out;
}

}  // namespace qelvo::providers::anthropic
