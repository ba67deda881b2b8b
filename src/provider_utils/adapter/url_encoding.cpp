/*
 * Tests text against the form of one host-name label: `us-east-1` passes, while `a.b` and `a/b`
 * fail at the dot and slash.
 */
#include "provider_utils/adapter/url_encoding.hpp"

namespace qelvo::adapter {

bool is_dns_label(std::string_view text) noexcept {
  if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
  for (unsigned char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace qelvo::adapter
