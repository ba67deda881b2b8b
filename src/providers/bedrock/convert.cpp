#include "providers/bedrock/convert.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/types/merge_patch.hpp"
#include "provider_utils/adapter/call_settings.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/history_tools.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "provider_utils/adapter/thinking_turn.hpp"
#include "providers/bedrock/detail/mapping.hpp"
#include "providers/bedrock/detail/option_members.hpp"
#include "providers/bedrock/detail/prompt.hpp"
#include "providers/bedrock/detail/unicode.hpp"

namespace qelvo::providers::bedrock {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Models that refuse the strict flag on a tool.
constexpr std::string_view kNoStrictModels[] = {
    "claude-opus-4-7", "claude-opus-4-8", "claude-opus-5", "claude-fable-5", "claude-sonnet-5"};

bool strict_allowed(std::string_view model_id) {
  for (std::string_view m : kNoStrictModels)
    if (model_id.find(m) != std::string_view::npos) return false;
  return true;
}

// Tool names go through the same sanitiser as the tool-use blocks of the history, so that the
// model sees one name per tool and Converse accepts the declaration.
Value convert_bedrock_tool(const core::FunctionTool& tool, bool allow_strict) {
  Object spec;
  spec.set("name", Value(detail::sanitize_tool_name(tool.name)));
  if (tool.description && !detail::is_blank(*tool.description))
    spec.set("description", Value(*tool.description));
  if (tool.strict && allow_strict) spec.set("strict", Value(*tool.strict));
  Object schema;
  schema.set("json", tool.input_schema);
  spec.set("inputSchema", Value(std::move(schema)));
  Object entry;
  entry.set("toolSpec", Value(std::move(spec)));
  return Value(std::move(entry));
}

Value choice_value(const core::ToolChoice& choice) {
  Object inner;
  std::string key = "auto";
  if (choice.kind == core::ToolChoice::Kind::Required) key = "any";
  if (choice.kind == core::ToolChoice::Kind::Tool) {
    key = "tool";
    inner.set("name", Value(detail::sanitize_tool_name(choice.tool_name)));
  }
  Object out;
  out.set(std::move(key), Value(std::move(inner)));
  return Value(std::move(out));
}

// Anthropic's Claude models from 3.7 on think on Bedrock, through the same "thinking" member as
// the "reasoningConfig" option sends; the others take no reasoning setting of Converse's own.
bool claude_thinks(std::string_view model_id) {
  if (!is_claude_model(model_id)) return false;
  constexpr std::string_view kBefore37[] = {"claude-3-haiku", "claude-3-sonnet", "claude-3-opus",
                                            "claude-3-5-",    "claude-instant",  "claude-v2"};
  for (std::string_view older : kBefore37)
    if (model_id.find(older) != std::string_view::npos) return false;
  return true;
}

// The thinking budgets of the reasoning efforts on a Claude model, in tokens (1024 is the least
// Claude takes); "none" sends nothing, as not thinking is Claude's own default.
constexpr adapter::EffortBudgets kClaudeBudgets{1024, 2048, 8192, 16384, 32768};

// The budget of the call's reasoning effort, when the caller's "reasoningConfig" set none; a model
// that cannot take it adds the Unsupported "reasoning" warning.
std::optional<std::uint64_t> reasoning_effort_budget(std::string_view model_id,
                                                     const core::CallOptions& options,
                                                     std::vector<core::Warning>* warnings) {
  const std::optional<core::ReasoningEffort> effort =
      core::requested_reasoning_effort(options.reasoning);
  if (!effort) return std::nullopt;
  if (claude_thinks(model_id)) return adapter::effort_budget(*effort, kClaudeBudgets);
  if (warnings)
    warnings->push_back(core::Warning::unsupported(
        "reasoning",
        fmt::format("reasoning \"{}\" is sent to Bedrock only for the Anthropic Claude models "
                    "that think (3.7 and later), not to {}; the \"bedrock\" provider option "
                    "\"additionalModelRequestFields\" carries a model's own setting",
                    core::display_reasoning_effort(*effort), model_id)));
  return std::nullopt;
}

// Whether the model's own fields turn Claude's thinking on.
bool claude_thinking_on(const Object& additional) {
  const Value* thinking = additional.find("thinking");
  const Value* type = thinking ? thinking->find("type") : nullptr;
  return type && type->is_string() &&
         (type->as_string() == "enabled" || type->as_string() == "adaptive");
}

// The blocks the rule of Claude with thinking on looks at, in Converse's form.
constexpr adapter::TurnBlockForm kConverseBlocks{
    [](const Value& block) { return block.find("reasoningContent") != nullptr; },
    [](const Value& block) { return block.find("toolUse") != nullptr; }};

// The tokens of an answer beside the thinking budget of a reasoning effort, when the caller set
// no limit.
constexpr std::uint32_t kAnswerRoom = 4096;

// Converse's inferenceConfig has no top-k: Claude takes it as "top_k" and Nova as
// "inferenceConfig.topK" among the model's own fields, each a whole count; a member the caller
// set there wins. Other models get the Unsupported "topK" warning.
void add_top_k(std::string_view model_id, const core::CallOptions& options, Object& additional,
               std::vector<core::Warning>* warnings) {
  if (!options.top_k) return;
  const bool claude = is_claude_model(model_id);
  const bool nova = model_id.find("amazon.nova") != std::string_view::npos;
  if (!claude && !nova) {
    if (warnings)
      warnings->push_back(core::Warning::unsupported(
          "topK", fmt::format("Converse takes topK only for the Claude and Nova models, not for {}",
                              model_id)));
    return;
  }
  const std::optional<std::uint32_t> k = adapter::whole_top_k(options, detail::kProvider, warnings);
  if (!k) return;
  if (claude) {
    if (!additional.find("top_k")) additional.set("top_k", Value(*k));
    return;
  }
  Value* config = additional.find("inferenceConfig");
  if (!config) config = &additional.set("inferenceConfig", Value(Object{}));
  if (config->is_object() && !config->find("topK")) config->as_object().set("topK", Value(*k));
}

// What a function tool gives that Converse's tool specification has no member for, or that the
// model refuses.
void tool_warnings(const core::CallOptions& options, const core::ToolChoice& choice,
                   bool allow_strict, std::string_view model_id,
                   std::vector<core::Warning>& warnings) {
  if (!options.tools || choice.kind == core::ToolChoice::Kind::None) return;
  for (const core::Tool& any : *options.tools) {
    const auto* tool = std::get_if<core::FunctionTool>(&any);
    if (!tool) continue;
    if (tool->input_examples)
      warnings.push_back(core::Warning::unsupported(
          "input_examples",
          fmt::format("Bedrock Converse tool specifications take no input examples: those of "
                      "tool '{}' are not sent",
                      tool->name)));
    if (tool->strict && !allow_strict)
      warnings.push_back(core::Warning::unsupported(
          "strict", fmt::format("{} refuses the strict flag on a tool: that of tool '{}' is not "
                                "sent",
                                model_id, tool->name)));
  }
}

// A provider tool "bedrock.<name>" is the system tool of that name (Nova's code interpreter,
// say), which Bedrock runs itself. Converse takes a system tool's call and result in a later
// request only beside its declaration, so a conversation goes on with the same tools.
void add_system_tools(const core::CallOptions& options, const core::ToolChoice& choice,
                      Value& tool_config, std::vector<core::Warning>* warnings) {
  constexpr std::string_view kPrefix = "bedrock.";
  if (!options.tools || choice.kind == core::ToolChoice::Kind::None) return;
  Array tools;
  for (const core::Tool& tool : *options.tools) {
    const auto* provider = std::get_if<core::ProviderTool>(&tool);
    if (!provider) continue;
    if (!provider->id.starts_with(kPrefix)) {
      if (warnings) warnings->push_back(adapter::unknown_provider_tool(*provider));
      continue;
    }
    Object system;
    system.set("name", Value(provider->id.substr(kPrefix.size())));
    Object entry;
    entry.set("systemTool", Value(std::move(system)));
    tools.emplace_back(std::move(entry));
  }
  if (tools.empty()) return;
  Object& config = tool_config.as_object();
  if (Value* declared = config.find("tools")) {
    for (Value& entry : tools)
      declared->as_array().push_back(std::move(entry));
  } else {
    config.set("tools", Value(std::move(tools)));
  }
}

// The tools the conversation's toolUse blocks call, with whether it holds a toolUse or toolResult
// block at all.
adapter::HistoryTools history_tools(const std::vector<Value>& messages) {
  adapter::HistoryTools out;
  for (const Value& message : messages) {
    const Value* content = message.find("content");
    if (!content || !content->is_array()) continue;
    for (const Value& block : content->as_array()) {
      if (block.find("toolResult")) out.saw_tool_block();
      const Value* use = block.find("toolUse");
      if (!use) continue;
      out.saw_tool_block();
      const Value* name = use->find("name");
      if (!name || !name->is_string()) continue;
      const Value* type = use->find("type");
      out.saw_call(name->as_string(),
                   type && type->is_string() && type->as_string() == detail::kServerToolUse);
    }
  }
  return out;
}

// The toolConfig entries of the tools a conversation calls: a system tool by its name, any
// other with a schema that takes any object.
Array history_tool_entries(const adapter::HistoryTools& history) {
  Array entries;
  for (const adapter::HistoryTool& tool : history.tools()) {
    Object entry;
    Object spec;
    spec.set("name", Value(tool.name));
    if (tool.system) {
      entry.set("systemTool", Value(std::move(spec)));
    } else {
      Object schema;
      schema.set("type", Value("object"));
      Object json;
      json.set("json", Value(std::move(schema)));
      spec.set("inputSchema", Value(std::move(json)));
      entry.set("toolSpec", Value(std::move(spec)));
    }
    entries.push_back(Value(std::move(entry)));
  }
  return entries;
}

// Converse takes toolUse and toolResult blocks only beside a toolConfig, which has no tool choice
// "none": a conversation that holds them keeps its tools declared, the call's own or, when the
// call declares none, the ones the conversation calls. Says what the call's choice became.
void keep_history_tools(const core::CallOptions& options, bool unchosen,
                        const adapter::HistoryTools& history, Value& tool_config,
                        std::vector<core::Warning>* warnings) {
  Object& config = tool_config.as_object();
  if (unchosen) config.erase("toolChoice");
  const bool call_tools = !config.empty();
  bool function_tools = false;
  if (options.tools)
    for (const core::Tool& tool : *options.tools)
      function_tools = function_tools || std::holds_alternative<core::FunctionTool>(tool);
  const bool from_history =
      history.any() && !call_tools && !function_tools && !history.tools().empty();
  if (from_history) config.set("tools", Value(history_tool_entries(history)));
  if (!warnings) return;
  constexpr std::string_view kNeed =
      "Converse takes the conversation's toolUse and toolResult blocks only beside declared tools";
  if (unchosen && call_tools)
    warnings->push_back(core::Warning::unsupported(
        "toolChoice",
        fmt::format("{}, and its tool choice has no \"none\": the call's tools are sent without "
                    "a tool choice, so the model may still call one",
                    kNeed)));
  else if (unchosen && from_history)
    warnings->push_back(core::Warning::unsupported(
        "toolChoice",
        fmt::format(
            "{}, and its tool choice has no \"none\": the tools the conversation calls ({}) are "
            "declared with a schema that takes any object and no tool choice, so the "
            "model may still call one",
            kNeed, history.names())));
  else if (from_history)
    warnings->push_back(
        adapter::declared_history_tools(kNeed, history, ", so the model may call one"));
}

}  // namespace

