#pragma once
// Percent-encoding of a piece that goes into a URL (a path segment, a query value), so that it
// cannot change the URL's structure.

#include <string>
#include <string_view>

namespace qelvo::adapter {

// Unreserved characters (letters, digits, "-", ".", "_", "~") stay; every other byte is %XX.
[[nodiscard]] std::string percent_encode(std::string_view text);

// One host-name label: 1 to 63 letters, digits and hyphens, no hyphen at either end. Settings
// that become part of a host (a region, a location) must be one, or they could change the host.
[[nodiscard]] bool is_dns_label(std::string_view text) noexcept;

}  // namespace qelvo::adapter
