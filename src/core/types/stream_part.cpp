/*
 * Names stream parts and writes them as JSON text.
 */
#include "core/types/stream_part.hpp"

namespace qelvo::core {

std::string_view StreamPart::name() const noexcept {
  // Each alternative supplies its own static tag, so a new one needs a tag as well.
  return std::visit([](const auto& alt) { return std::remove_cvref_t<decltype(alt)>::tag; },
                    static_cast<const variant_type&>(*this));
}

void write_stream_part(std::string& out, const StreamPart& part) {
  json::to_text(out, part);
}

std::string stream_part_to_json(const StreamPart& part) {
  std::string out;
  // Starting capacity only; longer parts grow the string.
  out.reserve(128);
  write_stream_part(out, part);
  return out;
}

}  // namespace qelvo::core
