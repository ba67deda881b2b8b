/*
 * Turns one search call's options into the JSON body and the header list of the request. The
 * provider options are read first, so a member that can't be read ends the build before there is a
 * body. Warnings from that read share a struct with the body, which lets the caller send the one
 * and report the other.
 */
#include "providers/tavily/convert.hpp"

#include <string>
#include <utility>

#include "provider_utils/adapter/member_table.hpp"
#include "providers/tavily/detail/members.hpp"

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

core::Result<TavilySearchBody> tavily_search_body(const core::SearchCallOptions& options) {
  TavilySearchBody out;
  core::Result<adapter::Member> tavily =
      adapter::read_member(options.provider_options, "tavily", kSearchMemberKeys, out.warnings);
  if (!tavily) return std::unexpected(std::move(tavily.error()));

  // Options left unset add no key, rather than a null: a call with only the query "x" gives
  // {"query":"x","include_answer":false}.
  json::Object body;
  body.push_back("query", json::Value(options.query));
  body.push_back("include_answer", json::Value(false));
  if (options.max_results) body.push_back("max_results", json::Value(*options.max_results));
  // Tests whether the list was given, not whether it holds something, so an empty list is still
  // sent as [].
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
  if (auto depth = tavily->get(kSearchMemberKeys.string("search_depth")))
    body.push_back("search_depth", json::Value(*depth));
  out.body = json::Value(std::move(body));
  return out;
}

http::HeaderList tavily_headers(std::string_view api_key, const core::SearchCallOptions& options) {
  http::HeaderList headers;
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Authorization", "Bearer " + std::string(api_key));
  // Appending replaces nothing: a call that brings its own "Content-Type" leaves two entries of
  // that name in the list.
  if (options.headers) {
    for (const auto& [name, value] : *options.headers)
      headers.emplace_back(name, value);
  }
  return headers;
}

}  // namespace qelvo::providers::tavily
