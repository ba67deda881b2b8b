#pragma once

// The request of a web-search call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/options.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {

struct SearchCallOptions {
  std::string query;
  std::optional<std::uint32_t> max_results;
  std::optional<bool> include_raw_content;
  std::optional<std::string> time_range;
  // An empty list is present: it is not the same as no filter at all.
  std::optional<std::vector<std::string>> include_domains;
  std::optional<std::vector<std::string>> exclude_domains;
  std::optional<ProviderOptionsMap> provider_options;
  std::optional<HeaderMap> headers;
  // Never part of the JSON form.
  std::optional<AbortSignal> abort_signal;
};

// From a whole JSON text; failures carry the position.
[[nodiscard]] json::Expected<SearchCallOptions> read_search_call_options(std::string_view text);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::SearchCallOptions> {
  using O = core::SearchCallOptions;
  static constexpr std::string_view name = "SearchCallOptions";
  static constexpr auto fields = std::tuple{
      field("query", &O::query),
      field("max_results", &O::max_results, array_required),
      field("include_raw_content", &O::include_raw_content, array_required),
      field("time_range", &O::time_range, array_required),
      field("include_domains", &O::include_domains, array_required),
      field("exclude_domains", &O::exclude_domains, array_required),
      field("provider_options", &O::provider_options, array_required),
      field("headers", &O::headers, array_required),
  };
};

}  // namespace qelvo::json
