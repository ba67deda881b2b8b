#pragma once

// What every Cohere chat request shares: the provider id, where the request goes, its headers
// and where Cohere's error bodies keep their message.

#include <optional>
#include <string>
#include <string_view>

#include "core/types/options.hpp"
#include "provider_utils/http/error_response.hpp"

namespace qelvo::providers::cohere {

inline constexpr std::string_view kCohereProviderId = "cohere";

inline constexpr std::string_view kChatErrorMessage[] = {"message"};
// A chat error body is {"message"} and carries no code.
inline constexpr http::ErrorKeyPaths kCohereChatErrorPaths{kChatErrorMessage, {}};

// The base URL followed by "/chat".
[[nodiscard]] std::string cohere_chat_url(std::string_view base_url);

// "Authorization: Bearer <key>", then the call's headers. A call header named Authorization in
// any spelling replaces the bearer value: the name is case-insensitive on the wire, and two
// credentials in one request would leave the server to pick one.
[[nodiscard]] core::HeaderMap build_cohere_headers(
    std::string_view api_key, const std::optional<core::HeaderMap>& call_headers);

}  // namespace qelvo::providers::cohere
