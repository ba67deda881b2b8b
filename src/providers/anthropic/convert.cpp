#include "providers/anthropic/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/json/write.hpp"
#include "core/types/merge_patch.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/option_member.hpp"
#include "provider_utils/adapter/provider_options.hpp"
#include "providers/anthropic/detail/json_members.hpp"
#include "providers/anthropic/detail/model_defaults.hpp"
#include "providers/anthropic/detail/prompt.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"
#include "providers/anthropic/detail/tools.hpp"

namespace qelvo::providers::anthropic {

namespace {

enum class ThinkingType { None, Enabled, Adaptive, Disabled };

struct Thinking {
  ThinkingType type = ThinkingType::None;
  std::optional<std::uint32_t> budget;  // "enabled" only; none when missing or not an integer
  std::optional<json::Value> display;   // "adaptive" only
};

Thinking read_thinking(const std::optional<json::Value>& setting) {
  Thinking out;
  if (!setting || !setting->is_object()) return out;
  const json::Value* type = setting->find("type");
  if (!type || !type->is_string()) return out;
  const std::string& name = type->as_string();
  if (name == "enabled") {
    out.type = ThinkingType::Enabled;
    if (const json::Value* budget = setting->find("budgetTokens")) {
      if (std::optional<std::uint64_t> n = budget->get_u64())
        out.budget = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, UINT32_MAX));
    }
  } else if (name == "adaptive") {
    out.type = ThinkingType::Adaptive;
    if (const json::Value* display = setting->find("display")) out.display = *display;
  } else if (name == "disabled") {
    out.type = ThinkingType::Disabled;
  }
  return out;
}

bool is_disabled_thinking(const std::optional<json::Value>& setting) {
  return read_thinking(setting).type == ThinkingType::Disabled;
}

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
core::Result<std::optional<json::Value>> convert_container(const json::Value& container,
                                                           MessagesRequest& request,
                                                           const core::CallOptions& options) {
  const json::Value* skills = container.find("skills");
  if (skills && skills->is_array() && !skills->as_array().empty()) {
    json::Object object;
    if (const json::Value* id = container.find("id"); id && !id->is_null())
      object.push_back("id", *id);
    json::Array wire_skills;
    for (const json::Value& skill : skills->as_array()) {
      json::Object entry;
      const json::Value* type = skill.find("type");
      const bool custom = type && type->is_string() && type->as_string() == "custom";
      entry.push_back("type", type && type->is_string() ? *type : json::Value(""));
      if (custom) {
        const json::Value* reference = skill.find("providerReference");
        const json::Value* id = reference ? reference->find("anthropic") : nullptr;
        if (!id)
          return std::unexpected(core::CoreError::unsupported_functionality(fmt::format(
              "skill provider reference is missing the 'anthropic' key: {}", json::write(skill))));
        entry.push_back("skill_id", *id);
      } else {
        entry.push_back("skill_id", member_or_null(skill, "skillId"));
      }
      if (const json::Value* version = skill.find("version"); version && !version->is_null())
        entry.push_back("version", *version);
      wire_skills.push_back(json::Value(std::move(entry)));
    }
    object.push_back("skills", json::Value(std::move(wire_skills)));
    request.betas.emplace("code-execution-2025-08-25");
    request.betas.emplace("skills-2025-10-02");
    request.betas.emplace("files-api-2025-04-14");
    if (!has_tool_id(options.tools,
                     {"anthropic.code_execution_20250825", "anthropic.code_execution_20260120"}))
      request.warnings.push_back(
          core::Warning::other("code execution tool is required when using skills"));
    return std::optional<json::Value>(json::Value(std::move(object)));
  }
  if (const json::Value* id = container.find("id"); id && !id->is_null())
    return std::optional<json::Value>(*id);
  return std::optional<json::Value>();
}

// The keys read under "anthropic"; any other one given there is warned about.
constexpr auto kAnthropicOptionKeys = adapter::option_keys(
    "thinking", "effort", "disableParallelToolUse", "toolStreaming", "mcpServers", "container");

