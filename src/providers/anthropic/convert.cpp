/*
 * Turns a provider-neutral call into the JSON body of a Messages request, together with the beta
 * names and warnings that belong to it. Thinking and effort are settled first, because the prompt
 * conversion, the token limit and the sampling settings depend on them. If the converted history
 * does not allow thinking, it is switched off and the prompt converted again. Tools, MCP servers
 * and the container follow, and the caller's body overrides are merged last. Warnings and betas
 * collect in the request along the way; an error from a step ends the build.
 */
#include "providers/anthropic/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/json/write.hpp"
#include "core/types/merge_patch.hpp"
#include "provider_utils/adapter/call_settings.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "provider_utils/adapter/thinking_turn.hpp"
#include "providers/anthropic/detail/message_part.hpp"
#include "providers/anthropic/detail/model_defaults.hpp"
#include "providers/anthropic/detail/option_members.hpp"
#include "providers/anthropic/detail/prompt.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"
#include "providers/anthropic/detail/tools.hpp"

namespace qelvo::providers::anthropic {

namespace {

// None and Disabled differ on the wire: None leaves the "thinking" member out, Disabled sends it
// with type "disabled".
enum class ThinkingType { None, Enabled, Adaptive, Disabled };

struct Thinking {
  ThinkingType type = ThinkingType::None;
  std::optional<std::uint32_t> budget;  // "enabled" only
  std::optional<std::string> display;   // "enabled" and "adaptive"
};

// The thinking setting: the caller's "thinking" record, or the one a reasoning effort maps to
// (which has the record's keys).
Thinking read_thinking(const adapter::Member& setting) {
  Thinking out;
  const std::optional<std::string_view> type = setting.get(kThinkingKeys.string("type"));
  // Without a type the rest of the record is ignored, so a budget or display on its own has no
  // effect.
  if (!type) return out;
  if (*type == "disabled") {
    out.type = ThinkingType::Disabled;
    return out;
  }
  // Any type text other than "disabled" and "enabled" counts as adaptive here.
  out.type = *type == "enabled" ? ThinkingType::Enabled : ThinkingType::Adaptive;
  // A budget too large for 32 bits is capped, not wrapped: 5000000000 becomes 4294967295, where a
  // bare cast would give 705032704. For adaptive thinking a given budget is not read.
  if (out.type == ThinkingType::Enabled)
    if (std::optional<std::uint64_t> n = setting.get(kThinkingKeys.count("budgetTokens")))
      out.budget = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, UINT32_MAX));
  if (std::optional<std::string_view> display = setting.get(kThinkingKeys.string("display")))
    out.display = std::string(*display);
  return out;
}

// A setting without a type reads as None, so an option the caller left out does not count as
// disabled.
bool is_disabled_thinking(const adapter::Member& setting) {
  return read_thinking(setting).type == ThinkingType::Disabled;
}

// The blocks the API's rule for a conversation with thinking on looks at.
constexpr adapter::TurnBlockForm kMessagesBlocks{
    [](const json::Value& block) {
      // The type is tested for being a string before it is read as one; a block without a string
      // type matches neither predicate.
      const json::Value* type = block.find("type");
      return type && type->is_string() &&
             (type->as_string() == "thinking" || type->as_string() == "redacted_thinking");
    },
    [](const json::Value& block) {
      const json::Value* type = block.find("type");
      return type && type->is_string() && type->as_string() == "tool_use";
    }};

// A model that takes its top efforts only while thinking gets "high" for them with thinking off.
void lower_top_effort(const ModelDefaults& defaults, std::string_view model_id,
                      std::optional<std::string>& effort, std::vector<core::Warning>& warnings) {
  // An unset effort differs from both names and returns here, so the dereference below has a
  // value. Once lowered to "high", a further call changes nothing and adds no second warning.
  if (!defaults.top_effort_needs_thinking || (effort != "xhigh" && effort != "max")) return;
  warnings.push_back(core::Warning::unsupported(
      "providerOptions.anthropic.effort",
      fmt::format("effort '{}' is not supported by {} when thinking is disabled. The effort has "
                  "been lowered to 'high'.",
                  *effort, model_id)));
  effort = "high";
}

// The view is given the address of the JSON value, not a copy, so the value must outlive it.
// build_messages_request therefore keeps the mapping in a variable of its outer scope.
adapter::Member thinking_view(const json::Value& thinking) {
  adapter::Member view;
  view.add(&thinking, kThinkingKeys);
  return view;
}

