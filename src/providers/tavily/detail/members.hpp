#pragma once
// The keys a search reads under "tavily" of its provider options, in the service's own spelling,
// with their types (adapter/member_table.hpp). The search depths are those of the Tavily client.

#include <string_view>

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::tavily {

inline constexpr std::string_view kSearchDepths[] = {"basic", "advanced", "fast", "ultra-fast"};

inline constexpr auto kSearchMemberKeys =
    adapter::member_table(adapter::keys::one_of("search_depth", kSearchDepths));

}  // namespace qelvo::providers::tavily