json::Value prepare_bedrock_tools(const std::optional<std::vector<core::FunctionTool>>& tools,
                                  const core::ToolChoice& choice, std::string_view model_id) {
  if (!tools || tools->empty() || choice.kind == core::ToolChoice::Kind::None)
    return Value(Object{});
  const bool allow_strict = strict_allowed(model_id);
  Array entries;
  for (const core::FunctionTool& tool : *tools) {
    if (choice.kind == core::ToolChoice::Kind::Tool && tool.name != choice.tool_name) continue;
    entries.push_back(convert_bedrock_tool(tool, allow_strict));
  }
  if (entries.empty()) return Value(Object{});
  Object out;
  out.set("tools", Value(std::move(entries)));
  out.set("toolChoice", choice_value(choice));
  return Value(std::move(out));
}

bool is_claude_model(std::string_view model_id) {
  return model_id.find("anthropic.claude") != std::string_view::npos;
}

adapter::ToolCallIdRule bedrock_tool_call_ids(std::string_view model_id) {
  // botocore's model of the Converse API (bedrock-runtime 2023-09-30, shape ToolUseId) gives 1
  // to 64 characters of "[a-zA-Z0-9_.:-]+", and Bedrock's own validation refuses "": a model's
  // own ids (Kimi K2's "functions.get_temperature:0") go back to it as they came. The Claude
  // models behind it take only "^[a-zA-Z0-9_-]+$" for the same id (the Messages API's
  // "String should match pattern" refusal), so for them '.' and ':' are left out.
  static constexpr adapter::ToolCallIdRule kConverse{"_.:-", 1, 64};
  static constexpr adapter::ToolCallIdRule kClaude{"_-", 1, 64};
  return is_claude_model(model_id) ? kClaude : kConverse;
}

