#pragma once
// The keys Mistral reads under "mistral" of the call's provider options, with their types; it
// reads none of a message's, a part's or a tool's: every one given there is warned about
// (adapter/member_table.hpp).

#include <string_view>

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::mistral {

inline constexpr std::string_view kMistralMember = "mistral";

// The log-probabilities of the answer's tokens, as Mistral's chat request declares them.
inline constexpr auto kMistralCallKeys =
    adapter::member_table(adapter::keys::boolean("logprobs"), adapter::keys::count("topLogprobs"));

inline constexpr adapter::MemberSource kMistralMembers[] = {{kMistralMember, adapter::kNoKeys}};

}  // namespace qelvo::providers::mistral
