/*
 * Reads file content given as base64 text or as raw bytes, and brings base64 text and data URLs
 * into the form in which they are held. parse_base64_data_url does the matching for the other
 * functions; it returns views into the caller's string, so each of them takes its copies and
 * offsets before changing that string. The JSON readers offer the same two variants in an order
 * the caller picks, from a parsed node or from text.
 */
#include "core/types/file_payload.hpp"

#include <array>
#include <utility>

#include "core/encoding/base64.hpp"
#include "core/encoding/media_type.hpp"

namespace qelvo::core {

namespace {

// The error returned is that of reading a string; a data URL is accepted too, since
// FileBytes::base64 cuts its prefix.
json::Expected<FileBytes> read_base64(json::Input in) {
  json::Expected<std::string> text = json::read<std::string>(in);
  if (!text) return std::unexpected(std::move(text.error()));
  return FileBytes::base64(std::move(*text));
}

json::Expected<FileBytes> read_binary(json::Input in) {
  json::Expected<Bytes> bytes = json::read<Bytes>(in);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return FileBytes::binary(std::move(*bytes));
}

constexpr json::Variant<FileBytes> base64_variant{"Base64", json::VariantShape::Newtype,
                                                  &read_base64};
constexpr json::Variant<FileBytes> binary_variant{"Binary", json::VariantShape::Newtype,
                                                  &read_binary};
// The two arrays differ only in the order of their entries, which is what FileBytesOrder selects.
constexpr std::array<json::Variant<FileBytes>, 2> base64_first{base64_variant, binary_variant};
constexpr std::array<json::Variant<FileBytes>, 2> binary_first{binary_variant, base64_variant};

// Reads the text path's top node with the chosen order (from_text only knows Reader<T>).
template <FileBytesOrder Order>
struct OrderedFileBytes {
  FileBytes bytes;
};

}  // namespace

// For "data:image/png;base64,AAAA" the first comma is at 21, the marker starts at 14, the head is
// the 9 characters "image/png" and the data starts at 22.
std::optional<Base64DataUrl> parse_base64_data_url(std::string_view text) noexcept {
  constexpr std::string_view kScheme = "data:";
  constexpr std::string_view kMarker = ";base64,";
  // The scheme and the marker are names, which a URL may write in either case.
  if (!encoding::equals_ignoring_case(text.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  const std::size_t comma = text.find(',');
  // The length test must come first: for "data:," the comma is at 5, and 6 - 8 would wrap to a
  // huge offset on which substr throws, ending the program in a noexcept function. The shortest
  // match is "data:;base64,", 13 characters with an empty type.
  if (comma == std::string_view::npos || comma + 1 < kScheme.size() + kMarker.size() ||
      !encoding::equals_ignoring_case(text.substr(comma + 1 - kMarker.size(), kMarker.size()),
                                      kMarker))
    return std::nullopt;
  const std::string_view head =
      text.substr(kScheme.size(), comma + 1 - kMarker.size() - kScheme.size());
  // Parameters are dropped from the type: "text/plain;charset=utf-8" gives "text/plain". Without a
  // semicolon find returns npos and the whole head is taken.
  return Base64DataUrl{head.substr(0, head.find(';')), text.substr(comma + 1)};
}

// An empty result has two meanings: the text was no base64 data URL and is untouched, or the URL
// named no type and its prefix was still removed.
std::optional<std::string> take_data_url(std::string& base64_text) {
  const std::optional<Base64DataUrl> url = parse_base64_data_url(base64_text);
  if (!url) return std::nullopt;
  std::optional<std::string> media_type;
  if (!url->media_type.empty()) media_type = std::string(url->media_type);
  // The type is copied and the offset computed before the erase, which shifts the characters both
  // views point to.
  const std::size_t start = static_cast<std::size_t>(url->data.data() - base64_text.data());
  base64_text.erase(0, start);
  return media_type;
}

namespace {

// A media type that leaves the exact type open: none, a top-level type alone, or a wildcard.
bool open_media_type(std::string_view media_type) {
  const std::size_t slash = media_type.find('/');
  return slash == std::string_view::npos || slash + 1 == media_type.size() ||
         media_type.find('*') != std::string_view::npos;
}

}  // namespace

void hold_base64_data(std::string& base64_text, std::string& media_type) {
  std::optional<std::string> url_type = take_data_url(base64_text);
  if (url_type && open_media_type(media_type) && !open_media_type(*url_type))
    media_type = std::move(*url_type);
  (void)encoding::canonicalize_base64(base64_text);
}

// Unlike hold_base64_data this keeps the prefix and rewrites only the data after it.
void hold_data_url(std::string& url) {
  const std::optional<Base64DataUrl> data_url = parse_base64_data_url(url);
  if (!data_url) return;
  // Works on a copy, so the URL stays as given when canonicalising fails.
  std::string data(data_url->data);
  if (!encoding::canonicalize_base64(data) || data == data_url->data) return;
  // The length is taken while the view still points into url; shrinking to it leaves exactly the
  // prefix.
  url.resize(static_cast<std::size_t>(data_url->data.data() - url.data()));
  url += data;
}

// The type named by a data URL is not kept here; hold_base64_data is the function that passes it
// on.
FileBytes FileBytes::base64(std::string text) {
  (void)take_data_url(text);
  (void)encoding::canonicalize_base64(text);
  return FileBytes(Base64{std::move(text)});
}

json::Expected<FileBytes> read_file_bytes(json::Input in, FileBytesOrder order) {
  return json::read_external(in,
                             order == FileBytesOrder::Base64First ? base64_first : binary_first);
}

}  // namespace qelvo::core

namespace qelvo::json {
// Must stand before read_file_bytes_text, whose from_text calls need this specialisation; hence
// the switch of namespaces.
template <core::FileBytesOrder Order>
struct Reader<core::OrderedFileBytes<Order>> {
  static Expected<core::OrderedFileBytes<Order>> read(Input in) {
    Expected<core::FileBytes> bytes = core::read_file_bytes(in, Order);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return core::OrderedFileBytes<Order>{std::move(*bytes)};
  }
};
}  // namespace qelvo::json

namespace qelvo::core {

json::Expected<FileBytes> read_file_bytes_text(std::string_view text, FileBytesOrder order) {
  // Generic because the two orders yield different wrapper types.
  auto unwrap = [](auto&& read) -> json::Expected<FileBytes> {
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(read->bytes);
  };
  // The order is a run-time value but a template argument of the wrapper, so each one needs its
  // own call.
  if (order == FileBytesOrder::Base64First)
    return unwrap(json::from_text<OrderedFileBytes<FileBytesOrder::Base64First>>(text));
  return unwrap(json::from_text<OrderedFileBytes<FileBytesOrder::BinaryFirst>>(text));
}

}  // namespace qelvo::core
