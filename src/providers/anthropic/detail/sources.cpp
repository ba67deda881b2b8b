/*
 * Builds the source records of an answer from web search results and from citations. Both paths
 * end in new_source, which draws the id from the answer's shared counter, so the order of calls
 * fixes the numbering: the first call gives anthropic-source-0, the next anthropic-source-1.
 */
#include "providers/anthropic/detail/sources.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "provider_utils/adapter/citation_source.hpp"
#include "providers/anthropic/detail/json_members.hpp"

namespace qelvo::providers::anthropic {

namespace {

// A member of another type counts as absent, so a null title simply gives none.
std::optional<std::string> string_member(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  if (found && found->is_string()) return found->as_string();
  return std::nullopt;
}

core::output_part::Source new_source(std::string_view type, std::optional<std::string> url,
                                     std::optional<std::string> title, json::Value anthropic,
                                     std::uint64_t& sources) {
  json::Object metadata;
  metadata.push_back("anthropic", std::move(anthropic));
  return core::output_part::Source{adapter::next_source_id("anthropic-source-", sources),
                                   std::string(type), std::move(url), std::move(title),
                                   json::Value(std::move(metadata))};
}

bool is_web_address(const std::string& text) {
  return text.starts_with("https://") || text.starts_with("http://");
}

}  // namespace

core::output_part::Source web_search_source(const json::Value& item, std::uint64_t& sources) {
  json::Object inner;
  inner.push_back("pageAge", member_or_null(item, "page_age"));
  return new_source("url", string_member(item, "url"), string_member(item, "title"),
                    json::Value(std::move(inner)), sources);
}

core::output_part::Source citation_source(const json::Value& citation, std::uint64_t& sources) {
  const std::optional<std::string> type = string_member(citation, "type");
  std::optional<std::string> url;
  if (type == "web_search_result_location") {
    url = string_member(citation, "url");
  } else if (type == "search_result_location") {
    url = string_member(citation, "source");
    // A source such as "kb-42" is no web address, so the url is dropped and the citation becomes a
    // document source.
    if (url && !is_web_address(*url)) url.reset();
  }
  std::optional<std::string> title = string_member(citation, "document_title");
  if (!title) title = string_member(citation, "title");
  // Every type not handled above leaves url empty and so ends as a document, as does a web search
  // citation without a string url.
  const std::string_view kind = url ? "url" : "document";
  return new_source(kind, std::move(url), std::move(title), citation, sources);
}

}  // namespace qelvo::providers::anthropic
