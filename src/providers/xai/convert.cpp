#include "providers/xai/convert.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/json/write.hpp"
#include "core/types/merge_patch.hpp"
#include "provider_utils/adapter/provider_options.hpp"
#include "providers/chat_completions/body.hpp"
#include "providers/xai/detail/messages.hpp"
#include "providers/xai/detail/tools.hpp"

namespace qelvo::providers::xai {

namespace {

// The keys read under "xai"; any other one given there is warned about.
constexpr auto kXaiOptionKeys = adapter::option_keys(
    "reasoningEffort", "logprobs", "topLogprobs", "parallel_function_calling", "searchParameters");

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
                                                    std::vector<core::Warning>& warnings) {
  if (std::optional<json::Value> explicit_effort = get_xai_provider_option(
          options.provider_options, kXaiOptionKeys.key("reasoningEffort"))) {
    if (explicit_effort->is_string()) return std::move(explicit_effort->as_string());
    return json::write(*explicit_effort);
  }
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

void add_logprobs(const core::CallOptions& options, json::Object& body) {
  std::optional<json::Value> logprobs =
      get_xai_provider_option(options.provider_options, kXaiOptionKeys.key("logprobs"));
  std::optional<json::Value> top =
      get_xai_provider_option(options.provider_options, kXaiOptionKeys.key("topLogprobs"));
  const bool requested = logprobs && logprobs->is_bool() && logprobs->as_bool();
  if (requested || top) body.push_back("logprobs", true);
  if (top) body.push_back("top_logprobs", std::move(*top));
}

// Strict, and without the format's description.
void add_response_format(const core::CallOptions& options, json::Object& body) {
  if (!options.response_format) return;
  const auto* format = std::get_if<core::ResponseFormatJson>(&*options.response_format);
  if (format == nullptr) return;
  body.push_back("response_format", chat_completions::json_response_format(*format, true, false));
}

}  // namespace

std::optional<json::Value> get_xai_provider_option(
    const std::optional<core::ProviderOptionsMap>& provider_options, std::string_view key) {
  if (!provider_options) return std::nullopt;
  auto entry = provider_options->find("xai");
  if (entry == provider_options->end() || !entry->second.is_object()) return std::nullopt;
  if (const json::Value* member = entry->second.find(key)) return *member;
  return std::nullopt;
}

bool supports_reasoning_effort(std::string_view model_id) noexcept {
  constexpr std::string_view kFamily = "grok-4.20";
  if (!model_id.starts_with(kFamily)) return true;
  const std::string_view rest = model_id.substr(kFamily.size());
  if (is_effort_suffix(rest)) return false;
  const bool dated = rest.size() >= 5 && rest[0] == '-' && ascii_digits(rest.substr(1, 4));
  return !(dated && is_effort_suffix(rest.substr(5)));
}

core::Result<XaiRequest> build_xai_chat_request(std::string_view model_id,
                                                const core::CallOptions& options, bool stream) {
  XaiRequest out;
  if (options.top_k) out.warnings.push_back(core::Warning::unsupported("topK"));
  if (options.frequency_penalty)
    out.warnings.push_back(core::Warning::unsupported("frequencyPenalty"));
  if (options.presence_penalty)
    out.warnings.push_back(core::Warning::unsupported("presencePenalty"));
  if (options.stop_sequences) out.warnings.push_back(core::Warning::unsupported("stopSequences"));
  adapter::warn_unknown_provider_options(options.provider_options, "xai", kXaiOptionKeys.all(),
                                         out.warnings);

  core::Result<json::Array> messages = detail::convert_xai_messages(options.prompt);
  if (!messages) return std::unexpected(std::move(messages.error()));

  detail::PreparedTools tools = detail::prepare_xai_tools(options.tools, options.tool_choice);
  for (core::Warning& warning : tools.warnings)
    out.warnings.push_back(std::move(warning));
  std::optional<std::string> effort = resolve_reasoning_effort(model_id, options, out.warnings);

  json::Object body;
  body.push_back("model", model_id);
  body.push_back("messages", json::Value(std::move(*messages)));
  if (stream) {
    body.push_back("stream", true);
    json::Object stream_options;
    stream_options.push_back("include_usage", true);
    body.push_back("stream_options", json::Value(std::move(stream_options)));
  }
  if (options.max_output_tokens)
    body.push_back("max_completion_tokens", *options.max_output_tokens);
  if (options.temperature) body.push_back("temperature", *options.temperature);
  if (options.top_p) body.push_back("top_p", *options.top_p);
  if (options.seed) body.push_back("seed", *options.seed);
  add_logprobs(options, body);
  if (effort) body.push_back("reasoning_effort", std::move(*effort));
  if (std::optional<json::Value> parallel = get_xai_provider_option(
          options.provider_options, kXaiOptionKeys.key("parallel_function_calling")))
    body.push_back("parallel_function_calling", std::move(*parallel));
  add_response_format(options, body);
  if (std::optional<json::Value> search =
          get_xai_provider_option(options.provider_options, kXaiOptionKeys.key("searchParameters")))
    body.push_back("search_parameters", detail::build_xai_search_parameters(*search));
  if (tools.tools) {
    body.push_back("tools", json::Value(std::move(*tools.tools)));
    body.push_back("tool_choice", std::move(*tools.tool_choice));
  }
  out.body = json::Value(std::move(body));
  if (options.body_overrides) core::merge_json_patch(out.body, *options.body_overrides);
  return out;
}

}  // namespace qelvo::providers::xai