// Only provider tools are compared, by id; a function tool that happens to share the name does not
// count.
bool has_tool_id(const std::optional<std::vector<core::Tool>>& tools,
                 std::initializer_list<std::string_view> ids) {
  if (!tools) return false;
  for (const core::Tool& tool : *tools) {
    const auto* provider_tool = std::get_if<core::ProviderTool>(&tool);
    if (!provider_tool) continue;
    for (std::string_view id : ids) {
      if (provider_tool->id == id) return true;
    }
  }
  return false;
}

// The "container" value, or none; a custom skill without an Anthropic reference fails the call.
core::Result<std::optional<json::Value>> convert_container(const adapter::Member& container,
                                                           MessagesRequest& request,
                                                           const core::CallOptions& options) {
  const std::optional<std::string_view> id = container.get(kContainerKeys.string("id"));
  const std::vector<adapter::Member> skills = container.get(kContainerKeys.records("skills"));
  // The container has two wire forms: without skills it is the bare id string, or nothing if there
  // is no id either; with skills it is an object holding the optional id and the skill list.
  if (skills.empty()) {
    if (id) return std::optional<json::Value>(json::Value(*id));
    return std::optional<json::Value>();
  }
  json::Object object;
  if (id) object.push_back("id", json::Value(*id));
  json::Array wire_skills;
  for (const adapter::Member& skill : skills) {
    json::Object entry;
    const std::optional<std::string_view> type = skill.get(kSkillKeys.string("type"));
    entry.push_back("type", json::Value(type.value_or("")));
    // A custom skill takes its "skill_id" from the "anthropic" member of its provider reference,
    // while other types take it from "skillId". The error quotes the whole skill record so the
    // caller can find it.
    if (type == "custom") {
      const json::Value* reference = skill.get(kSkillKeys.object("providerReference"));
      const json::Value* file = reference ? reference->find(kAnthropicMember) : nullptr;
      if (!file)
        return std::unexpected(core::CoreError::unsupported_functionality(
            fmt::format("skill provider reference is missing the 'anthropic' key: {}",
                        json::write(*skill.object()))));
      entry.push_back("skill_id", *file);
    } else {
      const std::optional<std::string_view> skill_id = skill.get(kSkillKeys.string("skillId"));
      entry.push_back("skill_id", skill_id ? json::Value(*skill_id) : json::Value());
    }
    if (std::optional<std::string_view> version = skill.get(kSkillKeys.string("version")))
      entry.push_back("version", json::Value(*version));
    wire_skills.push_back(json::Value(std::move(entry)));
  }
  object.push_back("skills", json::Value(std::move(wire_skills)));
  // Only the form with skills needs these betas; a bare id has returned above without adding them.
  request.betas.emplace("code-execution-2025-08-25");
  request.betas.emplace("skills-2025-10-02");
  request.betas.emplace("files-api-2025-04-14");
  // Either version of the code execution tool will do. Its absence only warns, and the request is
  // still built.
  if (!has_tool_id(options.tools,
                   {"anthropic.code_execution_20250825", "anthropic.code_execution_20260120"}))
    request.warnings.push_back(
        core::Warning::other("code execution tool is required when using skills"));
  return std::optional<json::Value>(json::Value(std::move(object)));
}

// Warns once for each setting that is present in the options handed in. Callers that have already
// dropped some settings pass a fresh CallOptions with just the remaining ones, so a setting is not
// reported twice.
void sampling_warnings(const core::CallOptions& options, std::vector<core::Warning>& warnings,
                       std::string_view suffix) {
  if (options.temperature)
    warnings.push_back(
        core::Warning::unsupported("temperature", fmt::format("temperature {}", suffix)));
  if (options.top_k)
    warnings.push_back(core::Warning::unsupported("topK", fmt::format("topK {}", suffix)));
  if (options.top_p)
    warnings.push_back(core::Warning::unsupported("topP", fmt::format("topP {}", suffix)));
}

}  // namespace

// Works in place and through all levels, keeping the order of the members that stay. Only object
// members are dropped; a null array element stays, since removing it would shift the others.
// {"a":null,"b":[null,{"c":null}]} becomes {"b":[null,{}]}.
void remove_null_members(json::Value& value) {
  if (value.is_array()) {
    for (json::Value& element : value.as_array())
      remove_null_members(element);
    return;
  }
  if (!value.is_object()) return;
  json::Object& object = value.as_object();
  json::Object kept;
  kept.reserve(object.size());
  for (json::Member& member : object) {
    // Skipping nulls before the recursion saves a visit; an object emptied by the recursion is
    // still kept as {}.
    if (member.value.is_null()) continue;
    remove_null_members(member.value);
    kept.push_back(std::move(member));
  }
  object = std::move(kept);
}

