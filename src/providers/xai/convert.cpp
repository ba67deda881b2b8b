/*
 * Turns one call into the JSON body of an xAI chat-completions request and gathers warnings on the
 * way. The settings that depend on the model are decided first, then the provider options are
 * checked and the messages and tools converted, so a failure in these steps returns before the
 * body is begun. What the model accepts is judged from its name alone. Every step appends to the
 * one warning list, which therefore follows the order of the steps.
 */
#include "providers/xai/convert.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "core/json/write.hpp"
#include "core/types/merge_patch.hpp"
#include "provider_utils/adapter/call_warnings.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/chat_completions/body.hpp"
#include "providers/xai/detail/messages.hpp"
#include "providers/xai/detail/option_members.hpp"
#include "providers/xai/detail/tools.hpp"

namespace qelvo::providers::xai {

namespace {

// True for empty text as well, so the caller has to make sure of the length;
// supports_reasoning_effort passes exactly four characters.
bool ascii_digits(std::string_view text) noexcept {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_effort_suffix(std::string_view text) noexcept {
  return text == "-reasoning" || text == "-non-reasoning";
}

// The effort to send, or none; a requested effort the model cannot take adds a warning.
std::optional<std::string> resolve_reasoning_effort(std::string_view model_id,
                                                    const core::CallOptions& options,
                                                    std::optional<std::string_view> explicit_effort,
                                                    std::vector<core::Warning>& warnings) {
  // An effort from the "xai" options wins over the call's general setting and is sent as written,
  // without the model check or the mapping below.
  if (explicit_effort) return std::string(*explicit_effort);
  const std::optional<core::ReasoningEffort> effort =
      core::requested_reasoning_effort(options.reasoning);
  if (!effort) return std::nullopt;
  if (!supports_reasoning_effort(model_id)) {
    warnings.push_back(core::Warning::unsupported(
        "reasoning", fmt::format("reasoning \"{}\" is not supported by this model.",
                                 core::display_reasoning_effort(*effort))));
    return std::nullopt;
  }
  switch (*effort) {
    case core::ReasoningEffort::None:
      return "none";
    // The request knows fewer levels than the caller's enum, so the neighbours are folded
    // together: Minimal goes out as "low" and XHigh as "high".
    case core::ReasoningEffort::Minimal:
    case core::ReasoningEffort::Low:
      return "low";
    case core::ReasoningEffort::Medium:
      return "medium";
    case core::ReasoningEffort::High:
    case core::ReasoningEffort::XHigh:
    case core::ReasoningEffort::ProviderDefault:
      break;
  }
  return "high";
}

// Strict, with the format's name and description.
void add_response_format(const core::CallOptions& options, json::Object& body) {
  if (!options.response_format) return;
  const auto* format = std::get_if<core::ResponseFormatJson>(&*options.response_format);
  // A response format of another kind adds no member to the body.
  if (format == nullptr) return;
  body.push_back("response_format", chat_completions::json_response_format(*format, true));
}

}  // namespace

bool is_reasoning_model(std::string_view model_id) noexcept {
  // Has to come first: "grok-4-fast-non-reasoning" would otherwise pass the grok-4 test below, as
  // its rest starts with "-".
  if (model_id.find("non-reasoning") != std::string_view::npos) return false;
  if (model_id.starts_with("grok-3-mini") || model_id.starts_with("grok-code-")) return true;
  constexpr std::string_view kGrok4 = "grok-4";
  if (!model_id.starts_with(kGrok4)) return false;
  const std::string_view rest = model_id.substr(kGrok4.size());
  // The family name must end here or go on with "-" or ".": "grok-4", "grok-4-0709" and
  // "grok-4.20-reasoning" match, while a name such as "grok-40" does not. Testing for empty first
  // keeps rest[0] in range.
  return rest.empty() || rest[0] == '-' || rest[0] == '.';
}

bool supports_reasoning_effort(std::string_view model_id) noexcept {
  constexpr std::string_view kFamily = "grok-4.20";
  if (!model_id.starts_with(kFamily)) return true;
  const std::string_view rest = model_id.substr(kFamily.size());
  // The undated form, such as "grok-4.20-reasoning".
  if (is_effort_suffix(rest)) return false;
  // For "grok-4.20-0309-reasoning" the rest is "-0309-reasoning": the dash and four digits make it
  // dated, and "-reasoning" from position 5 on makes the result false. Plain "grok-4.20-0309"
  // leaves an empty suffix and gives true. The size test also keeps substr(5) in range.
  const bool dated = rest.size() >= 5 && rest[0] == '-' && ascii_digits(rest.substr(1, 4));
  return !(dated && is_effort_suffix(rest.substr(5)));
}

core::Result<XaiRequest> build_xai_chat_request(std::string_view model_id,
                                                const core::CallOptions& options, bool stream) {
  XaiRequest out;
  if (options.top_k)
    out.warnings.push_back(adapter::unsent_setting("xAI's chat-completions API", "topK"));
  // xAI's reasoning models refuse the penalties and stop sequences; its other models take them.
  const bool reasoning_model = is_reasoning_model(model_id);
  // Returns whether the setting is to be sent. For a reasoning model a set value is dropped with a
  // warning instead of failing the call; an unset one gives neither. The callers pass has_value(),
  // so an explicit penalty of 0 counts as set.
  auto refused_by_reasoning = [&](bool set, std::string_view feature) {
    if (set && reasoning_model)
      out.warnings.push_back(core::Warning::unsupported(
          std::string(feature),
          fmt::format("{} is not supported by {}, a reasoning model", feature, model_id)));
    return set && !reasoning_model;
  };
  const bool frequency_penalty =
      refused_by_reasoning(options.frequency_penalty.has_value(), "frequencyPenalty");
  const bool presence_penalty =
      refused_by_reasoning(options.presence_penalty.has_value(), "presencePenalty");
  const bool stop = refused_by_reasoning(options.stop_sequences.has_value(), "stopSequences");
  core::Result<adapter::Member> xai =
      adapter::read_member(options.provider_options, kXaiMember, kXaiCallKeys, out.warnings);
  if (!xai) return std::unexpected(std::move(xai.error()));
  if (std::optional<core::CoreError> refused = adapter::check_prompt_and_tool_members(
          options, {kXaiMessageMembers, kXaiPartMembers}, kXaiToolMembers, out.warnings))
    return std::unexpected(std::move(*refused));

  core::Result<json::Array> messages = detail::convert_xai_messages(options.prompt, out.warnings);
  if (!messages) return std::unexpected(std::move(messages.error()));

  // The preparation keeps its own warnings, which are appended here, after those of the messages.
  detail::PreparedTools tools = detail::prepare_xai_tools(options.tools, options.tool_choice);
  for (core::Warning& warning : tools.warnings)
    out.warnings.push_back(std::move(warning));
  std::optional<std::string> effort = resolve_reasoning_effort(
      model_id, options, xai->get(kXaiCallKeys.string("reasoningEffort")), out.warnings);

  json::Object body;
  body.push_back("model", model_id);
  body.push_back("messages", json::Value(std::move(*messages)));
  if (stream) {
    body.push_back("stream", true);
    json::Object stream_options;
    // Asks for the token usage within the stream, which chat-completions services otherwise leave
    // out; the chunk reader takes its usage from there.
    stream_options.push_back("include_usage", true);
    body.push_back("stream_options", json::Value(std::move(stream_options)));
  }
  if (options.max_output_tokens)
    body.push_back("max_completion_tokens", *options.max_output_tokens);
  if (options.temperature) body.push_back("temperature", *options.temperature);
  if (options.top_p) body.push_back("top_p", *options.top_p);
  if (frequency_penalty) body.push_back("frequency_penalty", *options.frequency_penalty);
  if (presence_penalty) body.push_back("presence_penalty", *options.presence_penalty);
  if (stop) body.push_back("stop", json::to_value(*options.stop_sequences));
  if (options.seed) body.push_back("seed", *options.seed);
  chat_completions::add_logprobs(xai->get(kXaiCallKeys.boolean("logprobs")),
                                 xai->get(kXaiCallKeys.count("topLogprobs")), body);
  if (effort) body.push_back("reasoning_effort", std::move(*effort));
  // The caller's name for the switch is its own; xAI's request, OpenAI's there, declares
  // "parallel_tool_calls".
  if (std::optional<bool> parallel = xai->get(kXaiCallKeys.boolean("parallel_function_calling")))
    body.push_back("parallel_tool_calls", *parallel);
  add_response_format(options, body);
  if (const adapter::Member search = xai->get(kXaiCallKeys.record("searchParameters"));
      !search.empty())
    body.push_back("search_parameters", detail::build_xai_search_parameters(search, out.warnings));
  // Both members are present or both absent, so tool_choice can be dereferenced here. When the
  // call has only provider-defined tools, neither key is sent, since a choice without tools would
  // have nothing to choose from.
  if (tools.tools) {
    body.push_back("tools", json::Value(std::move(*tools.tools)));
    body.push_back("tool_choice", std::move(*tools.tool_choice));
  }
  out.body = json::Value(std::move(body));
  // Merged into the finished body, so an override can replace any member written above, the
  // messages and tools included.
  if (options.body_overrides) core::merge_json_patch(out.body, *options.body_overrides);
  return out;
}

}  // namespace qelvo::providers::xai
