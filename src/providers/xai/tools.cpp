/*
 * Writes two parts of an xAI request body: the search parameters and the function tools. For
 * search, build_xai_search_parameters copies the plain members by table and has
 * convert_xai_search_source write each source by a second table, whose rows also say which source
 * types take a member. For tools, prepare_xai_tools writes function tools with schemas cleaned by
 * strip_false_additional_properties. Input that is dropped for not fitting adds a warning and does
 * not fail the call.
 */
#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/chat_json.hpp"
#include "providers/chat_completions/body.hpp"
#include "providers/xai/detail/option_members.hpp"
#include "providers/xai/detail/tools.hpp"

namespace qelvo::providers::xai::detail {

namespace {

// The source types, as bits.
enum SourceType : unsigned { kWeb = 1, kNews = 2, kX = 4, kRss = 8 };

// An absent or unknown type gives 0, which shares no bit with any row of kSourceMembers, so each
// member given on such a source ends as a warning.
unsigned source_type_bit(std::optional<std::string_view> type) {
  if (type == "web") return kWeb;
  if (type == "news") return kNews;
  if (type == "x") return kX;
  if (type == "rss") return kRss;
  return 0;
}

// A key of a source, its name in the body and the source types that take it, in body order.
struct SourceMember {
  adapter::Key<adapter::KeyType::Any> key;
  std::string_view wire;
  // The accepted types joined by OR: kWeb | kNews is 3, which matches web (3 & 1 = 1) and news (3
  // & 2 = 2) but not x (3 & 4 = 0).
  unsigned types;
};
// Rows are written in this order. Two of them share the body name "included_x_handles", and the
// shadowed test in convert_xai_search_source keeps both from being sent; another alias would need
// such a test as well.
constexpr SourceMember kSourceMembers[] = {
    {kXaiSourceKeys.key("country"), "country", kWeb | kNews},
    {kXaiSourceKeys.key("excludedWebsites"), "excluded_websites", kWeb | kNews},
    {kXaiSourceKeys.key("allowedWebsites"), "allowed_websites", kWeb},
    {kXaiSourceKeys.key("safeSearch"), "safe_search", kWeb | kNews},
    {kXaiSourceKeys.key("excludedXHandles"), "excluded_x_handles", kX},
    {kXaiSourceKeys.key("includedXHandles"), "included_x_handles", kX},
    // The older name of "includedXHandles".
    {kXaiSourceKeys.key("xHandles"), "included_x_handles", kX},
    {kXaiSourceKeys.key("postFavoriteCount"), "post_favorite_count", kX},
    {kXaiSourceKeys.key("postViewCount"), "post_view_count", kX},
    {kXaiSourceKeys.key("links"), "links", kRss},
};

// A search key and its body name. These members depend on no source type, so they are copied
// whenever they are given.
struct Rename {
  adapter::Key<adapter::KeyType::Any> key;
  std::string_view wire;
};
constexpr Rename kSearchMembers[] = {
    {kXaiSearchKeys.key("mode"), "mode"},
    {kXaiSearchKeys.key("returnCitations"), "return_citations"},
    {kXaiSearchKeys.key("fromDate"), "from_date"},
    {kXaiSearchKeys.key("toDate"), "to_date"},
    {kXaiSearchKeys.key("maxSearchResults"), "max_search_results"}};

}  // namespace

json::Value build_xai_search_parameters(const adapter::Member& search,
                                        std::vector<core::Warning>& warnings) {
  json::Object out;
  for (const Rename& member : kSearchMembers)
    if (const json::Value* value = search.get(member.key))
      out.push_back(std::string(member.wire), *value);
  // The raw value is looked up first to tell an absent list from an empty one: absent sources
  // leave the member out, while an empty list is sent as an empty array.
  const json::Value* given = search.get(kXaiSearchKeys.key("sources"));
  if (given == nullptr) return json::Value(std::move(out));
  json::Array converted;
  const std::vector<adapter::Member> sources = search.get(kXaiSearchKeys.records("sources"));
  // The index and the closing dot make a path to which a key name can be added directly, so links
  // in the second source is reported as provider_options.xai.searchParameters.sources[1].links.
  for (std::size_t i = 0; i < sources.size(); ++i)
    converted.push_back(convert_xai_search_source(
        sources[i], fmt::format("provider_options.xai.searchParameters.sources[{}].", i),
        warnings));
  out.push_back("sources", json::Value(std::move(converted)));
  return json::Value(std::move(out));
}

json::Value convert_xai_search_source(const adapter::Member& source, std::string_view place,
                                      std::vector<core::Warning>& warnings) {
  json::Object out;
  const std::optional<std::string_view> type = source.get(kXaiSourceKeys.string("type"));
  if (type) out.push_back("type", json::Value(*type));
  const unsigned bit = source_type_bit(type);
  // Found before the loop because it decides the fate of another row, "xHandles".
  const bool included = source.get(kXaiSourceKeys.key("includedXHandles")) != nullptr;
  for (const SourceMember& member : kSourceMembers) {
    const json::Value* value = source.get(member.key);
    if (value == nullptr) continue;
    const bool shadowed = member.key.name == "xHandles" && included;
    // Country (3) on an rss source (8) gives 3 & 8 = 0, so it is not sent and gets a warning. An x
    // source with both handle lists sends includedXHandles and warns about xHandles.
    if ((member.types & bit) != 0 && !shadowed) {
      out.push_back(std::string(member.wire), *value);
      continue;
    }
    const std::string path = fmt::format("{}{}", place, member.key.name);
    // Every source names its type (its table requires it).
    warnings.push_back(core::Warning::unsupported(
        path, shadowed ? fmt::format("`{}` is not sent beside `includedXHandles`", path)
                       : fmt::format("`{}` is not sent: a {} source takes no {}", path,
                                     type.value_or(""), member.key.name)));
  }
  return json::Value(std::move(out));
}

// Returns a copy of the schema without any "additionalProperties": false, at every depth, and
// leaves the input as it was. {"type":"object","additionalProperties":false} becomes
// {"type":"object"}. A value of true stays, and so does a schema object in that place, which is
// itself cleaned.
json::Value strip_false_additional_properties(const json::Value& schema) {
  if (schema.is_object()) {
    json::Object out;
    out.reserve(schema.as_object().size());
    for (const json::Member& member : schema.as_object()) {
      if (member.key == "additionalProperties" && member.value.is_bool() && !member.value.as_bool())
        continue;
      out.push_back(member.key, strip_false_additional_properties(member.value));
    }
    return json::Value(std::move(out));
  }
  if (schema.is_array()) {
    json::Array out;
    out.reserve(schema.as_array().size());
    for (const json::Value& element : schema.as_array())
      out.push_back(strip_false_additional_properties(element));
    return json::Value(std::move(out));
  }
  // Strings, numbers, booleans and null hold nothing to strip and end the recursion.
  return schema;
}

PreparedTools prepare_xai_tools(const std::optional<std::vector<core::Tool>>& tools,
                                const core::ToolChoice& choice) {
  PreparedTools out;
  if (!tools || tools->empty()) return out;
  json::Array kept;
  for (const core::Tool& tool : *tools) {
    if (const auto* function = std::get_if<core::FunctionTool>(&tool)) {
      kept.push_back(chat_completions::function_tool_json(
          *function, strip_false_additional_properties(function->input_schema)));
      // The tool is still sent; the warnings concern only those of its fields that are not.
      chat_completions::warn_unsent_tool_fields(*function, "xAI", out.warnings);
    } else
      out.warnings.push_back(adapter::unknown_provider_tool(std::get<core::ProviderTool>(tool)));
  }
  // When no function tool is left, the choice is not set either, so no tool choice is prepared
  // without tools. The warnings gathered for the dropped tools are still returned.
  if (kept.empty()) return out;
  out.tools = std::move(kept);
  out.tool_choice = adapter::function_tool_choice(choice);
  return out;
}

}  // namespace qelvo::providers::xai::detail
