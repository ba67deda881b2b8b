#include "core/types/content_part.hpp"

#include <array>
#include <utility>
#include <variant>

#include "core/encoding/base64.hpp"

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

// A media type that leaves the exact type open: none, a top-level type alone, or a wildcard.
bool open_media_type(std::string_view media_type) {
  const std::size_t slash = media_type.find('/');
  return slash == std::string_view::npos || slash + 1 == media_type.size() ||
         media_type.find('*') != std::string_view::npos;
}

// The inline data of a file part is held as canonical base64 (standard alphabet, padded, no line
// breaks), once, here where every prompt is read: each provider then sends it in its own form, and
// an API that decodes strictly (Anthropic's, Gemini's) or puts the text in a data URL as it is
// (OpenAI's) gets what it takes. Text that is no base64 is kept as given, so that the refusal
// points at the place as written. Base64 data given as a whole data URL is held as its data; the
// part's own media type wins over the URL's unless it leaves the type open.
void read_inline_data(ContentPart& part) {
  if (auto* url = std::get_if<ContentPart::FileUrl>(&part)) {
    const std::optional<Base64DataUrl> data_url = parse_base64_data_url(url->url);
    if (!data_url) return;
    std::string data(data_url->data);
    if (!encoding::canonicalize_base64(data) || data == data_url->data) return;
    url->url.resize(static_cast<std::size_t>(data_url->data.data() - url->url.data()));
    url->url += data;
    return;
  }
  auto* file = std::get_if<ContentPart::FileBase64>(&part);
  if (file == nullptr) return;
  std::optional<std::string> url_type = take_data_url(file->data);
  if (url_type && open_media_type(file->media_type) && !open_media_type(*url_type))
    file->media_type = std::move(*url_type);
  (void)encoding::canonicalize_base64(file->data);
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
