#pragma once
// The keys Gemini and Vertex AI read under their members of the call's, a message's, a part's and
// a function tool's provider options (adapter/member_table.hpp): a part carries back what a turn
// gave, under "google" or "googleVertex" (the id Vertex AI's answers file their metadata under);
// nothing is read under any other of their members, and every key given there is warned about.
// The media calls read their own keys (embedding_request.cpp, image_request.cpp, ...).

#include <string_view>

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::google::detail {

inline constexpr auto kGooglePartKeys = adapter::member_table(
    adapter::keys::string("thoughtSignature"), adapter::keys::string("serverToolCallId"),
    adapter::keys::string("serverToolType"));

inline constexpr adapter::MemberSource kGeminiPartMembers[] = {{"google", kGooglePartKeys},
                                                               {"googleVertex", kGooglePartKeys}};
inline constexpr adapter::MemberSource kGeminiMembers[] = {{"google", adapter::kNoKeys}};
// What Vertex AI reads beside those of the Gemini API.
inline constexpr adapter::MemberSource kVertexMembers[] = {{"vertex", adapter::kNoKeys}};

}  // namespace qelvo::providers::google::detail
