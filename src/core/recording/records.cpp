/*
 * Masks credentials in the URLs of a recorded body while keeping track of whether that body was
 * cut, writes the transport's records as JSON text, and reads header lists back from JSON.
 */
#include "core/recording/records.hpp"

#include "core/encoding/redaction.hpp"

namespace qelvo::core {

bool body_was_truncated(const ResponseRecord& response) noexcept {
  // A flag that is present decides, even when it is false. Without one, only a body with stream
  // chunks that ends in the marker counts as cut.
  if (response.body_truncated) return *response.body_truncated;
  return response.stream_chunks && response.body && response.body->ends_with(kTruncatedBodyMarker);
}

void mask_error_answer(ResponseRecord& response) {
  if (!response.body) return;
  std::string& body = *response.body;
  // Asked before the marker is taken off, because without a flag the marker is the only sign of
  // the cut.
  const bool cut = body_was_truncated(response);
  // The mark is none of the server's words: the cut is masked as a text that goes on past it.
  const bool marked = cut && body.ends_with(kTruncatedBodyMarker);
  if (marked) body.resize(body.size() - kTruncatedBodyMarker.size());
  encoding::redact_urls_in_place(body);
  // Measured after masking, which can change the length, and without the marker removed above,
  // which would otherwise count towards the limit.
  const bool longer = body.size() > kRecordedBodyLimit;
  // A body that ends before the answer did may end inside a URL's credential.
  if (cut || longer) encoding::redact_urls_and_cut(body, kRecordedBodyLimit, false);
  if (longer) response.body_truncated = true;
  if (marked) body += kTruncatedBodyMarker;
}

std::string to_json_text(const HttpRecord& record) {
  return json::to_text(record);
}
std::string to_json_text(const ResponseRecord& record) {
  return json::to_text(record);
}
std::string to_json_text(const TimingRecord& record) {
  return json::to_text(record);
}
std::string to_json_text(const HttpExchange& exchange) {
  return json::to_text(exchange);
}

}  // namespace qelvo::core

namespace qelvo::json::detail {

Expected<core::HeaderPairs> HeaderPairsField::read(Input in) {
  if (!in.value().is_array()) return std::unexpected(in.invalid_type("a sequence"));
  core::HeaderPairs out;
  out.reserve(in.value().as_array().size());
  for (Value& element : in.value().as_array()) {
    Input pair = in.child(element);
    if (!element.is_array()) return std::unexpected(pair.invalid_type("a tuple of size 2"));
    Array& items = element.as_array();
    // Must come before items[0] and items[1] are read; one element such as ["a"] fails the whole
    // list.
    if (items.size() != 2) {
      return std::unexpected(pair.invalid_length(items.size(), "a tuple of size 2"));
    }
    Expected<std::string> name = json::read<std::string>(pair.child(items[0]));
    if (!name) return std::unexpected(std::move(name.error()));
    Expected<std::string> value = json::read<std::string>(pair.child(items[1]));
    if (!value) return std::unexpected(std::move(value.error()));
    // Order and repeated names are kept: [["a","1"],["a","2"]] gives two pairs.
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

}  // namespace qelvo::json::detail
