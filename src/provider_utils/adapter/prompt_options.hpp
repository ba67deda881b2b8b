#pragma once
// The provider's own member of the `provider_options` a prompt's messages and parts carry (a
// cache breakpoint, a reasoning signature sent back): a key there that the provider does not read
// is warned about by its path, and a value of the wrong type refused, before anything is sent.

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "provider_utils/adapter/option_member.hpp"

namespace qelvo::adapter {

// The keys a provider reads under its member of a message's and of a part's provider options.
struct PromptOptionKeys {
  std::span<const std::string_view> message;
  std::span<const std::string_view> part;
};

// Reads the keys of one member by type; a refusal is returned as the error.
using MemberTypeCheck = std::function<std::optional<core::CoreError>(const OptionMember&)>;

// For each of `providers` (a provider may answer to a second id, "bedrock" and "amazonBedrock"):
// warns about every unknown key under the member of a message
// ("prompt[1].provider_options.anthropic.cacheControll") or part
// ("prompt[1].content[0].provider_options.anthropic.cacheControll"), then runs the checks of each
// member that is there (`check_message` or `check_part`, either may be empty). The index counts
// the messages the provider is given, the call's instructions first.
[[nodiscard]] std::optional<core::CoreError> check_prompt_provider_options(
    const std::vector<core::LanguageModelPromptMessage>& prompt,
    std::span<const std::string_view> providers, const PromptOptionKeys& keys,
    const MemberTypeCheck& check_message, const MemberTypeCheck& check_part,
    std::vector<core::Warning>& warnings);

// The provider options of a part, whichever kind it is.
[[nodiscard]] const std::optional<json::Value>& part_provider_options(
    const core::ContentPart& part) noexcept;

}  // namespace qelvo::adapter
