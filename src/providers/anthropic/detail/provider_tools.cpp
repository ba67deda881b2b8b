/*
 * Keeps the table of Anthropic's provider-defined tools and draws from it both their declarations
 * in a request and the mapping between the caller's tool names and the API's.
 * prepare_provider_defined_tool finds a row by id, adds its beta to the caller's set and writes
 * the arguments under the wire's keys. map_provider_tool_names reads the same rows to fill both
 * directions of the mapping, and lookup_tool_name goes from the API's name back to the caller's.
 * An id without a row is passed over without an error, so supporting a new tool version means
 * adding a row.
 */
#include "providers/anthropic/detail/provider_tools.hpp"

#include "providers/anthropic/detail/json_members.hpp"

#include <array>
#include <span>
#include <utility>

namespace qelvo::providers::anthropic {

namespace {

// An argument spelled alike on both sides, such as "citations", still needs its pair, since
// arguments not listed are not sent.
struct ArgKey {
  std::string_view wire;
  std::string_view caller;
};

// The views and the span refer to string literals and the constant arrays below, which live as
// long as the program, so a row owns nothing.
struct ProviderToolRow {
  std::string_view id;
  std::string_view beta;  // empty: none
  std::string_view name;
  std::string_view type;
  bool type_first;  // "type" is written before "name"
  std::span<const ArgKey> args;
};

constexpr std::span<const ArgKey> kNoArgs{};
constexpr ArgKey kComputerArgs[] = {{"display_width_px", "displayWidthPx"},
                                    {"display_height_px", "displayHeightPx"},
                                    {"display_number", "displayNumber"}};
// Kept apart from kComputerArgs because each listed key is written to the request; adding
// enable_zoom there would send it for the older computer tools too.
constexpr ArgKey kComputerZoomArgs[] = {{"display_width_px", "displayWidthPx"},
                                        {"display_height_px", "displayHeightPx"},
                                        {"display_number", "displayNumber"},
                                        {"enable_zoom", "enableZoom"}};
constexpr ArgKey kWebSearchArgs[] = {{"max_uses", "maxUses"},
                                     {"allowed_domains", "allowedDomains"},
                                     {"blocked_domains", "blockedDomains"},
                                     {"user_location", "userLocation"}};
constexpr ArgKey kWebFetchArgs[] = {{"max_uses", "maxUses"},
                                    {"allowed_domains", "allowedDomains"},
                                    {"blocked_domains", "blockedDomains"},
                                    {"citations", "citations"},
                                    {"max_content_tokens", "maxContentTokens"}};
constexpr ArgKey kEditorArgs[] = {{"max_characters", "maxCharacters"}};
constexpr ArgKey kAdvisorArgs[] = {
    {"model", "model"}, {"max_uses", "maxUses"}, {"caching", "caching"}};

// The ids must be unique, since find_row stops at the first match; names may repeat between
// versions. The size is written out and has to grow with the rows: too small does not compile, too
// large leaves blank rows at the end.
const std::array<ProviderToolRow, 20> kRows{{
    {"anthropic.bash_20241022", "computer-use-2024-10-22", "bash", "bash_20241022", false, kNoArgs},
    {"anthropic.bash_20250124", "computer-use-2025-01-24", "bash", "bash_20250124", false, kNoArgs},
    {"anthropic.text_editor_20241022", "computer-use-2024-10-22", "str_replace_editor",
     "text_editor_20241022", false, kNoArgs},
    {"anthropic.text_editor_20250124", "computer-use-2025-01-24", "str_replace_editor",
     "text_editor_20250124", false, kNoArgs},
    {"anthropic.text_editor_20250429", "computer-use-2025-01-24", "str_replace_based_edit_tool",
     "text_editor_20250429", false, kNoArgs},
    {"anthropic.text_editor_20250728", "", "str_replace_based_edit_tool", "text_editor_20250728",
     false, kEditorArgs},
    {"anthropic.computer_20241022", "computer-use-2024-10-22", "computer", "computer_20241022",
     false, kComputerArgs},
    {"anthropic.computer_20250124", "computer-use-2025-01-24", "computer", "computer_20250124",
     false, kComputerArgs},
    {"anthropic.computer_20251124", "computer-use-2025-11-24", "computer", "computer_20251124",
     false, kComputerZoomArgs},
    {"anthropic.memory_20250818", "context-management-2025-06-27", "memory", "memory_20250818",
     false, kNoArgs},
    {"anthropic.web_search_20250305", "", "web_search", "web_search_20250305", true,
     kWebSearchArgs},
    {"anthropic.web_search_20260209", "code-execution-web-tools-2026-02-09", "web_search",
     "web_search_20260209", true, kWebSearchArgs},
    {"anthropic.web_fetch_20250910", "web-fetch-2025-09-10", "web_fetch", "web_fetch_20250910",
     true, kWebFetchArgs},
    {"anthropic.web_fetch_20260209", "code-execution-web-tools-2026-02-09", "web_fetch",
     "web_fetch_20260209", true, kWebFetchArgs},
    {"anthropic.code_execution_20250522", "code-execution-2025-05-22", "code_execution",
     "code_execution_20250522", true, kNoArgs},
    {"anthropic.code_execution_20250825", "code-execution-2025-08-25", "code_execution",
     "code_execution_20250825", true, kNoArgs},
    {"anthropic.code_execution_20260120", "", "code_execution", "code_execution_20260120", true,
     kNoArgs},
    {"anthropic.tool_search_regex_20251119", "", "tool_search_tool_regex",
     "tool_search_tool_regex_20251119", false, kNoArgs},
    {"anthropic.tool_search_bm25_20251119", "", "tool_search_tool_bm25",
     "tool_search_tool_bm25_20251119", false, kNoArgs},
    {"anthropic.advisor_20260301", "advisor-tool-2026-03-01", "advisor", "advisor_20260301", true,
     kAdvisorArgs},
}};

// The version is part of the id and the match is exact, so "anthropic.bash_20241022" and
// "anthropic.bash_20250124" are different tools. The pointer stays valid, as the table is never
// changed.
const ProviderToolRow* find_row(std::string_view id) {
  for (const ProviderToolRow& row : kRows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace

json::Value get_tool_arg(const json::Value& args, std::string_view key) {
  return member_or_null(args, key);
}

std::optional<json::Value> prepare_provider_defined_tool(std::string_view id,
                                                         const json::Value& args, BetaSet& betas) {
  // The lookup comes before anything is written, so an unknown id leaves the betas untouched.
  const ProviderToolRow* row = find_row(id);
  if (!row) return std::nullopt;
  if (!row->beta.empty()) betas.emplace(row->beta);
  json::Object tool;
  if (row->type_first) {
    tool.push_back("type", json::Value(row->type));
    tool.push_back("name", json::Value(row->name));
  } else {
    tool.push_back("name", json::Value(row->name));
    tool.push_back("type", json::Value(row->type));
  }
  // Keys follow the table's order and are written whether or not the caller gave them: {"maxUses":
  // 3} for a web search gives max_uses 3, followed by allowed_domains, blocked_domains and
  // user_location.
  for (const ArgKey& arg : row->args)
    tool.push_back(std::string(arg.wire), get_tool_arg(args, arg.caller));
  return json::Value(std::move(tool));
}

// Tools that are not provider tools, or whose id has no row, get no entry; their names then stand
// for themselves in later lookups.
ToolNameMapping map_provider_tool_names(const std::optional<std::vector<core::Tool>>& tools) {
  ToolNameMapping mapping;
  if (!tools) return mapping;
  for (const core::Tool& tool : *tools) {
    const auto* provider_tool = std::get_if<core::ProviderTool>(&tool);
    if (!provider_tool) continue;
    const ProviderToolRow* row = find_row(provider_tool->id);
    if (!row) continue;
    // A later tool replaces an earlier one under the same key. If "a" and "b" are two web search
    // versions, both map to "web_search", but "web_search" maps back to "b".
    mapping.caller_to_provider.insert_or_assign(provider_tool->name, std::string(row->name));
    mapping.provider_to_caller.insert_or_assign(std::string(row->name), provider_tool->name);
  }
  return mapping;
}

// Returns a view into the mapping or the name passed in, so both must outlive the result. The
// temporary string serves the search alone and is not referred to afterwards.
std::string_view lookup_tool_name(const ToolNameMapping& mapping, std::string_view name) {
  auto it = mapping.provider_to_caller.find(std::string(name));
  if (it == mapping.provider_to_caller.end()) return name;
  return it->second;
}

}  // namespace qelvo::providers::anthropic
