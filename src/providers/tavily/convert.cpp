#include "providers/tavily/convert.hpp"

#include <string>
#include <utility>

namespace qelvo::providers::tavily {

namespace {

json::Value string_list(const std::vector<std::string>& values) {
  json::Array list;
  list.reserve(values.size());
  for (const std::string& value : values)
    list.emplace_back(value);
  return json::Value(std::move(list));
}

}  // namespace

json::Value tavily_search_body(const core::SearchCallOptions& options) {
  json::Object body;
  body.push_back("query", json::Value(options.query));
  body.push_back("include_answer", json::Value(false));
  if (options.max_results) body.push_back("max_results", json::Value(*options.max_results));
  if (options.include_domains)
    body.push_back("include_domains", string_list(*options.include_domains));
  if (options.exclude_domains)
    body.push_back("exclude_domains", string_list(*options.exclude_domains));
  // The service's parameter is singular, like the option; a misspelled key would be ignored.
  if (options.include_raw_content)
    body.push_back("include_raw_content", json::Value(*options.include_raw_content));
  return json::Value(std::move(body));
}

http::HeaderList tavily_headers(std::string_view api_key, const core::SearchCallOptions& options) {
  http::HeaderList headers;
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Authorization", "Bearer " + std::string(api_key));
  if (options.headers) {
    for (const auto& [name, value] : *options.headers)
      headers.emplace_back(name, value);
  }
  return headers;
}

}  // namespace qelvo::providers::tavily
