// libFuzzer target for the masking of URLs in shown texts: any bytes are masked without a crash,
// a masked text masks to itself, and a text cut to a limit keeps to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/encoding/redaction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the cut: its limit, and whether the text is whole.
  const std::size_t limit = data[0] >> 1;
  const bool whole = (data[0] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  namespace enc = qelvo::encoding;
  const std::string shown = enc::redact_urls_in_text(input);
  if (enc::redact_urls_in_text(shown) != shown) std::abort();
  const std::string url = enc::redact_url(input);
  if (enc::redact_url(url) != url) std::abort();
  std::string cut(input);
  enc::redact_urls_and_cut(cut, limit, whole);
  if (cut.size() > limit) std::abort();
  return 0;
}
