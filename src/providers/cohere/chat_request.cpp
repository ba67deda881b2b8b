/*
 * Builds the JSON body of a Cohere chat call from the core's call options and collects warnings
 * along the way. The steps that can refuse the call come first: reading the provider options,
 * checking the tools' members and converting the prompt. After them the body is written member by
 * member, and the caller's body overrides are merged over the finished whole. Warnings gather in
 * separate lists and are joined at the end.
 */
#include "providers/cohere/detail/chat_request.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "core/types/merge_patch.hpp"
#include "provider_utils/adapter/call_settings.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/cohere/detail/chat_convert.hpp"
#include "providers/cohere/detail/option_members.hpp"

namespace qelvo::providers::cohere {

namespace {

// Shares of Cohere's 32768-token thinking room, from 3 % for "minimal" to 90 % for "xhigh".
constexpr adapter::EffortBudgets kCohereBudgets{1024, 3277, 9830, 19661, 29491};

// JSON cannot write NaN or infinity, so such a number is replaced by a default json::Value; the
// member itself still goes into the body.
json::Value number(double value) {
  return std::isfinite(value) ? json::Value(value) : json::Value();
}

// Without a budget the "token_budget" member is left out, as for "disabled"; a budget of 0 would
// still be written.
json::Value thinking(std::string_view type, std::optional<std::uint32_t> budget) {
  json::Object out;
  out.push_back("type", json::Value(type));
  if (budget) out.push_back("token_budget", json::Value(*budget));
  return json::Value(std::move(out));
}

// The "thinking" record of the caller's own settings, copied in Cohere's key names.
json::Value thinking_from_option(const adapter::Member& option) {
  json::Object out;
  // A record that gives only a budget turns thinking on: a tokenBudget of 2000 becomes
  // {"type":"enabled","token_budget":2000}.
  out.push_back("type",
                json::Value(option.get(kCohereThinkingKeys.string("type")).value_or("enabled")));
  if (std::optional<std::uint64_t> budget = option.get(kCohereThinkingKeys.count("tokenBudget")))
    out.push_back("token_budget", json::Value(*budget));
  return json::Value(std::move(out));
}

json::Value json_response_format(const core::ResponseFormatJson& format) {
  json::Object out;
  out.push_back("type", json::Value("json_object"));
  // The "json_schema" member is written even when the format has no schema, then with a default
  // json::Value.
  out.push_back("json_schema", format.schema ? *format.schema : json::Value());
  return json::Value(std::move(out));
}

}  // namespace

// The caller's own "thinking" record wins over the general reasoning effort, which is looked at
// only when that record is empty. No value means that the body gets no "thinking" member at all.
std::optional<json::Value> read_cohere_thinking_option(
    std::optional<core::ReasoningEffort> reasoning, const adapter::Member& cohere) {
  const adapter::Member option = cohere.get(kCohereChatKeys.record("thinking"));
  if (!option.empty()) return thinking_from_option(option);
  const std::optional<core::ReasoningEffort> effort = core::requested_reasoning_effort(reasoning);
  if (!effort) return std::nullopt;
  // An effort of None is a request to turn thinking off and is sent as "disabled", unlike no
  // effort at all, which sends nothing.
  if (*effort == core::ReasoningEffort::None) return thinking("disabled", std::nullopt);
  return thinking("enabled", adapter::effort_budget(*effort, kCohereBudgets));
}

core::Result<CohereChatRequest> build_cohere_chat_request(std::string_view model_id,
                                                          const core::CallOptions& options,
                                                          bool streaming) {
  // Filled by both the option reading and the tool check, and joined to the other warnings only at
  // the end.
  std::vector<core::Warning> member_warnings;
  core::Result<adapter::Member> cohere = adapter::read_member(
      options.provider_options, kCohereMember, kCohereChatKeys, member_warnings);
  if (!cohere) return std::unexpected(std::move(cohere.error()));
  if (std::optional<core::CoreError> refused =
          adapter::check_tool_members(options.tools, kCohereNoMembers, member_warnings))
    return std::unexpected(std::move(*refused));
  core::Result<CohereConvertedPrompt> converted = convert_cohere_messages(options.prompt);
  if (!converted) return std::unexpected(std::move(converted.error()));
  // The parts of the converted prompt are moved out one at a time through this reference:
  // messages, then documents, and the warnings near the end. None of them may be read again after
  // its move.
  CohereConvertedPrompt& prompt = *converted;
  json::Object body;
  body.push_back("model", json::Value(model_id));
  body.push_back("messages", json::Value(std::move(prompt.messages)));
  if (streaming) body.push_back("stream", json::Value(true));
  if (!prompt.documents.empty())
    body.push_back("documents", json::Value(std::move(prompt.documents)));
  // From here on, each test asks whether an option is set, not whether it is nonzero: a
  // temperature of 0 is sent, an unset one is left out.
  if (options.max_output_tokens)
    body.push_back("max_tokens", json::Value(*options.max_output_tokens));
  if (options.temperature) body.push_back("temperature", number(*options.temperature));
  if (options.top_p) body.push_back("p", number(*options.top_p));
  // Cohere's "k" is an integer.
  std::vector<core::Warning> setting_warnings;
  if (std::optional<std::uint32_t> k = adapter::whole_top_k(options, "Cohere", &setting_warnings))
    body.push_back("k", json::Value(*k));
  if (options.seed) body.push_back("seed", json::Value(*options.seed));
  // A list that is set but empty is still sent, as an empty array.
  if (options.stop_sequences) {
    json::Array stops;
    stops.reserve(options.stop_sequences->size());
    for (const std::string& stop : *options.stop_sequences)
      stops.push_back(json::Value(stop));
    body.push_back("stop_sequences", json::Value(std::move(stops)));
  }
  if (options.frequency_penalty)
    body.push_back("frequency_penalty", number(*options.frequency_penalty));
  if (options.presence_penalty)
    body.push_back("presence_penalty", number(*options.presence_penalty));
  if (std::optional<bool> logprobs = cohere->get(kCohereChatKeys.boolean("logprobs")))
    body.push_back("logprobs", json::Value(*logprobs));
  // Prepared before the response format is looked at, because that step adds its own warnings to
  // this list.
  CohereToolSettings tools = prepare_cohere_tools(options.tools, options.tool_choice);
  if (options.response_format) {
    // Only the JSON format adds a member; for another kind the body says nothing about the format.
    if (const auto* format = std::get_if<core::ResponseFormatJson>(&*options.response_format)) {
      body.push_back("response_format", json_response_format(*format));
      if (format->description)
        tools.warnings.push_back(core::Warning::unsupported(
            "responseFormat.description",
            "Cohere's JSON response format takes a schema only: the format's description is "
            "not sent"));
      if (format->name)
        tools.warnings.push_back(core::Warning::unsupported(
            "responseFormat.name",
            "Cohere's JSON response format takes a schema only: the format's name is not sent"));
    }
  }

  // The tool choice and the strict flag go out only together with a tool list; without one, both
  // are dropped.
  if (tools.tools) {
    body.push_back("tools", json::Value(std::move(*tools.tools)));
    if (tools.tool_choice)
      body.push_back("tool_choice", json::Value(std::move(*tools.tool_choice)));
    if (tools.strict_tools) body.push_back("strict_tools", json::Value(*tools.strict_tools));
  }
  if (std::optional<json::Value> thinking = read_cohere_thinking_option(options.reasoning, *cohere))
    body.push_back("thinking", std::move(*thinking));

  // The final order of the warnings is prompt, tools and response format, provider options and
  // tool members, then settings.
  for (core::Warning& warning : member_warnings)
    tools.warnings.push_back(std::move(warning));
  for (core::Warning& warning : setting_warnings)
    tools.warnings.push_back(std::move(warning));
  std::vector<core::Warning> warnings = std::move(prompt.warnings);
  for (core::Warning& warning : tools.warnings)
    warnings.push_back(std::move(warning));
  CohereChatRequest request{std::move(warnings), json::Value(std::move(body))};
  // Merged last so that the overrides win over the members written above. The warnings are already
  // fixed by then and do not reflect what an override changes.
  if (options.body_overrides) core::merge_json_patch(request.body, *options.body_overrides);
  return request;
}

}  // namespace qelvo::providers::cohere
