#pragma once
// Settings that become part of a URL's host. (Pieces of a path or a query are percent-encoded
// with core/encoding/percent.hpp.)

#include <string_view>

namespace qelvo::adapter {

// One host-name label: 1 to 63 letters, digits and hyphens, no hyphen at either end. Settings
// that become part of a host (a region, a location) must be one, or they could change the host.
[[nodiscard]] bool is_dns_label(std::string_view text) noexcept;

}  // namespace qelvo::adapter
