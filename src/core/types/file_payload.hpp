#pragma once

// The shapes in which binary content crosses the JSON boundary: `FileBytes` (an input payload,
// base64 text or byte values), `GeneratedFileData` (a file a model produced) and the media lists
// of image and video results. Only `FileBytes` is ever read; the generated shapes are written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"

namespace qelvo::core {

// Raw bytes; JSON form: an array of integers 0 to 255.
using Bytes = std::vector<std::uint8_t>;

namespace detail {
// Writes a value of a union derived from std::variant in the externally tagged form
// {"<Alt::tag>": <alternative>}; every alternative names its tag and has an Emit.
template <class W, class Union>
void emit_external(W& w, const Union& value) {
  std::visit(
      [&w](const auto& alt) {
        using Alt = std::remove_cvref_t<decltype(alt)>;
        w.begin_object();
        w.key(Alt::tag);
        json::Emit<Alt>::emit(w, alt);
        w.end_object();
      },
      static_cast<const typename Union::variant_type&>(value));
}
}  // namespace detail

namespace file_bytes {
// Base64 text, held as canonical base64 (encoding::canonicalize_base64) when it is base64 as
// callers write it, else as given: nothing refuses it while reading, the call that sends it does.
struct Base64 {
  static constexpr std::string_view tag = "Base64";
  std::string text;
  friend bool operator==(const Base64&, const Base64&) = default;
};
struct Binary {
  static constexpr std::string_view tag = "Binary";
  Bytes bytes;
  friend bool operator==(const Binary&, const Binary&) = default;
};
}  // namespace file_bytes

// One file's bytes: {"Base64": "<text>"} or {"Binary": [0, 255, ...]}.
struct FileBytes : std::variant<file_bytes::Base64, file_bytes::Binary> {
  using variant_type = std::variant<file_bytes::Base64, file_bytes::Binary>;
  using Base64 = file_bytes::Base64;
  using Binary = file_bytes::Binary;
  using variant_type::variant_type;

