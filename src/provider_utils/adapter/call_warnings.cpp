/*
 * Builds the Unsupported warnings for what a request leaves out, and filters the prompt or tool
 * list where parts must go. The functions that make a single warning return it and leave the
 * recording to their caller, while unsent_penalties_and_seed and function_tools_only append to the
 * caller's list. without_provider_executed_parts strips the prompt but reports nothing itself, so
 * a caller that gets options back adds dropped_provider_executed_parts.
 */
#include "provider_utils/adapter/call_warnings.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace qelvo::adapter {

namespace {

// "1", "1 and 3", "1, 3 and 5".
std::string listed_indexes(std::span<const std::size_t> indexes) {
  std::string listed;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    // The separator goes before each index but the first, and the last one gets " and ": 1, 3, 5
    // takes ", " before 3 and " and " before 5. An empty span gives an empty text.
    if (i > 0) listed += i + 1 == indexes.size() ? " and " : ", ";
    listed += std::to_string(indexes[i]);
  }
  return listed;
}

}  // namespace

core::Warning unsent_setting(std::string_view api, std::string_view feature) {
  return core::Warning::unsupported(
      std::string(feature),
      fmt::format("{} has no member for {}, so it is not sent", api, feature));
}

void unsent_penalties_and_seed(const core::CallOptions& options, std::string_view api,
                               std::vector<core::Warning>& warnings) {
  if (options.presence_penalty) warnings.push_back(unsent_setting(api, "presencePenalty"));
  if (options.frequency_penalty) warnings.push_back(unsent_setting(api, "frequencyPenalty"));
  if (options.seed) warnings.push_back(unsent_setting(api, "seed"));
}

core::Warning unsent_reasoning(std::string_view why, std::span<const std::size_t> indexes) {
  return core::Warning::unsupported(
      "reasoning", fmt::format("{}: the reasoning of the assistant message{} at prompt index {} "
                               "is not sent",
                               why, indexes.size() > 1 ? "s" : "", listed_indexes(indexes)));
}

core::Warning unsent_assistant_files(std::string_view provider,
                                     std::span<const std::size_t> indexes) {
  return core::Warning::unsupported(
      "file", fmt::format("{} takes files in user messages only: the files of the assistant "
                          "message{} at prompt index {} are not sent",
                          provider, indexes.size() > 1 ? "s" : "", listed_indexes(indexes)));
}

std::optional<core::Warning> dropped_response_format(const core::CallOptions& options,
                                                     std::string_view provider) {
  // The presence test must come first, since the second operand dereferences the optional.
  if (!options.response_format ||
      !std::holds_alternative<core::ResponseFormatJson>(*options.response_format))
    return std::nullopt;
  return core::Warning::unsupported(
      "responseFormat",
      fmt::format("{} requests carry no response format: the JSON mode and its schema are not sent",
                  provider));
}

std::optional<core::CallOptions> without_provider_executed_parts(const core::CallOptions& options) {
  const auto holds_one = [](const core::LanguageModelPromptMessage& message) {
    return std::ranges::any_of(message.content, core::is_provider_executed);
  };
  // Looking first spares a copy of the whole options when there is nothing to strip; nullopt tells
  // the caller to go on with its own.
  if (std::ranges::none_of(options.prompt, holds_one)) return std::nullopt;
  core::CallOptions kept = options;
  std::erase_if(kept.prompt, [](core::LanguageModelPromptMessage& message) {
    // A message that came in empty stays; only one emptied by the stripping is removed. Text
    // beside a provider-run call survives without the call. A removal moves later messages up, so
    // prompt indexes counted on the result can differ from the caller's.
    if (message.content.empty()) return false;
    std::erase_if(message.content, core::is_provider_executed);
    return message.content.empty();
  });
  return kept;
}

core::Warning dropped_provider_executed_parts() {
  return core::Warning::unsupported(
      "provider-executed tool parts",
      "this provider's requests have no form for a tool call the provider ran itself or its "
      "result: they are left out");
}

core::Warning unknown_provider_tool(const core::ProviderTool& tool,
                                    std::optional<std::string> details) {
  return core::Warning::unsupported("provider-defined tool " + tool.id, std::move(details));
}

std::optional<std::vector<const core::FunctionTool*>> function_tools_only(
    const std::optional<std::vector<core::Tool>>& tools, std::vector<core::Warning>& warnings) {
  // No list and an empty result stay distinct: a list of provider tools alone gives an empty
  // vector, not nullopt.
  if (!tools) return std::nullopt;
  std::vector<const core::FunctionTool*> out;
  for (const core::Tool& tool : *tools) {
    // The result points into `tools`, which must outlive it unchanged. The else branch relies on a
    // tool being one of these two types, as std::get throws on any other.
    if (const auto* function = std::get_if<core::FunctionTool>(&tool))
      out.push_back(function);
    else
      warnings.push_back(unknown_provider_tool(std::get<core::ProviderTool>(tool)));
  }
  return out;
}

}  // namespace qelvo::adapter
