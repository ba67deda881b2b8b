#pragma once

// Tavily's search reply as a typed record: unknown members are skipped, a member given twice is
// an error, null in an optional member of a hit reads as absent.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/record.hpp"

namespace qelvo::providers::tavily {

struct TavilyResult {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> content;
  std::optional<std::string> raw_content;
  std::optional<double> score;
};

struct TavilyResponse {
  std::vector<TavilyResult> results;  // empty when missing; null is refused
  std::optional<std::string> answer;
};

}  // namespace qelvo::providers::tavily

namespace qelvo::json {

template <>
struct Record<providers::tavily::TavilyResult> {
  using R = providers::tavily::TavilyResult;
  static constexpr std::string_view name = "TavilyResult";
  static constexpr auto fields = std::tuple{
      field("title", &R::title),     field("url", &R::url),
      field("content", &R::content), field("raw_content", &R::raw_content),
      field("score", &R::score),
  };
};

template <>
struct Record<providers::tavily::TavilyResponse> {
  using R = providers::tavily::TavilyResponse;
  static constexpr std::string_view name = "TavilyResponse";
  static constexpr auto fields = std::tuple{
      field("results", &R::results, defaulted),
      field("answer", &R::answer),
  };
};

}  // namespace qelvo::json