// The settings a Messages request has no member for.
void unsent_setting_warnings(const core::CallOptions& options,
                             std::vector<core::Warning>& warnings) {
  if (options.presence_penalty) warnings.push_back(core::Warning::unsupported("presencePenalty"));
  if (options.frequency_penalty) warnings.push_back(core::Warning::unsupported("frequencyPenalty"));
  if (options.seed) warnings.push_back(core::Warning::unsupported("seed"));
}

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

std::optional<json::Value> get_anthropic_provider_option(
    const std::optional<core::ProviderOptionsMap>& provider_options, std::string_view key) {
  if (!provider_options) return std::nullopt;
  auto it = provider_options->find("anthropic");
  if (it == provider_options->end() || !it->second.is_object()) return std::nullopt;
  if (const json::Value* value = it->second.find(key)) return *value;
  return std::nullopt;
}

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
    if (member.value.is_null()) continue;
    remove_null_members(member.value);
    kept.push_back(std::move(member));
  }
  object = std::move(kept);
}

json::Array convert_mcp_servers(const json::Array& servers) {
  json::Array out;
  for (const json::Value& entry : servers) {
    json::Object server;
    for (std::string_view key : {"type", "name", "url"}) {
      if (const json::Value* value = entry.find(key)) server.push_back(std::string(key), *value);
    }
    if (const json::Value* token = entry.find("authorizationToken"))
      server.push_back("authorization_token", *token);
    if (const json::Value* config = entry.find("toolConfiguration")) {
      json::Object tool_configuration;
      if (const json::Value* allowed = config->find("allowedTools"))
        tool_configuration.push_back("allowed_tools", *allowed);
      if (const json::Value* enabled = config->find("enabled"))
        tool_configuration.push_back("enabled", *enabled);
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

  const ModelDefaults defaults = lookup_model_defaults(model_id);
  if (!defaults.known && !options.max_output_tokens)
    warnings.push_back(unknown_model_warning(model_id, defaults.max_tokens));

  std::optional<double> temperature = options.temperature;
  std::optional<double> top_k = options.top_k;
  std::optional<double> top_p = options.top_p;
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
  unsent_setting_warnings(options, warnings);
  adapter::warn_unknown_provider_options(options.provider_options, "anthropic",
                                         kAnthropicOptionKeys.all(), warnings);

  // Each key is read by its type: a value of another type is refused rather than sent or
  // dropped.
  const adapter::OptionMember anthropic(
      adapter::provider_member(options.provider_options, "anthropic"),
      "provider_options.anthropic.");
  const auto thinking_read = anthropic.object(kAnthropicOptionKeys.key("thinking"));
  if (!thinking_read) return std::unexpected(thinking_read.error());
  const auto effort_read = anthropic.string(kAnthropicOptionKeys.key("effort"));
  if (!effort_read) return std::unexpected(effort_read.error());
  const auto disable_parallel =
      anthropic.boolean(kAnthropicOptionKeys.key("disableParallelToolUse"));
  if (!disable_parallel) return std::unexpected(disable_parallel.error());
  const auto tool_streaming = anthropic.boolean(kAnthropicOptionKeys.key("toolStreaming"));
  if (!tool_streaming) return std::unexpected(tool_streaming.error());
  const auto mcp_servers = anthropic.array(kAnthropicOptionKeys.key("mcpServers"));
  if (!mcp_servers) return std::unexpected(mcp_servers.error());
  const auto container_read = anthropic.object(kAnthropicOptionKeys.key("container"));
  if (!container_read) return std::unexpected(container_read.error());

  // A null "thinking" is a value: it sends no thinking member, whatever `reasoning` asks.
  std::optional<json::Value> thinking_option;
  if (const json::Value* member = anthropic.member())
    if (const json::Value* thinking = member->find(kAnthropicOptionKeys.key("thinking")))
      thinking_option = *thinking;
  std::optional<std::string> effort_option;
  if (*effort_read) effort_option = std::string(**effort_read);

  std::optional<json::Value> thinking_setting;
  std::optional<std::string> effort;
  const core::ReasoningEffort reasoning =
      options.reasoning.value_or(core::ReasoningEffort::ProviderDefault);
  if (!effort_option && reasoning != core::ReasoningEffort::ProviderDefault) {
    ReasoningMapping mapped = reasoning_to_thinking(defaults, reasoning);
    if (mapped.warning) warnings.push_back(std::move(*mapped.warning));
    thinking_setting =
        thinking_option ? thinking_option : std::optional(std::move(mapped.thinking));
    if (!is_disabled_thinking(thinking_option)) effort = std::move(mapped.effort);
  } else {
    thinking_setting = thinking_option;
    effort = effort_option;
  }

  if (defaults.top_effort_needs_thinking && is_disabled_thinking(thinking_setting) &&
      (effort == "xhigh" || effort == "max")) {
    warnings.push_back(core::Warning::unsupported(
        "providerOptions.anthropic.effort",
        fmt::format("effort '{}' is not supported by {} when thinking is disabled. The effort has "
                    "been lowered to 'high'.",
                    *effort, model_id)));
    effort = "high";
  }

  const Thinking thinking = read_thinking(thinking_setting);
  const bool thinking_enabled =
      thinking.type == ThinkingType::Enabled || thinking.type == ThinkingType::Adaptive;
  const std::uint32_t limit = options.max_output_tokens.value_or(defaults.max_tokens);

  const ToolNameMapping names = map_provider_tool_names(options.tools);
  core::Result<ConvertedPrompt> prompt =
      convert_prompt_to_messages(options.prompt, thinking_enabled, names);
  if (!prompt) return std::unexpected(std::move(prompt.error()));
  request.betas.merge(prompt->betas);
  for (core::Warning& warning : prompt->warnings)
    warnings.push_back(std::move(warning));

  json::Object body;
  body.push_back("model", json::Value(model_id));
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
        break;
      case ThinkingType::Adaptive:
        object.push_back("type", json::Value("adaptive"));
        if (thinking.display) object.push_back("display", *thinking.display);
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
      body["thinking"].as_object().push_back("budget_tokens", json::Value(budget));
    }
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
    core::CallOptions still_set;
    still_set.temperature = temperature;
    still_set.top_k = top_k;
    still_set.top_p = top_p;
    sampling_warnings(still_set, warnings, "is not supported when thinking is enabled");
  } else {
    if (temperature) body.push_back("temperature", json::Value(*temperature));
    if (top_p) body.push_back("top_p", json::Value(*top_p));
    if (top_k) body.push_back("top_k", json::Value(*top_k));
  }

  if (options.stop_sequences) {
    json::Array stops;
    for (const std::string& stop : *options.stop_sequences)
      stops.push_back(json::Value(stop));
    body.push_back("stop_sequences", json::Value(std::move(stops)));
  }

  ToolFlags flags;
  flags.disable_parallel_tool_use = disable_parallel->value_or(false);
  flags.structured_outputs = defaults.structured_outputs;
  if (stream) flags.eager_input_streaming = tool_streaming->value_or(true);
  core::Result<PreparedTools> prepared =
      prepare_anthropic_tools(options.tools, options.tool_choice, flags);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  PreparedTools& tools = *prepared;
  for (core::Warning& warning : tools.warnings)
    warnings.push_back(std::move(warning));
  request.betas.merge(tools.betas);
  if (tools.tools) {
    for (json::Value& tool : *tools.tools)
      remove_null_members(tool);
    body.push_back("tools", json::Value(std::move(*tools.tools)));
  }
  if (tools.tool_choice) body.push_back("tool_choice", std::move(*tools.tool_choice));

  if (*mcp_servers && !(**mcp_servers)->as_array().empty()) {
    body.push_back("mcp_servers", json::Value(convert_mcp_servers((**mcp_servers)->as_array())));
    request.betas.emplace("mcp-client-2025-04-04");
  }

  if (*container_read) {
    core::Result<std::optional<json::Value>> value =
        convert_container(***container_read, request, options);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value) body.push_back("container", std::move(**value));
  }

  request.body = json::Value(std::move(body));
  if (options.body_overrides) core::merge_json_patch(request.body, *options.body_overrides);
  return request;
}

}  // namespace qelvo::providers::anthropic
