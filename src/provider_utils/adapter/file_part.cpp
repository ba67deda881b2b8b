/*
 * Gives the different file alternatives of a content part one shape, so that a provider can ask
 * about the content without knowing which alternative held it. file_part_of fills a FilePart with
 * pointers into the part, so the part must stay alive and unchanged while the view is in use. The
 * methods that read content look at bytes first and base64 text second. The remaining functions
 * turn a refusal into an error and strip the files from a message.
 */
#include "provider_utils/adapter/file_part.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "core/encoding/ascii_case.hpp"
#include "core/encoding/base64.hpp"
#include "core/encoding/media_type.hpp"
#include "provider_utils/adapter/media_type.hpp"

namespace qelvo::adapter {

namespace {

namespace cp = core::content_part;

// Lives at namespace scope because views keep its address: a kind without a filename still hands
// out a non-null pointer, to an empty optional.
const std::optional<std::string> kNoFilename;

}  // namespace

std::string FilePart::base64_text() const {
  if (bytes != nullptr) return encoding::base64_encode(*bytes);
  // A URL or reference part gives empty text rather than an error; is_inline() tells that apart
  // from empty content.
  return base64 != nullptr ? *base64 : std::string();
}

std::optional<core::Bytes> FilePart::decoded() const {
  if (bytes != nullptr) return *bytes;
  if (base64 != nullptr) return encoding::base64_decode_canonical(*base64);
  // A URL or reference part gives the same nullopt as base64 text that fails to decode.
  return std::nullopt;
}

std::string FilePart::essence() const {
  std::string out(encoding::media_type_essence(media_type));
  for (char& c : out)
    c = encoding::lower_ascii(c);
  return out;
}

std::string_view FilePart::top_level_type() const noexcept {
  // Without a slash, find gives npos and substr keeps the whole text. The result views the text
  // behind media_type and lives no longer than it does.
  return media_type.substr(0, media_type.find('/'));
}

bool FilePart::is_type(std::string_view type) const noexcept {
  return encoding::media_type_is(media_type, type);
}

bool FilePart::is_top_level(std::string_view top) const noexcept {
  return encoding::top_level_type_is(media_type, top);
}

std::string FilePart::exact_media_type() const {
  if (!is_wildcard_image_type(media_type)) return encoding::lower_case_media_type(media_type);
  if (bytes != nullptr) return sniff_image_media_type(*bytes).value_or("image/png");
  if (base64 != nullptr) return detect_image_media_type(media_type, *base64);
  return encoding::lower_case_media_type(media_type);
}

std::string FilePart::data_url(std::string_view type) const {
  std::string out = "data:";
  out += type;
  out += ";base64,";
  if (bytes != nullptr)
    encoding::base64_encode_to(out, *bytes);
  else if (base64 != nullptr)
    out += *base64;
  return out;
}

std::optional<FilePart> file_part_of(const core::ContentPart& part) {
  return std::visit(
      [](const auto& p) -> std::optional<FilePart> {
        using P = std::remove_cvref_t<decltype(p)>;
        FilePart out;
        out.kind = P::tag;
        if constexpr (std::is_same_v<P, cp::Image>) {
          out.bytes = &p.image;
          out.filename = &kNoFilename;
        } else if constexpr (std::is_same_v<P, cp::File>) {
          out.bytes = &p.data;
          out.filename = &p.filename;
        } else if constexpr (std::is_same_v<P, cp::FileBase64>) {
          out.base64 = &p.data;
          out.filename = &p.filename;
        } else if constexpr (std::is_same_v<P, cp::FileUrl>) {
          out.url = &p.url;
          out.filename = &kNoFilename;
        } else if constexpr (std::is_same_v<P, cp::FileReference>) {
          out.reference = &p.reference;
          out.filename = &p.filename;
        }
        // Decided at compile time for each alternative. One that gains a media_type member also
        // needs its own branch above, or its view goes out with a null filename.
        if constexpr (requires { p.media_type; }) {
          out.media_type = p.media_type;
          out.provider_options = &p.provider_options;
          return out;
        } else {
          return std::nullopt;
        }
      },
      static_cast<const core::ContentPart::variant_type&>(part));
}

core::CoreError cannot_take_error(const CannotTake& why, std::string message) {
  return why.kind == CannotTake::Kind::Unsupported
             ? core::CoreError::unsupported_functionality(std::move(message))
             : core::CoreError::invalid_argument(std::move(message));
}

core::CoreError file_part_error(std::string_view provider, const FilePart& part,
                                const CannotTake& why) {
  return cannot_take_error(why, fmt::format("{} cannot take the {} part of media type \"{}\": {}",
                                            provider, part.kind, part.media_type, why.reason));
}

std::optional<core::LanguageModelPromptMessage> without_file_parts(
    const core::LanguageModelPromptMessage& message) {
  // Checked first so that a message without files is not copied. A message holding only files
  // comes back with empty content, not as nullopt.
  if (std::ranges::none_of(message.content, core::is_file_part)) return std::nullopt;
  core::LanguageModelPromptMessage kept = message;
  std::erase_if(kept.content, core::is_file_part);
  return kept;
}

}  // namespace qelvo::adapter
