#pragma once
// Warnings for call settings and prompt parts that a provider's request body has no place for.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/options.hpp"
#include "core/types/output.hpp"

namespace qelvo::adapter {

// The Unsupported "responseFormat" warning for a JSON response format that the body does not
// carry, so that a structured-object call shows that neither the JSON mode nor the schema
// reached the model. Nothing for a text format or none. `provider` names the API in the
// details.
[[nodiscard]] std::optional<core::Warning> dropped_response_format(const core::CallOptions& options,
                                                                   std::string_view provider);

// The Unsupported warning of a call setting (`feature`, as "seed" or "frequencyPenalty") that the
// request of `api` has no member for: `<api> has no member for <feature>, so it is not sent`.
[[nodiscard]] core::Warning unsent_setting(std::string_view api, std::string_view feature);
// Those warnings for the penalties and the seed the call gives, for a request of `api` that has a
// member for none of them.
void unsent_penalties_and_seed(const core::CallOptions& options, std::string_view api,
                               std::vector<core::Warning>& warnings);

// The Unsupported "reasoning" warning, once for a call, for the reasoning left out of the
// assistant messages at the prompt indexes `indexes` (ascending, not empty): `<why>: the
// reasoning of the assistant messages at prompt index 1, 3 and 5 is not sent`, where `why` says
// why the provider takes none of it.
[[nodiscard]] core::Warning unsent_reasoning(std::string_view why,
                                             std::span<const std::size_t> indexes);

// The Unsupported "file" warning, once for a call, for the files left out of the assistant
// messages at the prompt indexes `indexes` (ascending, not empty), which `provider` takes in
// user messages only.
[[nodiscard]] core::Warning unsent_assistant_files(std::string_view provider,
                                                   std::span<const std::size_t> indexes);

// The call options without the tool calls and results the provider ran itself (and without a
// message that held nothing else), for a protocol whose request has no form for them: sent as
// the caller's own, such a call would go without its result and the request be refused. Nothing
// when the prompt holds no such part.
[[nodiscard]] std::optional<core::CallOptions> without_provider_executed_parts(
    const core::CallOptions& options);
// The warning of a request from which such parts were left out.
[[nodiscard]] core::Warning dropped_provider_executed_parts();

// A provider-executed tool the provider does not know is left out of the request with this
// Unsupported warning ("provider-defined tool anthropic.web_search_20250305"); `details` says
// why when the provider knows the tool but cannot run it here.
[[nodiscard]] core::Warning unknown_provider_tool(const core::ProviderTool& tool,
                                                  std::optional<std::string> details = {});

// The function tools of a call, for a request that carries no provider-executed tool: each of
// those is left out with the warning above. Nothing when the call gives no tool list.
[[nodiscard]] std::optional<std::vector<const core::FunctionTool*>> function_tools_only(
    const std::optional<std::vector<core::Tool>>& tools, std::vector<core::Warning>& warnings);

}  // namespace qelvo::adapter
