/*
 * Turns the call's tools and tool choice into their request form and collects the beta names and
 * warnings this causes. prepare_anthropic_tools walks the declared tools, building function tools
 * here and leaving provider tools to prepare_provider_defined_tool, with everything gathered in
 * one PreparedTools. declare_history_tools takes such a value afterwards and fills it in only when
 * it holds no tools, so it must run second, on messages already converted.
 */
#include "providers/anthropic/detail/tools.hpp"

#include <fmt/format.h>

#include <utility>

#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/history_tools.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/anthropic/detail/option_members.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"

namespace qelvo::providers::anthropic {

namespace {

// Betas and warnings go straight into the caller's collections as they arise; on failure the
// caller drops them together with the rest of its result.
core::Result<json::Value> prepare_function_tool(const core::FunctionTool& tool, std::size_t index,
                                                const ToolFlags& flags, BetaSet& betas,
                                                std::vector<core::Warning>& warnings) {
  // The prefix gives the tool's place in the whole list, provider tools included: the third tool's
  // settings are read under "tools[2].".
  core::Result<adapter::Member> read =
      adapter::read_member(tool.provider_options, kAnthropicMember, kAnthropicToolKeys, warnings,
                           fmt::format("tools[{}].", index));
  if (!read) return std::unexpected(std::move(read.error()));
  const std::optional<bool> defer = read->get(kAnthropicToolKeys.boolean("deferLoading"));
  const json::Value* allowed_callers = read->get(kAnthropicToolKeys.array("allowedCallers"));
  // The tool's own setting wins over the call-wide flag, even when it is false.
  const bool eager = read->get(kAnthropicToolKeys.boolean("eagerInputStreaming"))
                         .value_or(flags.eager_input_streaming);
  // Tests whether strict was set, not whether it is true, so strict: false is warned about too.
  if (!flags.structured_outputs && tool.strict)
    warnings.push_back(core::Warning::unsupported(
        "strict", fmt::format("Tool '{}' has strict: {}, but strict mode is not supported by this "
                              "provider. The strict property will be ignored.",
                              tool.name, *tool.strict ? "true" : "false")));
  json::Object object;
  object.push_back("name", json::Value(tool.name));
  object.push_back("input_schema", tool.input_schema);
  if (tool.description) object.push_back("description", json::Value(*tool.description));
  if (eager) object.push_back("eager_input_streaming", json::Value(true));
  if (flags.structured_outputs && tool.strict)
    object.push_back("strict", json::Value(*tool.strict));
  if (defer) object.push_back("defer_loading", json::Value(*defer));
  if (allowed_callers) object.push_back("allowed_callers", *allowed_callers);
  if (tool.input_examples) {
    json::Array examples;
    for (const json::Value& example : *tool.input_examples) {
      // An example may wrap its arguments: {"input": {"city": "Oslo"}} is sent as {"city":
      // "Oslo"}, and one without an input member goes whole.
      const json::Value* input = example.find("input");
      examples.push_back(input ? *input : example);
    }
    object.push_back("input_examples", json::Value(std::move(examples)));
  }
  // Follows the flag alone, so it is added even for a tool that sets no strict.
  if (flags.structured_outputs) betas.emplace("structured-outputs-2025-11-13");
  // Presence counts here, not content: an empty list of examples also asks for the beta.
  if (tool.input_examples || allowed_callers) betas.emplace("advanced-tool-use-2025-11-20");
  return json::Value(std::move(object));
}

// Required becomes "any" in Anthropic's terms, and tool_name is read only for the Tool kind.
json::Value prepare_tool_choice(const core::ToolChoice& choice, bool disable_parallel) {
  json::Object object;
  switch (choice.kind) {
    case core::ToolChoice::Kind::Auto:
      object.push_back("type", json::Value("auto"));
      break;
    case core::ToolChoice::Kind::Required:
      object.push_back("type", json::Value("any"));
      break;
    case core::ToolChoice::Kind::Tool:
      object.push_back("type", json::Value("tool"));
      object.push_back("name", json::Value(choice.tool_name));
      break;
    case core::ToolChoice::Kind::None:
      // The model calls no tool at all, so there is nothing to run in parallel.
      object.push_back("type", json::Value("none"));
      return json::Value(std::move(object));
  }
  if (disable_parallel) object.push_back("disable_parallel_tool_use", json::Value(true));
  return json::Value(std::move(object));
}

}  // namespace

core::Result<PreparedTools> prepare_anthropic_tools(
    const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& tool_choice,
    const ToolFlags& flags) {
  PreparedTools out;
  // With no tools the choice is left out too, whatever the caller asked for.
  if (!tools || tools->empty()) return out;
  json::Array list;
  for (std::size_t index = 0; index < tools->size(); ++index) {
    const core::Tool& tool = (*tools)[index];
    if (const auto* function = std::get_if<core::FunctionTool>(&tool)) {
      core::Result<json::Value> prepared =
          prepare_function_tool(*function, index, flags, out.betas, out.warnings);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      list.push_back(std::move(*prepared));
      continue;
    }
    const auto& provider_tool = std::get<core::ProviderTool>(tool);
    // An unknown identifier costs a warning, not a failure, and the tool is left out. If all are
    // unknown, the list is present but empty, which declare_history_tools treats as no tools.
    if (std::optional<json::Value> object =
            prepare_provider_defined_tool(provider_tool.id, provider_tool.args, out.betas))
      list.push_back(std::move(*object));
    else
      out.warnings.push_back(adapter::unknown_provider_tool(provider_tool));
  }
  // "none" keeps the tools: a conversation that called them goes on beside their declaration.
  out.tools = std::move(list);
  out.tool_choice = prepare_tool_choice(tool_choice, flags.disable_parallel_tool_use);
  return out;
}

// The Messages API has refused a request whose messages hold tool_use or tool_result blocks and
// that defines no tools: "Requests which include tool_use or tool_result blocks must define
// tools." (reported verbatim against the API; newer models were seen to take it). The tools are
// declared again, with the tool choice "none" (the SDK's ToolChoiceNoneParam) so that the model
// answers as a call without tools would. A server tool's blocks (server_tool_use and its
// results) go as they are: the refusal names the caller's blocks only.
void declare_history_tools(const json::Array& messages, PreparedTools& tools) {
  if (tools.tools && !tools.tools->empty()) return;
  adapter::HistoryTools history;
  for (const json::Value& message : messages) {
    const json::Value* content = message.find("content");
    // Content that is not a list of blocks, such as a plain string, has none to look at.
    if (!content || !content->is_array()) continue;
    for (const json::Value& block : content->as_array()) {
      const json::Value* type = block.find("type");
      if (!type || !type->is_string()) continue;
      // A result shows that a tool block exists but carries no tool name to declare; the names
      // come from the tool_use blocks.
      if (type->as_string() == "tool_result") history.saw_tool_block();
      if (type->as_string() != "tool_use") continue;
      history.saw_tool_block();
      if (const json::Value* name = block.find("name"); name && name->is_string())
        history.saw_call(name->as_string(), false);
    }
  }
  if (history.tools().empty()) return;
  json::Array declared;
  for (const adapter::HistoryTool& tool : history.tools()) {
    // The messages do not carry the real schemas, so {"type": "object"} stands in, which accepts
    // any object.
    json::Object schema;
    schema.push_back("type", json::Value("object"));
    json::Object object;
    object.push_back("name", json::Value(tool.name));
    object.push_back("input_schema", json::Value(std::move(schema)));
    declared.push_back(json::Value(std::move(object)));
  }
  tools.tools = std::move(declared);
  json::Object none;
  none.push_back("type", json::Value("none"));
  // Replaces a choice made earlier: one such as "any" would make the model call a tool known only
  // from the history.
  tools.tool_choice = json::Value(std::move(none));
  tools.warnings.push_back(adapter::declared_history_tools(
      "The Messages API takes the conversation's tool_use and tool_result blocks only beside "
      "declared tools",
      history, " and the tool choice \"none\", so the model calls none of them"));
}

}  // namespace qelvo::providers::anthropic
