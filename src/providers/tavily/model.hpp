#pragma once

// The Tavily search model: one web search per call through "<base>/search".

#include <string_view>

#include "core/types/multimodal/interfaces.hpp"
#include "providers/tavily/config.hpp"

namespace qelvo::providers::tavily {

class TavilySearchModel final : public core::SearchModelApi {
 public:
  explicit TavilySearchModel(TavilyConfig config) : config_(std::move(config)) {}

  std::string_view provider() const noexcept override { return "tavily"; }
  std::string_view model_id() const noexcept override { return "tavily-search"; }
  core::Task<core::Result<core::SearchResult>> search(
      const core::SearchCallOptions& options) const override;

 private:
  TavilyConfig config_;
};

[[nodiscard]] core::SearchModel new_tavily_search_model(TavilyConfig config);

// The result of a 2xx reply body: json_parse for text that is not JSON, invalid_response_data for
// JSON of the wrong shape.
[[nodiscard]] core::Result<core::SearchResult> map_tavily_reply(std::string_view body);

}  // namespace qelvo::providers::tavily