  // A whole base64 data URL given as the text keeps only its data (see `take_data_url`), and
  // base64 as callers write it is held canonical.
  static FileBytes base64(std::string text);
  static FileBytes binary(Bytes bytes) { return FileBytes(Binary{std::move(bytes)}); }
};

// The parts of "data:<media type>[;<parameter>...];base64,<data>".
struct Base64DataUrl {
  std::string_view media_type;  // may be empty ("data:;base64,...")
  std::string_view data;
};

// The media type and data of a base64 data URL; nullopt for any other text (a plain base64 text
// included, which never starts with "data:").
[[nodiscard]] std::optional<Base64DataUrl> parse_base64_data_url(std::string_view text) noexcept;

// Base64 text given as a whole data URL ("data:image/png;base64,iVBOR...", what many clients
// hand over) is replaced by its data, so that no provider sends the prefix as content or wraps
// it in a second data URL. Returns the URL's media type when it had one; the caller decides
// whether it counts (a media type given beside the data wins over it).
std::optional<std::string> take_data_url(std::string& base64_text);

// Base64 data of a prompt as it is held once read: a whole data URL as its data, the URL's media
// type replacing `media_type` when that leaves the type open (empty, "image", "image/*") and the
// URL's does not, and base64 as callers write it as canonical base64
// (encoding::canonicalize_base64). Text that is no base64 is kept as given, for the refusal.
void hold_base64_data(std::string& base64_text, std::string& media_type);
// The same for the data of a base64 data URL, in place; any other URL is left as it is.
void hold_data_url(std::string& url);

// The variant order a use declares; it only shows in the list of expected names when an
// unknown variant is refused. Image and video files use Base64First; transcription audio, upload
// data and generated files BinaryFirst.
enum class FileBytesOrder : std::uint8_t { Base64First, BinaryFirst };

// Reads a payload from a node of an enclosing record (Reader<FileBytes> uses Base64First).
[[nodiscard]] json::Expected<FileBytes> read_file_bytes(json::Input in, FileBytesOrder order);
// Reads a payload from a whole JSON text; failures end with their position.
[[nodiscard]] json::Expected<FileBytes> read_file_bytes_text(std::string_view text,
                                                             FileBytesOrder order);

// A field reader for record tables whose FileBytes field declares a given order:
//   json::field_with<FileBytesAs<FileBytesOrder::BinaryFirst>>("audio", &Call::audio)
template <FileBytesOrder Order>
struct FileBytesAs {
  static json::Expected<FileBytes> read(json::Input in) { return read_file_bytes(in, Order); }
};

namespace file_data {
struct Data {
  static constexpr std::string_view tag = "Data";
  FileBytes data;
  friend bool operator==(const Data&, const Data&) = default;
};
struct Url {
  static constexpr std::string_view tag = "Url";
  std::string url;
  friend bool operator==(const Url&, const Url&) = default;
};
// Provider-side identifiers of the file, keyed by provider id; the map keeps no order of its own.
struct Reference {
  static constexpr std::string_view tag = "Reference";
  std::map<std::string, std::string, std::less<>> reference;
  friend bool operator==(const Reference&, const Reference&) = default;
};
struct Text {
  static constexpr std::string_view tag = "Text";
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
}  // namespace file_data

// The data of a generated file: {"Data":{"data":<FileBytes>}}, {"Url":{"url":...}},
// {"Reference":{"reference":{...}}} or {"Text":{"text":...}}.
struct GeneratedFileData
    : std::variant<file_data::Data, file_data::Url, file_data::Reference, file_data::Text> {
  using variant_type =
      std::variant<file_data::Data, file_data::Url, file_data::Reference, file_data::Text>;
  using Data = file_data::Data;
  using Url = file_data::Url;
  using Reference = file_data::Reference;
  using Text = file_data::Text;
  using variant_type::variant_type;
};

namespace generated_images {
// One base64 text per image.
struct Base64 {
  static constexpr std::string_view tag = "Base64";
  std::vector<std::string> images;
  friend bool operator==(const Base64&, const Base64&) = default;
};
// One byte sequence per image.
struct Binary {
  static constexpr std::string_view tag = "Binary";
  std::vector<Bytes> images;
  friend bool operator==(const Binary&, const Binary&) = default;
};
}  // namespace generated_images

// The images of one image result: {"Base64":[...]} or {"Binary":[[...], ...]}.
struct GeneratedImages : std::variant<generated_images::Base64, generated_images::Binary> {
  using variant_type = std::variant<generated_images::Base64, generated_images::Binary>;
  using Base64 = generated_images::Base64;
  using Binary = generated_images::Binary;
  using variant_type::variant_type;
};

namespace generated_video {
struct Url {
  static constexpr std::string_view tag = "Url";
  std::string url;
  std::string media_type;
  friend bool operator==(const Url&, const Url&) = default;
};
struct Base64 {
  static constexpr std::string_view tag = "Base64";
  std::string data;
  std::string media_type;
  friend bool operator==(const Base64&, const Base64&) = default;
};
struct Binary {
  static constexpr std::string_view tag = "Binary";
  Bytes data;
  std::string media_type;
  friend bool operator==(const Binary&, const Binary&) = default;
};
}  // namespace generated_video

// One video of a video result; "media_type" always follows the variant's own key.
struct GeneratedVideo
    : std::variant<generated_video::Url, generated_video::Base64, generated_video::Binary> {
  using variant_type =
      std::variant<generated_video::Url, generated_video::Base64, generated_video::Binary>;
  using Url = generated_video::Url;
  using Base64 = generated_video::Base64;
  using Binary = generated_video::Binary;
  using variant_type::variant_type;
};

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Reader<core::FileBytes> {
  static Expected<core::FileBytes> read(Input in) {
    return core::read_file_bytes(in, core::FileBytesOrder::Base64First);
  }
};

// The payloads are newtype variants: {"Base64": "<text>"} or {"Binary": [...]}.
template <>
struct Emit<core::file_bytes::Base64> {
  template <class W>
  static void emit(W& w, const core::file_bytes::Base64& v) {
    emit_held_string(w, v.text);
  }
};
template <>
struct Emit<core::file_bytes::Binary> {
  template <class W>
  static void emit(W& w, const core::file_bytes::Binary& v) {
    Emit<core::Bytes>::emit(w, v.bytes);
  }
};
template <>
struct Emit<core::FileBytes> {
  template <class W>
  static void emit(W& w, const core::FileBytes& v) {
    core::detail::emit_external(w, v);
  }
};

// The alternatives of the generated shapes that hold a record.
template <>
struct Record<core::file_data::Data> {
  static constexpr std::string_view name = "Data";
  static constexpr auto fields = std::tuple{field("data", &core::file_data::Data::data)};
};
template <>
struct Record<core::file_data::Url> {
  static constexpr std::string_view name = "Url";
  static constexpr auto fields = std::tuple{field("url", &core::file_data::Url::url)};
};
template <>
struct Record<core::file_data::Reference> {
  static constexpr std::string_view name = "Reference";
  static constexpr auto fields =
      std::tuple{field("reference", &core::file_data::Reference::reference)};
};
template <>
struct Record<core::file_data::Text> {
  static constexpr std::string_view name = "Text";
  static constexpr auto fields = std::tuple{field("text", &core::file_data::Text::text)};
};
template <>
struct Record<core::generated_video::Url> {
  static constexpr std::string_view name = "Url";
  static constexpr auto fields =
      std::tuple{field("url", &core::generated_video::Url::url),
                 field("media_type", &core::generated_video::Url::media_type)};
};
template <>
struct Record<core::generated_video::Base64> {
  static constexpr std::string_view name = "Base64";
  static constexpr auto fields =
      std::tuple{field("data", &core::generated_video::Base64::data),
                 field("media_type", &core::generated_video::Base64::media_type)};
};
template <>
struct Record<core::generated_video::Binary> {
  static constexpr std::string_view name = "Binary";
  static constexpr auto fields =
      std::tuple{field("data", &core::generated_video::Binary::data),
                 field("media_type", &core::generated_video::Binary::media_type)};
};

// The image lists are newtype variants: their value is the list itself.
template <>
struct Emit<core::generated_images::Base64> {
  template <class W>
  static void emit(W& w, const core::generated_images::Base64& v) {
    Emit<std::vector<std::string>>::emit(w, v.images);
  }
};
template <>
struct Emit<core::generated_images::Binary> {
  template <class W>
  static void emit(W& w, const core::generated_images::Binary& v) {
    Emit<std::vector<core::Bytes>>::emit(w, v.images);
  }
};

template <>
struct Emit<core::GeneratedFileData> {
  template <class W>
  static void emit(W& w, const core::GeneratedFileData& v) {
    core::detail::emit_external(w, v);
  }
};
template <>
struct Emit<core::GeneratedImages> {
  template <class W>
  static void emit(W& w, const core::GeneratedImages& v) {
    core::detail::emit_external(w, v);
  }
};
template <>
struct Emit<core::GeneratedVideo> {
  template <class W>
  static void emit(W& w, const core::GeneratedVideo& v) {
    core::detail::emit_external(w, v);
  }
};

}  // namespace qelvo::json
