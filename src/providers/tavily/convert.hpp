#pragma once

// A search call's options as Tavily's "/search" request: the body and the header list.

#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/multimodal/search_options.hpp"
#include "core/types/output.hpp"
#include "provider_utils/http/exchange.hpp"

namespace qelvo::providers::tavily {

// {"query", "include_answer": false, "max_results"?, "include_domains"?, "exclude_domains"?,
// "include_raw_content"?, "time_range"?, "search_depth"?}: the search depth from the "tavily"
// member of the provider options, read by type (a value of the wrong type: InvalidArgument naming
// its path); each other key of that member is warned.
struct TavilySearchBody {
  json::Value body;
  std::vector<core::Warning> warnings;
};
[[nodiscard]] core::Result<TavilySearchBody> tavily_search_body(
    const core::SearchCallOptions& options);

// "Content-Type", "Authorization: Bearer <key>", then the call's headers appended as they are.
[[nodiscard]] http::HeaderList tavily_headers(std::string_view api_key,
                                              const core::SearchCallOptions& options);

}  // namespace qelvo::providers::tavily
