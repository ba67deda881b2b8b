/*
 * Builds the URL and headers of a Cohere chat request, laying the caller's headers over a bearer
 * header made from the API key.
 */
#include "providers/cohere/detail/chat_config.hpp"

#include <algorithm>
#include <cctype>

namespace qelvo::providers::cohere {

namespace {

bool is_authorization(std::string_view name) {
  constexpr std::string_view kName = "authorization";
  // Only the characters of `name` are lowered, so kName must stay lower case.
  return std::ranges::equal(
      name, kName, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

// The base must come without a trailing slash: "v2/" would give "v2//chat".
std::string cohere_chat_url(std::string_view base_url) {
  std::string url(base_url);
  url += "/chat";
  return url;
}

core::HeaderMap build_cohere_headers(std::string_view api_key,
                                     const std::optional<core::HeaderMap>& call_headers) {
  core::HeaderMap headers;
  headers.insert_or_assign("Authorization", "Bearer " + std::string(api_key));
  if (!call_headers) return headers;
  for (const auto& [name, value] : *call_headers) {
    // A caller's "AUTHORIZATION" first drops the entry held under any casing, so one credential
    // remains; of two spellings, the last visited wins.
    if (is_authorization(name))
      std::erase_if(headers, [](const auto& entry) { return is_authorization(entry.first); });
    headers.insert_or_assign(name, value);
  }
  return headers;
}

}  // namespace qelvo::providers::cohere
