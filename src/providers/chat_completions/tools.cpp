/*
 * Turns the caller's tool list into the JSON `tools` array and tool choice of a chat-completions
 * request, with warnings for what is left out. prepare_chat_tools picks the path from the
 * provider's profile: no tools at all, function tools plus browser search, or function tools only.
 * Both building paths leave `tools` and `tool_choice` unset together when nothing is to be sent.
 * Function tools travel as borrowed pointers, so the caller's list must outlive them.
 */
#include "providers/chat_completions/detail/tools.hpp"

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/chat_json.hpp"
#include "providers/chat_completions/body.hpp"

namespace qelvo::providers::chat_completions {

namespace {

// Matches the whole model id exactly, so a longer id that merely starts with a listed one is
// refused, and an empty list supports no model.
bool supports_browser_search(const ProviderProfile& profile, std::string_view model_id) {
  for (const std::string& supported : profile.browser_search_models)
    if (model_id == supported) return true;
  return false;
}

}  // namespace

// The pointers point into `tools`, so they dangle once that list is changed or destroyed. An
// absent list stays nullopt, while a list holding only provider tools gives an empty vector; those
// tools are dropped without a warning.
std::optional<std::vector<const core::FunctionTool*>> collect_function_tools(
    const std::optional<std::vector<core::Tool>>& tools) {
  if (!tools) return std::nullopt;
  std::vector<const core::FunctionTool*> out;
  for (const core::Tool& tool : *tools)
    if (const auto* function = std::get_if<core::FunctionTool>(&tool)) out.push_back(function);
  return out;
}

PreparedTools prepare_openai_tools(
    const std::optional<std::vector<const core::FunctionTool*>>& tools,
    const core::ToolChoice& tool_choice) {
  PreparedTools out;
  // Returning here also leaves the tool choice unset, so a choice is not sent without tools to
  // choose from.
  if (!tools || tools->empty()) return out;
  json::Array array;
  array.reserve(tools->size());
  for (const core::FunctionTool* tool : *tools)
    array.push_back(function_tool_json(*tool));
  out.tools = json::Value(std::move(array));
  out.tool_choice = adapter::function_tool_choice(tool_choice);
  return out;
}

PreparedTools prepare_browser_search_tools(const std::optional<std::vector<core::Tool>>& tools,
                                           const core::ToolChoice& tool_choice,
                                           const ProviderProfile& profile,
                                           std::string_view model_id) {
  PreparedTools out;
  if (!tools || tools->empty()) return out;
  json::Array array;
  // Functions go in on a pass of their own, ahead of browser search: [search, f] is sent as [f,
  // search].
  for (const core::Tool& tool : *tools)
    if (const auto* function = std::get_if<core::FunctionTool>(&tool))
      array.push_back(function_tool_json(*function));
  for (const core::Tool& tool : *tools) {
    const auto* provided = std::get_if<core::ProviderTool>(&tool);
    if (provided == nullptr) continue;
    if (provided->id != profile.browser_search_tool) {
      out.warnings.push_back(adapter::unknown_provider_tool(*provided));
    } else if (supports_browser_search(profile, model_id)) {
      // The entry carries nothing but its type; nothing else of the provider tool is read. A tool
      // listed twice is added twice.
      json::Object search;
      search.push_back("type", "browser_search");
      array.push_back(json::Value(std::move(search)));
    } else {
      out.warnings.push_back(adapter::unknown_provider_tool(
          *provided, fmt::format("Browser search is only supported on the following models: {}. "
                                 "Current model: {}",
                                 fmt::join(profile.browser_search_models, ", "), model_id)));
    }
  }
  // Reached with an empty array when every tool was refused: the warnings still go back, but
  // neither tools nor a choice.
  if (array.empty()) return out;
  out.tools = json::Value(std::move(array));
  out.tool_choice = adapter::function_tool_choice(tool_choice);
  return out;
}

PreparedTools prepare_chat_tools(const std::optional<std::vector<core::Tool>>& tools,
                                 const core::ToolChoice& tool_choice,
                                 const ProviderProfile& profile, std::string_view model_id,
                                 std::string_view provider) {
  if (!profile.supports_tools) {
    PreparedTools out;
    // One warning covers the whole list, however many tools it holds.
    if (tools && !tools->empty())
      out.warnings.push_back(
          core::Warning::unsupported("tools", "tools are not supported by this provider"));
    return out;
  }
  PreparedTools out;
  if (profile.browser_search_tool) {
    out = prepare_browser_search_tools(tools, tool_choice, profile, model_id);
  } else {
    // Kept apart from `out`, since the assignment below replaces its warnings as a whole; they are
    // then put in front.
    std::vector<core::Warning> left_out;
    out = prepare_openai_tools(adapter::function_tools_only(tools, left_out), tool_choice);
    out.warnings.insert(out.warnings.begin(), std::make_move_iterator(left_out.begin()),
                        std::make_move_iterator(left_out.end()));
  }
  // Field warnings concern only tools that are really sent. Reading `*tools` relies on `out.tools`
  // staying unset for an absent list.
  if (out.tools) {
    for (const core::Tool& tool : *tools)
      if (const auto* function = std::get_if<core::FunctionTool>(&tool))
        warn_unsent_tool_fields(*function, provider, out.warnings);
  }
  return out;
}

}  // namespace qelvo::providers::chat_completions
