#include "core/types/content_part.hpp"

#include <array>
#include <utility>
#include <variant>

#include "core/types/tool_result_output.hpp"

namespace qelvo::core {

namespace {

template <class Alt>
constexpr json::Variant<ContentPart> part_variant() {
  return {Alt::tag, json::VariantShape::Struct, &json::read_as<ContentPart, Alt>};
}

// In the order of the numeric tags; a failure lists the tags in this order.
constexpr std::array<json::Variant<ContentPart>, 9> variants{
    part_variant<content_part::Text>(),       part_variant<content_part::Image>(),
    part_variant<content_part::File>(),       part_variant<content_part::FileBase64>(),
    part_variant<content_part::FileUrl>(),    part_variant<content_part::FileReference>(),
    part_variant<content_part::Reasoning>(),  part_variant<content_part::ToolCall>(),
    part_variant<content_part::ToolResult>(),
};

// The inline data of a file part is held as canonical base64 (standard alphabet, padded, no line
// breaks), once, here where every prompt is read: each provider then sends it in its own form, and
// an API that decodes strictly (Anthropic's, Gemini's) or puts the text in a data URL as it is
// (OpenAI's) gets what it takes. Text that is no base64 is kept as given, so that the refusal
// points at the place as written. Base64 data given as a whole data URL is held as its data; the
// part's own media type wins over the URL's unless it leaves the type open. The files of a tool
// result's output are held the same way.
void read_inline_data(ContentPart& part) {
  if (auto* url = std::get_if<ContentPart::FileUrl>(&part)) {
    hold_data_url(url->url);
  } else if (auto* file = std::get_if<ContentPart::FileBase64>(&part)) {
    hold_base64_data(file->data, file->media_type);
  } else if (auto* result = std::get_if<ContentPart::ToolResult>(&part)) {
    read_tool_result_data(result->result);
  }
}

json::Expected<ContentPart> read_part(json::Input in, bool numeric_tag) {
  json::Expected<ContentPart> part =
      json::read_tagged(in, "type", "ContentPart", variants, numeric_tag);
  if (part) read_inline_data(*part);
  return part;
}

}  // namespace

std::string_view ContentPart::type_tag() const noexcept {
  return std::visit([](const auto& alt) { return std::remove_cvref_t<decltype(alt)>::tag; },
                    static_cast<const variant_type&>(*this));
}

bool is_provider_executed(const ContentPart& part) noexcept {
  if (const auto* call = std::get_if<ContentPart::ToolCall>(&part))
    return call->provider_executed.value_or(false);
  if (const auto* result = std::get_if<ContentPart::ToolResult>(&part))
    return result->provider_executed.value_or(false);
  return false;
}

bool is_file_part(const ContentPart& part) noexcept {
  return std::visit(
      [](const auto& p) {
        return requires {
          p.media_type;
        };
      },
      static_cast<const ContentPart::variant_type&>(part));
}

json::Expected<ContentPart> read_caller_content_part(json::Input in) {
  return read_part(in, true);
}

json::Expected<ContentPart> read_content_part(const json::Value& value) {
  json::Value node = value;
  return read_part(json::Input(node), true);
}

json::Expected<ContentPart> read_content_part_text(std::string_view text) {
  return json::from_text<ContentPart>(text);
}

std::string content_part_to_json(const ContentPart& part) {
  return json::to_text(part);
}

json::Value content_part_to_value(const ContentPart& part) {
  return json::to_value(part);
}

}  // namespace qelvo::core

namespace qelvo::json {

Expected<core::ContentPart> Reader<core::ContentPart>::read(Input in) {
  return core::read_part(in, false);
}

}  // namespace qelvo::json
