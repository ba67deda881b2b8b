#pragma once
// UTC times as the results carry them.

#include <cstdint>
#include <optional>
#include <string>

namespace qelvo::core {

// Seconds since the Unix epoch in RFC 3339 with whole seconds and "+00:00"; absent outside the
// years -262144 to 262143.
[[nodiscard]] std::optional<std::string> unix_seconds_text(std::uint64_t created);

}  // namespace qelvo::core
