/*
 * Turns call options into the JSON body of a Mistral chat request. The provider options are read
 * and checked and the prompt converted first, since each of these steps can end the call with an
 * error; the body is put together after that, from the settings the caller gave. Tools pass
 * through prepare_mistral_tools, and the caller's overrides are merged last. Warnings gather in
 * one local list and reach the caller only along with a built body.
 */
#include "providers/mistral/convert.hpp"

#include <cstdint>
#include <utility>

#include "core/types/merge_patch.hpp"
#include "provider_utils/adapter/call_settings.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/chat_completions/body.hpp"
#include "providers/mistral/detail/messages.hpp"
#include "providers/mistral/detail/option_members.hpp"

namespace qelvo::providers::mistral {

namespace {

// Not strict.
void add_response_format(const core::CallOptions& options, json::Object& body) {
  if (!options.response_format) return;
  // Only a JSON format adds the member; a format of another kind leaves the body as it is.
  const auto* format = std::get_if<core::ResponseFormatJson>(&*options.response_format);
  if (format == nullptr) return;
  body.push_back("response_format", chat_completions::json_response_format(*format, false));
}

}  // namespace

std::optional<MistralTools> prepare_mistral_tools(
    const std::vector<const core::FunctionTool*>& tools, const core::ToolChoice& choice) {
  // Without tools the choice is dropped too, even Required, so the body gets neither member.
  if (tools.empty()) return std::nullopt;
  MistralTools out;
  for (const core::FunctionTool* tool : tools)
    out.tools.push_back(chat_completions::function_tool_json(*tool));
  switch (choice.kind) {
    case core::ToolChoice::Kind::Auto:
      out.tool_choice = json::Value("auto");
      break;
    case core::ToolChoice::Kind::None:
      out.tool_choice = json::Value("none");
      break;
    case core::ToolChoice::Kind::Required:
      // Mistral's word for a call to some tool, whichever it is, is "any".
      out.tool_choice = json::Value("any");
      break;
    case core::ToolChoice::Kind::Tool: {
      // A choice of the tool "search" becomes {"type": "function", "function": {"name":
      // "search"}}.
      json::Object function;
      function.push_back("name", choice.tool_name);
      json::Object named;
      named.push_back("type", "function");
      named.push_back("function", json::Value(std::move(function)));
      out.tool_choice = json::Value(std::move(named));
      break;
    }
  }
  return out;
}

core::Result<json::Value> build_mistral_chat_request(std::string_view model_id,
                                                     const core::CallOptions& options, bool stream,
                                                     std::vector<core::Warning>* warnings_out) {
  std::vector<core::Warning> warnings;
  core::Result<adapter::Member> own =
      adapter::read_member(options.provider_options, kMistralMember, kMistralCallKeys, warnings);
  if (!own) return std::unexpected(std::move(own.error()));
  if (std::optional<core::CoreError> refused = adapter::check_prompt_and_tool_members(
          options, {kMistralMembers, kMistralMembers}, kMistralMembers, warnings))
    return std::unexpected(std::move(*refused));
  core::Result<json::Array> messages = detail::convert_mistral_messages(options.prompt, warnings);
  if (!messages) return std::unexpected(std::move(messages.error()));
  json::Object body;
  body.push_back("model", model_id);
  body.push_back("messages", json::Value(std::move(*messages)));
  // Left out when not streaming, rather than sent as false.
  if (stream) body.push_back("stream", true);
  // These tests ask whether a setting was given, not what it is: a temperature of 0 is sent.
  if (options.max_output_tokens) body.push_back("max_tokens", *options.max_output_tokens);
  if (options.temperature) body.push_back("temperature", *options.temperature);
  if (options.top_p) body.push_back("top_p", *options.top_p);
  // Mistral's top_k is a whole count.
  if (std::optional<std::uint32_t> k = adapter::whole_top_k(options, "Mistral", &warnings))
    body.push_back("top_k", *k);
  if (std::optional<core::ReasoningEffort> effort =
          core::requested_reasoning_effort(options.reasoning))
    body.push_back("reasoning_effort", core::display_reasoning_effort(*effort));
  // A list that is given but empty is still sent, as an empty array.
  if (options.stop_sequences) {
    json::Array stop;
    for (const std::string& sequence : *options.stop_sequences)
      stop.push_back(json::Value(sequence));
    body.push_back("stop", json::Value(std::move(stop)));
  }
  // The seed goes out under Mistral's own name for it.
  if (options.seed) body.push_back("random_seed", *options.seed);
  if (options.frequency_penalty) body.push_back("frequency_penalty", *options.frequency_penalty);
  if (options.presence_penalty) body.push_back("presence_penalty", *options.presence_penalty);
  chat_completions::add_logprobs(own->get(kMistralCallKeys.boolean("logprobs")),
                                 own->get(kMistralCallKeys.count("topLogprobs")), body);
  add_response_format(options, body);

  // No list of function tools is treated as an empty one, for which prepare_mistral_tools returns
  // nothing.
  const std::vector<const core::FunctionTool*> functions =
      adapter::function_tools_only(options.tools, warnings)
          .value_or(std::vector<const core::FunctionTool*>{});
  if (std::optional<MistralTools> tools = prepare_mistral_tools(functions, options.tool_choice)) {
    body.push_back("tools", json::Value(std::move(tools->tools)));
    body.push_back("tool_choice", std::move(tools->tool_choice));
    // Runs only when tools are sent, over the same list that was converted.
    for (const core::FunctionTool* tool : functions)
      chat_completions::warn_unsent_tool_fields(*tool, "Mistral", warnings);
  }
  json::Value built(std::move(body));
  // Merged once every member is in place, so an override can reach any of them, the model and
  // messages included.
  if (options.body_overrides) core::merge_json_patch(built, *options.body_overrides);
  // A caller that passes null gets the body without the warnings.
  if (warnings_out) *warnings_out = std::move(warnings);
  return built;
}

}  // namespace qelvo::providers::mistral
