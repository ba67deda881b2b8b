#include "providers/tavily/convert.hpp"

#include <string>
#include <utility>

#include "provider_utils/adapter/option_member.hpp"
#include "provider_utils/adapter/provider_options.hpp"

namespace qelvo::providers::tavily {

namespace {

// The keys a search takes from the caller's "tavily" member, in the service's own spelling.
constexpr auto kTavilyOptionKeys = adapter::option_keys("search_depth");

json::Value string_list(const std::vector<std::string>& values) {
  json::Array list;
  list.reserve(values.size());
  for (const std::string& value : values)
    list.emplace_back(value);
  return json::Value(std::move(list));
}

}  // namespace

core::Result<TavilySearchBody> tavily_search_body(const core::SearchCallOptions& options) {
  TavilySearchBody out;
  const adapter::OptionMember tavily(adapter::provider_member(options.provider_options, "tavily"),
                                     "provider_options.tavily.");
  auto depth = tavily.string(kTavilyOptionKeys.key("search_depth"));
  if (!depth) return std::unexpected(std::move(depth.error()));
  adapter::warn_unknown_provider_options(options.provider_options, "tavily",
                                         kTavilyOptionKeys.all(), out.warnings);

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
  // Sent as given: the service names the values it takes ("day", "week", "month", "year") when
  // it refuses one.
  if (options.time_range) body.push_back("time_range", json::Value(*options.time_range));
  if (*depth) body.push_back("search_depth", json::Value(**depth));
  out.body = json::Value(std::move(body));
  return out;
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
