#include "providers/mistral/convert.hpp"

#include <utility>

#include "providers/chat_completions/body.hpp"
#include "providers/mistral/detail/messages.hpp"

namespace qelvo::providers::mistral {

namespace {

// Not strict.
void add_response_format(const core::CallOptions& options, json::Object& body) {
  if (!options.response_format) return;
  const auto* format = std::get_if<core::ResponseFormatJson>(&*options.response_format);
  if (format == nullptr) return;
  body.push_back("response_format", chat_completions::json_response_format(*format, false));
}

}  // namespace

std::optional<MistralTools> prepare_mistral_tools(
    const std::vector<const core::FunctionTool*>& tools, const core::ToolChoice& choice) {
  if (tools.empty()) return std::nullopt;
  MistralTools out;
  const bool named = choice.kind == core::ToolChoice::Kind::Tool;
  for (const core::FunctionTool* tool : tools)
    if (!named || tool->name == choice.tool_name)
      out.tools.push_back(chat_completions::function_tool_json(*tool));
  switch (choice.kind) {
    case core::ToolChoice::Kind::Auto:
      out.tool_choice = json::Value("auto");
      break;
    case core::ToolChoice::Kind::None:
      out.tool_choice = json::Value("none");
      break;
    case core::ToolChoice::Kind::Required:
    case core::ToolChoice::Kind::Tool:
      out.tool_choice = json::Value("any");
      break;
  }
  return out;
}

core::Result<json::Value> build_mistral_chat_request(std::string_view model_id,
                                                     const core::CallOptions& options,
                                                     bool stream) {
  core::Result<json::Array> messages = detail::convert_mistral_messages(options.prompt);
  if (!messages) return std::unexpected(std::move(messages.error()));
  json::Object body;
  body.push_back("model", model_id);
  body.push_back("messages", json::Value(std::move(*messages)));
  if (stream) body.push_back("stream", true);
  if (options.max_output_tokens) body.push_back("max_tokens", *options.max_output_tokens);
  if (options.temperature) body.push_back("temperature", *options.temperature);
  if (options.top_p) body.push_back("top_p", *options.top_p);
  if (options.stop_sequences) {
    json::Array stop;
    for (const std::string& sequence : *options.stop_sequences)
      stop.push_back(json::Value(sequence));
    body.push_back("stop", json::Value(std::move(stop)));
  }
  if (options.seed) body.push_back("random_seed", *options.seed);
  if (options.frequency_penalty) body.push_back("frequency_penalty", *options.frequency_penalty);
  if (options.presence_penalty) body.push_back("presence_penalty", *options.presence_penalty);
  add_response_format(options, body);

  std::vector<const core::FunctionTool*> functions;
  if (options.tools) {
    for (const core::Tool& tool : *options.tools)
      if (const auto* function = std::get_if<core::FunctionTool>(&tool))
        functions.push_back(function);
  }
  if (std::optional<MistralTools> tools = prepare_mistral_tools(functions, options.tool_choice)) {
    body.push_back("tools", json::Value(std::move(tools->tools)));
    body.push_back("tool_choice", std::move(tools->tool_choice));
  }
  return json::Value(std::move(body));
}

}  // namespace qelvo::providers::mistral
