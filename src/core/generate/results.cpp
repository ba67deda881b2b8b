/*
 * Converts the parts of a model's output into two shapes: the entries of the result lists, and the
 * content parts of the assistant message that goes back on the next turn. The list converters take
 * their part by value and move its fields out. The message converters only read theirs, so one
 * part can serve both as long as the message is built before the part is moved away.
 */
#include "core/generate/results.hpp"

#include <utility>
#include <variant>

namespace qelvo::core {

ToolCall result_tool_call(output_part::ToolCall call) {
  // Written only when true: a caller must not run a call the provider ran already, and the
  // calls that are the caller's own keep the shape they always had.
  std::optional<bool> provider_executed;
  // An absent flag and an explicit false both end up absent.
  if (call.provider_executed.value_or(false)) provider_executed = true;
  return ToolCall{std::move(call.tool_call_id),
                  std::move(call.tool_name),
                  std::move(call.input),
                  provider_executed,
                  std::nullopt,
                  std::move(call.thought_signature)};
}

SourceOutput result_source(output_part::Source source) {
  return SourceOutput{std::move(source.id), std::move(source.source_type), std::move(source.url),
                      std::move(source.title), std::move(source.provider_metadata)};
}

GeneratedFile result_file(output_part::File file) {
  return GeneratedFile{std::move(file.data), std::move(file.media_type)};
}

ContentPart assistant_tool_call(const output_part::ToolCall& call) {
  return ContentPart(ContentPart::ToolCall{call.tool_call_id, call.tool_name, call.input,
                                           call.thought_signature, call.provider_metadata});
}

ContentPart provider_tool_call_part(const output_part::ToolCall& call) {
  ContentPart part = assistant_tool_call(call);
  // The get cannot throw, since the part was just built as a tool call.
  std::get<ContentPart::ToolCall>(part).provider_executed = true;
  return part;
}

ContentPart provider_tool_result_part(const output_part::ToolResult& result) {
  ContentPart::ToolResult part{result.tool_call_id,     result.result,      result.tool_name,
                               result.is_error,         result.preliminary, result.dynamic,
                               result.provider_metadata};
  part.provider_executed = true;
  return ContentPart(std::move(part));
}

// Picks the prompt part by the kind of data the file holds. Base64 text stays text and is not
// decoded here, and bytes are copied as they are.
ContentPart assistant_file_part(const output_part::File& file) {
  using Part = ContentPart;
  const std::optional<json::Value>& options = file.provider_metadata;
  if (const auto* data = std::get_if<file_data::Data>(&file.data)) {
    if (const auto* text = std::get_if<FileBytes::Base64>(&data->data))
      return Part(Part::FileBase64{text->text, file.media_type, std::nullopt, options});
    return Part(Part::File{std::get<FileBytes::Binary>(data->data).bytes, file.media_type,
                           std::nullopt, options});
  }
  if (const auto* url = std::get_if<file_data::Url>(&file.data))
    return Part(Part::FileUrl{url->url, file.media_type, options});
  if (const auto* reference = std::get_if<file_data::Reference>(&file.data)) {
    // Each provider becomes a key with its file id as the value: a reference of p to f1 gives
    // {"p":"f1"}.
    json::Object ids;
    for (const auto& [provider, id] : reference->reference)
      ids.set(provider, id);
    return Part(
        Part::FileReference{file.media_type, json::Value(std::move(ids)), std::nullopt, options});
  }
  // The one kind left after the three tests; a kind added to the variant without a branch above
  // would make this get throw. The characters become the file's bytes one for one, so "hi" gives
  // 0x68 0x69.
  const std::string& text = std::get<file_data::Text>(file.data).text;
  return Part(Part::File{Bytes(text.begin(), text.end()), file.media_type, std::nullopt, options});
}

}  // namespace qelvo::core
