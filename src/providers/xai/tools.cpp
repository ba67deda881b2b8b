#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/chat_json.hpp"
#include "providers/chat_completions/body.hpp"
#include "providers/xai/detail/tools.hpp"

namespace qelvo::providers::xai::detail {

namespace {

struct Rename {
  std::string_view from;
  std::string_view to;
};

void copy_members(const json::Value& in, std::span<const Rename> names, json::Object& out) {
  for (const Rename& name : names)
    if (const json::Value* value = in.find(name.from)) out.push_back(std::string(name.to), *value);
}

constexpr std::array<Rename, 5> kSearchMembers{{{"mode", "mode"},
                                                {"returnCitations", "return_citations"},
                                                {"fromDate", "from_date"},
                                                {"toDate", "to_date"},
                                                {"maxSearchResults", "max_search_results"}}};
constexpr std::array<Rename, 4> kWebMembers{{{"country", "country"},
                                             {"excludedWebsites", "excluded_websites"},
                                             {"allowedWebsites", "allowed_websites"},
                                             {"safeSearch", "safe_search"}}};
constexpr std::array<Rename, 3> kNewsMembers{{{"country", "country"},
                                              {"excludedWebsites", "excluded_websites"},
                                              {"safeSearch", "safe_search"}}};
constexpr std::array<Rename, 1> kXExcluded{{{"excludedXHandles", "excluded_x_handles"}}};
constexpr std::array<Rename, 2> kXCounts{
    {{"postFavoriteCount", "post_favorite_count"}, {"postViewCount", "post_view_count"}}};
constexpr std::array<Rename, 1> kRssMembers{{{"links", "links"}}};

}  // namespace

json::Value build_xai_search_parameters(const json::Value& search) {
  json::Object out;
  if (!search.is_object()) return json::Value(std::move(out));
  copy_members(search, kSearchMembers, out);
  if (const json::Value* sources = search.find("sources"); sources && sources->is_array()) {
    json::Array converted;
    converted.reserve(sources->as_array().size());
    for (const json::Value& source : sources->as_array())
      converted.push_back(convert_xai_search_source(source));
    out.push_back("sources", json::Value(std::move(converted)));
  }
  return json::Value(std::move(out));
}

json::Value convert_xai_search_source(const json::Value& source) {
  json::Object out;
  if (!source.is_object()) return json::Value(std::move(out));
  const json::Value* type = source.find("type");
  if (type == nullptr) return json::Value(std::move(out));
  out.push_back("type", *type);
  if (!type->is_string()) return json::Value(std::move(out));
  const std::string& name = type->as_string();
  if (name == "web") {
    copy_members(source, kWebMembers, out);
  } else if (name == "news") {
    copy_members(source, kNewsMembers, out);
  } else if (name == "x") {
    copy_members(source, kXExcluded, out);
    const json::Value* included = source.find("includedXHandles");
    if (included == nullptr) included = source.find("xHandles");
    if (included != nullptr) out.push_back("included_x_handles", *included);
    copy_members(source, kXCounts, out);
  } else if (name == "rss") {
    copy_members(source, kRssMembers, out);
  }
  return json::Value(std::move(out));
}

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
      chat_completions::warn_unsent_tool_fields(*function, "xAI", out.warnings);
    } else
      out.warnings.push_back(adapter::unknown_provider_tool(std::get<core::ProviderTool>(tool)));
  }
  if (kept.empty()) return out;
  out.tools = std::move(kept);
  out.tool_choice = adapter::function_tool_choice(choice);
  return out;
}

}  // namespace qelvo::providers::xai::detail