core::Result<json::Value> build_bedrock_request(std::string_view model_id,
                                                const core::CallOptions& options,
                                                std::vector<core::Warning>* warnings) {
  core::Result<detail::BedrockPrompt> converted = detail::convert_bedrock_prompt(options.prompt);
  if (!converted) return std::unexpected(std::move(converted.error()));
  detail::BedrockPrompt& prompt = *converted;
  const adapter::HistoryTools history = history_tools(prompt.messages);
  // After a tool call "none" has no form of its own: the tools go without a choice.
  const bool unchosen = history.any() && options.tool_choice.kind == core::ToolChoice::Kind::None;
  const core::ToolChoice choice = unchosen ? core::ToolChoice::automatic() : options.tool_choice;
  if (warnings)
    warnings->insert(warnings->end(), std::make_move_iterator(prompt.warnings.begin()),
                     std::make_move_iterator(prompt.warnings.end()));

  std::vector<core::Warning> member_warnings;
  core::Result<adapter::Member> read = adapter::read_member(
      options.provider_options, detail::kBedrockMember, detail::kBedrockCallKeys, member_warnings);
  if (!read) return std::unexpected(std::move(read.error()));
  if (std::optional<core::CoreError> refused =
          adapter::check_tool_members(options.tools, detail::kBedrockToolMembers, member_warnings))
    return std::unexpected(std::move(*refused));
  const adapter::Member& bedrock = *read;
  if (warnings) {
    adapter::unsent_penalties_and_seed(options, "Bedrock's Converse API", *warnings);
    warnings->insert(warnings->end(), std::make_move_iterator(member_warnings.begin()),
                     std::make_move_iterator(member_warnings.end()));
    tool_warnings(options, choice, strict_allowed(model_id), model_id, *warnings);
  }
  // "reasoningConfig" wins over `reasoning`: "enabled" with its budget, "disabled" with none.
  const adapter::Member config = bedrock.get(detail::kBedrockCallKeys.record("reasoningConfig"));
  const std::optional<std::string_view> reasoning_type =
      config.get(detail::kReasoningConfigKeys.string("type"));
  std::optional<std::uint64_t> budget;
  if (reasoning_type == "enabled")
    budget = config.get(detail::kReasoningConfigKeys.count("budgetTokens"));
  // Claude takes a budget only below the token limit: a limit the caller left to the model gets
  // room for an answer beside the budget of the effort.
  std::optional<std::uint32_t> max_output_tokens = options.max_output_tokens;
  if (!budget && reasoning_type != "disabled") {
    budget = reasoning_effort_budget(model_id, options, warnings);
    if (budget && !max_output_tokens) max_output_tokens = kAnswerRoom;
  }
  if (!config.empty() && !reasoning_type && warnings)
    warnings->push_back(core::Warning::unsupported(
        "provider_options.bedrock.reasoningConfig.type",
        "`provider_options.bedrock.reasoningConfig` gives no `type`: it is not read"));
  if (reasoning_type == "enabled" && !budget && warnings)
    warnings->push_back(core::Warning::unsupported(
        "provider_options.bedrock.reasoningConfig",
        "reasoningConfig enables thinking without budgetTokens, which Bedrock needs: no thinking "
        "is sent"));

  Object additional;
  if (const Value* fields =
          bedrock.get(detail::kBedrockCallKeys.object("additionalModelRequestFields")))
    additional = fields->as_object();
  add_top_k(model_id, options, additional, warnings);
  if (budget) {
    Object thinking;
    thinking.set("type", Value("enabled"));
    thinking.set("budget_tokens", Value(*budget));
    additional.set("thinking", Value(std::move(thinking)));
  }
  // Whichever way thinking was asked for (reasoningConfig, `reasoning`, or the caller's own
  // "thinking" field), a Claude model takes it on only where its last tool-calling turn starts
  // with its thinking: else the call goes without it, and without the room its budget took.
  if (claude_thinking_on(additional))
    if (const std::optional<std::size_t> unthought =
            adapter::unthought_tool_turn(prompt.messages, kConverseBlocks)) {
      if (warnings)
        warnings->push_back(
            adapter::thinking_off_for_turn(detail::kProvider, prompt.origins[*unthought]));
      additional.erase("thinking");
      if (budget) {
        budget.reset();
        max_output_tokens = options.max_output_tokens;
      }
    }

  Object inference;
  if (max_output_tokens) {
    // A budget that would carry the sum past the 32-bit range saturates it.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t extra = budget.value_or(0);
    const std::uint64_t sum = extra > kMax - *max_output_tokens ? kMax : *max_output_tokens + extra;
    inference.set("maxTokens", Value(sum));
  }
  if (options.temperature) inference.set("temperature", Value(*options.temperature));
  if (options.top_p) inference.set("topP", Value(*options.top_p));
  if (options.stop_sequences) {
    Array stops;
    for (const std::string& s : *options.stop_sequences)
      stops.emplace_back(s);
    inference.set("stopSequences", Value(std::move(stops)));
  }

  Object body;
  body.set("messages", Value(Array(std::make_move_iterator(prompt.messages.begin()),
                                   std::make_move_iterator(prompt.messages.end()))));
  if (!prompt.system.empty())
    body.set("system", Value(Array(std::make_move_iterator(prompt.system.begin()),
                                   std::make_move_iterator(prompt.system.end()))));
  if (!inference.empty()) body.set("inferenceConfig", Value(std::move(inference)));
  if (!additional.empty()) body.set("additionalModelRequestFields", Value(std::move(additional)));

  std::optional<std::vector<core::FunctionTool>> function_tools;
  if (options.tools) {
    function_tools.emplace();
    for (const core::Tool& tool : *options.tools)
      if (const auto* f = std::get_if<core::FunctionTool>(&tool)) function_tools->push_back(*f);
  }
  Value tool_config = prepare_bedrock_tools(function_tools, choice, model_id);
  add_system_tools(options, choice, tool_config, warnings);
  keep_history_tools(options, unchosen, history, tool_config, warnings);
  if (!tool_config.as_object().empty()) body.set("toolConfig", std::move(tool_config));
  Value built(std::move(body));
  if (options.body_overrides) core::merge_json_patch(built, *options.body_overrides);
  return built;
}

}  // namespace qelvo::providers::bedrock
