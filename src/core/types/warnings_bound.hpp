#pragma once
// A bound on the warnings a call hands back. A caller's record can hold any number of keys no
// reader takes, each worth a warning; a list of a hundred thousand of them, and as many log lines,
// helps no one. So a list shows the first warnings of each kind and then one warning that counts
// the rest of that kind, in the place of the first one left out:
//
//   {"Unsupported": {"feature": "unknown options",
//                    "details": "99990 more unknown options not listed (only the first 10 are)"}}
//
// The kinds: an unknown key of any record (unknown_key_warning, counted as "unknown options"); a
// `provider_options` member that names no provider ("unknown providers"); and every other warning
// by its variant and its feature (setting, message), counted as "warnings about `topK`" and the
// like. A bound on one kind never hides a warning of another.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/types/output.hpp"

namespace qelvo::core {

// How many warnings of one kind a list shows before the one that counts the rest: more than the
// slips of any hand-written record, few enough to read as a list and as log lines.
inline constexpr std::size_t kWarningsListedPerKind = 10;

// Bounds `warnings` in place, keeping the order of what it keeps. A list already bounded is left
// as it is; lists bounded apart and then put together are bounded as one, their counts added up.
// Linear in the list.
void bound_warnings(std::vector<Warning>& warnings);

// The warning that counts `count` unknown keys left out of a list (the kind of
// unknown_key_warning); the one that counts `count` unknown providers left out.
[[nodiscard]] Warning more_unknown_options(std::size_t count);
[[nodiscard]] Warning more_unknown_providers(std::size_t count);

// How the details of an unknown-key and an unknown-provider warning begin, which tells their kind.
inline constexpr std::string_view kUnknownOptionDetails = "unknown option `";
inline constexpr std::string_view kUnknownProviderDetails = "unknown provider `";

}  // namespace qelvo::core
