#pragma once

// Where Tavily searches go: the key and the API's base URL.

#include <string>
#include <string_view>

#include "provider_utils/http/error_response.hpp"

namespace qelvo::providers::tavily {

inline constexpr std::string_view kTavilyDefaultBaseUrl = "https://api.tavily.com";

struct TavilyConfig {
  std::string api_key;
  std::string base_url;  // no trailing "/" once set through tavily_config_with_base_url
};

[[nodiscard]] TavilyConfig new_tavily_config(std::string api_key);
// The URL less exactly one trailing "/"; the key stays.
[[nodiscard]] TavilyConfig tavily_config_with_base_url(TavilyConfig config, std::string_view url);

// Tavily's error body: {"detail":{"error"}} without a code.
inline constexpr std::string_view kDetailError[] = {"detail", "error"};
inline constexpr http::ErrorKeyPaths kTavilyErrorPaths{kDetailError, {}};

}  // namespace qelvo::providers::tavily