// Renames the members of each server record to their wire names. Members that are absent are left
// out rather than sent as null, and the servers keep their order.
json::Array convert_mcp_servers(const std::vector<adapter::Member>& servers) {
  json::Array out;
  for (const adapter::Member& entry : servers) {
    json::Object server;
    // These three have the same spelling in the options and on the wire, so the key's own name
    // serves for both; the token below needs a rename.
    for (adapter::Key<adapter::KeyType::String> key :
         {kMcpServerKeys.string("type"), kMcpServerKeys.string("name"),
          kMcpServerKeys.string("url")})
      if (std::optional<std::string_view> value = entry.get(key))
        server.push_back(std::string(key.name), json::Value(*value));
    if (std::optional<std::string_view> token =
            entry.get(kMcpServerKeys.string("authorizationToken")))
      server.push_back("authorization_token", json::Value(*token));
    const adapter::Member config = entry.get(kMcpServerKeys.record("toolConfiguration"));
    if (!config.empty()) {
      json::Object tool_configuration;
      if (const json::Value* allowed = config.get(kMcpToolConfigurationKeys.array("allowedTools")))
        tool_configuration.push_back("allowed_tools", *allowed);
      if (std::optional<bool> enabled = config.get(kMcpToolConfigurationKeys.boolean("enabled")))
        tool_configuration.push_back("enabled", json::Value(*enabled));
      server.push_back("tool_configuration", json::Value(std::move(tool_configuration)));
    }
    out.push_back(json::Value(std::move(server)));
  }
  return out;
}

