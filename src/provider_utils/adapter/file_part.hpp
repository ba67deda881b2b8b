#pragma once
// The one rule for a prompt's file parts (kinds "image", "file", "file_base64", "file_url" and
// "file_reference"): each reaches the provider in the provider's own form, or the call fails
// before anything is sent, with an error that names the provider, the part kind and the media
// type. A part is never left out: a model that answers a prompt without the caller's image
// reports success on the wrong question.
//
// A provider converts a user part with `convert_part`: every file part goes to its file
// converter, which returns a `FilePartForm`, the provider's form or a `CannotTake`. There is no
// third outcome, and the error text is the kit's, the same for every provider.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"
#include "core/types/error.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::adapter {

// A file part of any of the five kinds, seen one way; a view of the part, which outlives it.
// Exactly one of `bytes`, `base64`, `url` and `reference` is set.
struct FilePart {
  std::string_view kind;  // the part's "type"
  std::string_view media_type;
  const core::Bytes* bytes = nullptr;      // "image", "file"
  const std::string* base64 = nullptr;     // "file_base64": base64 text (a data URL's data only)
  const std::string* url = nullptr;        // "file_url"
  const json::Value* reference = nullptr;  // "file_reference": provider id to file id
  const std::optional<std::string>* filename = nullptr;  // never null; empty for kinds without
  const std::optional<json::Value>* provider_options = nullptr;  // never null

  // Given inline, as bytes or as base64 text.
  [[nodiscard]] bool is_inline() const noexcept { return bytes != nullptr || base64 != nullptr; }
  // The inline content as base64 text: the bytes encoded, or the text as given.
  [[nodiscard]] std::string base64_text() const;
  // The inline content as bytes; nullopt for base64 text that does not decode.
  [[nodiscard]] std::optional<core::Bytes> decoded() const;
  // The media type in lower case without its parameters: "application/pdf" of
  // "Application/PDF; x=1".
  [[nodiscard]] std::string essence() const;
  // "image" of "image/png" (the whole media type when it has no "/"), as written.
  [[nodiscard]] std::string_view top_level_type() const noexcept;
  // Whether the part's media type is `type` ("application/pdf") or its top-level type is `top`
  // ("image"), whatever the case the caller wrote it in: every provider compares this way.
  [[nodiscard]] bool is_type(std::string_view type) const noexcept;
  [[nodiscard]] bool is_top_level(std::string_view top) const noexcept;
  // The media type in lower case (its parameters as given), with a wildcard image type ("image",
  // "image/*") of inline content resolved from the content's signature (PNG when it has none
  // known): an API takes exact types only.
  [[nodiscard]] std::string exact_media_type() const;
  // "data:<media type>;base64,<content>" for inline content.
  [[nodiscard]] std::string data_url(std::string_view media_type) const;
};

// The file part of `part`; nullopt for text, reasoning, tool calls and tool results.
[[nodiscard]] std::optional<FilePart> file_part_of(const core::ContentPart& part);

// Why a provider cannot take a file part, in a few words of its own ("Cohere's chat takes images
// only"). The kit's text already names the part kind and the media type: a reason says neither
// again, but what the provider takes instead. An unsupported part (beyond what the provider takes)
// fails with UnsupportedFunctionalityError, a part the caller got wrong (a reference without this
// provider's entry) with InvalidArgumentError.
struct CannotTake {
  enum class Kind : std::uint8_t { Unsupported, InvalidArgument };
  Kind kind = Kind::Unsupported;
  std::string reason;
};

[[nodiscard]] inline CannotTake cannot_take(std::string reason) {
  return CannotTake{CannotTake::Kind::Unsupported, std::move(reason)};
}
[[nodiscard]] inline CannotTake invalid_file_part(std::string reason) {
  return CannotTake{CannotTake::Kind::InvalidArgument, std::move(reason)};
}

// What a provider makes of a file part.
using FilePartForm = std::variant<json::Value, CannotTake>;

// The error of the kind `why` names, with `message` as its text (the error masks every URL a
// reason quotes, as it masks all its texts).
[[nodiscard]] core::CoreError cannot_take_error(const CannotTake& why, std::string message);

// `<provider> cannot take the <kind> part of media type "<type>": <reason>`, with every URL the
// reason quotes shown without its credentials.
[[nodiscard]] core::CoreError file_part_error(std::string_view provider, const FilePart& part,
                                              const CannotTake& why);

// The provider's form of a file part from `convert` (FilePart -> FilePartForm), or its error.
template <class Convert>
[[nodiscard]] core::Result<json::Value> convert_file_part(std::string_view provider,
                                                          const FilePart& part, Convert&& convert) {
  FilePartForm form = std::forward<Convert>(convert)(part);
  if (auto* value = std::get_if<json::Value>(&form)) return std::move(*value);
  return std::unexpected(file_part_error(provider, part, std::get<CannotTake>(form)));
}

// An assistant message for a provider whose assistant turn has no form for a file (a model's
// image answer moved on from another provider): the message without its files, or nothing when
// it holds none. The conversation still goes through; `unsent_assistant_files`
// (call_warnings.hpp) tells what stayed behind.
[[nodiscard]] std::optional<core::LanguageModelPromptMessage> without_file_parts(
    const core::LanguageModelPromptMessage& message);

// One user part: a file part through `on_file` (as `convert_file_part`), any other through
// `on_other` (const ContentPart& -> core::Result<T>, where T is made from a json::Value: the
// value itself, or an optional of it for a provider that leaves reasoning out).
template <class OnFile, class OnOther>
[[nodiscard]] auto convert_part(std::string_view provider, const core::ContentPart& part,
                                OnFile&& on_file, OnOther&& on_other) -> decltype(on_other(part)) {
  using Out = decltype(on_other(part));
  if (std::optional<FilePart> file = file_part_of(part)) {
    core::Result<json::Value> converted =
        convert_file_part(provider, *file, std::forward<OnFile>(on_file));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return Out(typename Out::value_type(std::move(*converted)));
  }
  return std::forward<OnOther>(on_other)(part);
}

}  // namespace qelvo::adapter
