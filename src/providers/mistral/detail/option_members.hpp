#pragma once
// Mistral reads no key under "mistral" of the call's, a message's, a part's or a tool's provider
// options: every one given there is warned about (adapter/member_table.hpp).

#include <string_view>

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::mistral {

inline constexpr std::string_view kMistralMember = "mistral";

inline constexpr adapter::MemberSource kMistralMembers[] = {{kMistralMember, adapter::kNoKeys}};

}  // namespace qelvo::providers::mistral