core::Result<MessagesRequest> build_messages_request(std::string_view model_id,
                                                     const core::CallOptions& options,
                                                     bool stream) {
  MessagesRequest request;
  std::vector<core::Warning>& warnings = request.warnings;

  // The warning about an unknown model matters only when its default token limit is really used,
  // so a caller who gives max_output_tokens does not see it.
  const ModelDefaults defaults = lookup_model_defaults(model_id);
  if (!defaults.known && !options.max_output_tokens)
    warnings.push_back(unknown_model_warning(model_id, defaults.max_tokens));

  std::optional<double> temperature = options.temperature;
  std::optional<double> top_k = options.top_k;
  std::optional<double> top_p = options.top_p;
  // Clearing the local copies keeps these settings out of the body and out of the later thinking
  // warnings. The options themselves stay as given.
  if (defaults.sampling_unsupported) {
    sampling_warnings(options, warnings,
                      fmt::format("is not supported by {} and will be ignored", model_id));
    temperature.reset();
    top_k.reset();
    top_p.reset();
  }
  if (std::optional<core::Warning> dropped =
          adapter::dropped_response_format(options, "Anthropic Messages"))
    warnings.push_back(std::move(*dropped));
  adapter::unsent_penalties_and_seed(options, "the Anthropic Messages API", warnings);
  core::Result<adapter::Member> read = adapter::read_member(
      options.provider_options, kAnthropicMember, kAnthropicCallKeys, warnings);
  if (!read) return std::unexpected(std::move(read.error()));
  const adapter::Member& anthropic = *read;

  // A thinking record without a type is not empty, so it still keeps the mapped thinking below
  // from taking its place. With {"budgetTokens":2000} and a reasoning effort, no thinking is sent,
  // though the mapped effort can be.
  const adapter::Member thinking_option = anthropic.get(kAnthropicCallKeys.record("thinking"));
  if (!thinking_option.empty() && !thinking_option.get(kThinkingKeys.string("type")))
    warnings.push_back(core::Warning::unsupported(
        "provider_options.anthropic.thinking.type",
        "`provider_options.anthropic.thinking` gives no `type`: no thinking is sent"));
  std::optional<std::string> effort_option;
  if (std::optional<std::string_view> given = anthropic.get(kAnthropicCallKeys.string("effort")))
    effort_option = std::string(*given);

  // Declared out here because thinking_setting may point into mapped.thinking and is read after
  // the branch below has ended.
  ReasoningMapping mapped;
  adapter::Member thinking_setting = thinking_option;
  std::optional<std::string> effort;
  const core::ReasoningEffort reasoning =
      options.reasoning.value_or(core::ReasoningEffort::ProviderDefault);
  // An explicit effort option wins outright: the call's reasoning setting is then not mapped at
  // all, neither to thinking nor to a warning.
  if (!effort_option && reasoning != core::ReasoningEffort::ProviderDefault) {
    mapped = reasoning_to_thinking(defaults, reasoning);
    if (mapped.warning) warnings.push_back(std::move(*mapped.warning));
    // The caller's own thinking record takes precedence over the mapped one, even where the mapped
    // effort is used.
    if (thinking_option.empty()) thinking_setting = thinking_view(mapped.thinking);
    // If the caller has disabled thinking, the mapped effort is dropped too. The test looks at the
    // caller's option, not at the mapped setting, so a mapping that itself disables thinking can
    // still give an effort.
    if (!is_disabled_thinking(thinking_option)) effort = std::move(mapped.effort);
  } else {
    effort = effort_option;
  }

  // Covers thinking that is already known to be off; the case where the history turns it off is
  // handled after the prompt conversion.
  if (is_disabled_thinking(thinking_setting))
    lower_top_effort(defaults, model_id, effort, warnings);

  Thinking thinking = read_thinking(thinking_setting);
  const bool thinking_enabled =
      thinking.type == ThinkingType::Enabled || thinking.type == ThinkingType::Adaptive;
  // This is the limit without the thinking budget, which is added further down once it is known.
  const std::uint32_t limit = options.max_output_tokens.value_or(defaults.max_tokens);

  const ToolNameMapping names = map_provider_tool_names(options.tools);
  // Tool names are mapped first because the prompt conversion needs them for the calls in the
  // history. Both conversions use the same mapping.
  core::Result<ConvertedPrompt> prompt =
      convert_prompt_to_messages(options.prompt, thinking_enabled, names);
  if (!prompt) return std::unexpected(std::move(prompt.error()));
  if (const std::optional<std::size_t> unthought =
          thinking_enabled ? adapter::unthought_tool_turn(prompt->messages, kMessagesBlocks)
                           : std::nullopt) {
    // Everything thinking decides goes as for thinking off: the budget, the sampling settings,
    // a top effort, and the reasoning of the history, which goes back only with thinking on.
    warnings.push_back(adapter::thinking_off_for_turn(kProvider, prompt->origins[*unthought]));
    // From here on thinking.type decides, as thinking_enabled keeps its old value. With the type
    // Disabled and no budget, the later steps send the sampling settings and leave max_tokens at
    // the plain limit.
    thinking = Thinking{ThinkingType::Disabled, std::nullopt, std::nullopt};
    lower_top_effort(defaults, model_id, effort, warnings);
    // Replaces the first result as a whole, including its betas and warnings.
    prompt = convert_prompt_to_messages(options.prompt, false, names);
    if (!prompt) return std::unexpected(std::move(prompt.error()));
  }
  // Taken over only now, so that a discarded first conversion leaves no betas or warnings behind
  // in the request.
  request.betas.merge(prompt->betas);
  for (core::Warning& warning : prompt->warnings)
    warnings.push_back(std::move(warning));

  json::Object body;
  body.push_back("model", json::Value(model_id));
  // The messages are moved into the body, so later steps must reach them through body["messages"]
  // and not through prompt.
  body.push_back("messages", json::Value(std::move(prompt->messages)));
  body.push_back("max_tokens", json::Value(limit));
  body.push_back("stream", json::Value(stream));
  if (prompt->system) body.push_back("system", json::Value(std::move(*prompt->system)));
  if (thinking.type != ThinkingType::None) {
    json::Object object;
    switch (thinking.type) {
      case ThinkingType::Enabled:
        object.push_back("type", json::Value("enabled"));
        if (thinking.budget) object.push_back("budget_tokens", json::Value(*thinking.budget));
        if (thinking.display) object.push_back("display", json::Value(*thinking.display));
        break;
      case ThinkingType::Adaptive:
        object.push_back("type", json::Value("adaptive"));
        if (thinking.display) object.push_back("display", json::Value(*thinking.display));
        break;
      default:
        object.push_back("type", json::Value("disabled"));
        break;
    }
    body.push_back("thinking", json::Value(std::move(object)));
  }
  if (effort) {
    json::Object output_config;
    output_config.push_back("effort", json::Value(*effort));
    body.push_back("output_config", json::Value(std::move(output_config)));
  }

  // The budget comes on top of the caller's limit, so thinking does not use up the room for the
  // answer: a limit of 4096 with the default budget of 1024 gives a max_tokens of 5120. This
  // replaces the value written above.
  if (thinking.type == ThinkingType::Enabled) {
    std::uint32_t budget = 0;
    if (thinking.budget) {
      budget = *thinking.budget;
    } else {
      warnings.push_back(core::Warning::compatibility(
          "extended thinking",
          "thinking budget is required when thinking is enabled. using default budget of 1024 "
          "tokens."));
      budget = 1024;
      // The thinking object was written without "budget_tokens", as there was no budget then, so
      // this adds the member for the first time.
      body["thinking"].as_object().push_back("budget_tokens", json::Value(budget));
    }
    // Holds only what survived the model check above; passing the call's options would warn again
    // about settings already reported as unsupported.
    core::CallOptions still_set;
    still_set.temperature = temperature;
    still_set.top_k = top_k;
    still_set.top_p = top_p;
    sampling_warnings(still_set, warnings, "is not supported when thinking is enabled");
    // Both operands are 32-bit, so the 64-bit sum is exact.
    if (budget != 0)
      body.set("max_tokens",
               json::Value(static_cast<std::uint64_t>(limit) + static_cast<std::uint64_t>(budget)));
  } else if (thinking.type == ThinkingType::Adaptive) {
    // Adaptive thinking has no budget, so max_tokens stays at the limit. The sampling settings are
    // reported and left out, as with enabled thinking.
    core::CallOptions still_set;
    still_set.temperature = temperature;
    still_set.top_k = top_k;
    still_set.top_p = top_p;
    sampling_warnings(still_set, warnings, "is not supported when thinking is enabled");
  } else {
    // Sampling settings reach the body only with thinking off or unset. whole_top_k reads the
    // call's options, not the local copy, so the test of top_k before it is what keeps the value
    // out for a model without sampling.
    if (temperature) body.push_back("temperature", json::Value(*temperature));
    if (top_p) body.push_back("top_p", json::Value(*top_p));
    // Anthropic's top_k is a whole count.
    if (top_k)
      if (std::optional<std::uint32_t> k = adapter::whole_top_k(options, "Anthropic", &warnings))
        body.push_back("top_k", *k);
  }

  // A list that is present but empty is sent as an empty array; only an absent one leaves the
  // member out.
  if (options.stop_sequences) {
    json::Array stops;
    for (const std::string& stop : *options.stop_sequences)
      stops.push_back(json::Value(stop));
    body.push_back("stop_sequences", json::Value(std::move(stops)));
  }

  ToolFlags flags;
  flags.disable_parallel_tool_use =
      anthropic.get(kAnthropicCallKeys.boolean("disableParallelToolUse")).value_or(false);
  flags.structured_outputs = defaults.structured_outputs;
  // "toolStreaming" is read only for a streaming call, where it counts as true unless the caller
  // says otherwise. For other calls the flag keeps the default of ToolFlags.
  if (stream)
    flags.eager_input_streaming =
        anthropic.get(kAnthropicCallKeys.boolean("toolStreaming")).value_or(true);
  core::Result<PreparedTools> prepared =
      prepare_anthropic_tools(options.tools, options.tool_choice, flags);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  PreparedTools& tools = *prepared;
  // Has to run after the messages are in the body and before the warnings, betas and tool list are
  // taken out of tools, or whatever it adds there would be lost.
  declare_history_tools(body["messages"].as_array(), tools);
  for (core::Warning& warning : tools.warnings)
    warnings.push_back(std::move(warning));
  request.betas.merge(tools.betas);
  if (tools.tools) {
    // Only the tool definitions are cleaned of nulls; the rest of the body goes out as written.
    for (json::Value& tool : *tools.tools)
      remove_null_members(tool);
    body.push_back("tools", json::Value(std::move(*tools.tools)));
  }
  if (tools.tool_choice) body.push_back("tool_choice", std::move(*tools.tool_choice));

  if (const std::vector<adapter::Member> servers =
          anthropic.get(kAnthropicCallKeys.records("mcpServers"));
      !servers.empty()) {
    body.push_back("mcp_servers", json::Value(convert_mcp_servers(servers)));
    request.betas.emplace("mcp-client-2025-04-04");
  }

  // convert_container adds its betas and warnings straight to the request, and an error from it
  // ends the whole build.
  if (const adapter::Member container = anthropic.get(kAnthropicCallKeys.record("container"));
      !container.empty()) {
    core::Result<std::optional<json::Value>> value = convert_container(container, request, options);
    if (!value) return std::unexpected(std::move(value.error()));
    // A container record that has neither an id nor skills yields no value, and the member is left
    // out.
    if (*value) body.push_back("container", std::move(**value));
  }

  request.body = json::Value(std::move(body));
  // Merged after everything else, so an override can change any member written above, max_tokens
  // included. The betas and warnings are not worked out again from the changed body.
  if (options.body_overrides) core::merge_json_patch(request.body, *options.body_overrides);
  return request;
}

}  // namespace qelvo::providers::anthropic
