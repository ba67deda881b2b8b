#include "provider_utils/adapter/prompt_options.hpp"

#include <fmt/format.h>

#include <string>
#include <variant>

#include "core/types/option_keys.hpp"
#include "provider_utils/adapter/provider_options.hpp"

namespace qelvo::adapter {

namespace {

std::optional<core::CoreError> check_member(const std::optional<json::Value>& provider_options,
                                            std::string_view provider,
                                            std::span<const std::string_view> known,
                                            const std::string& place, const MemberTypeCheck& check,
                                            std::vector<core::Warning>& warnings) {
  const json::Value* member = provider_member(provider_options, provider);
  if (member == nullptr) return std::nullopt;
  const std::string prefix = fmt::format("{}provider_options.{}.", place, provider);
  core::warn_unknown_keys(*member, known, prefix, warnings);
  if (!check) return std::nullopt;
  return check(OptionMember(member, prefix));
}

}  // namespace

const std::optional<json::Value>& part_provider_options(const core::ContentPart& part) noexcept {
  return std::visit(
      [](const auto& p) -> const std::optional<json::Value>& { return p.provider_options; },
      static_cast<const core::ContentPart::variant_type&>(part));
}

std::optional<core::CoreError> check_prompt_provider_options(
    const std::vector<core::LanguageModelPromptMessage>& prompt,
    std::span<const std::string_view> providers, const PromptOptionKeys& keys,
    const MemberTypeCheck& check_message, const MemberTypeCheck& check_part,
    std::vector<core::Warning>& warnings) {
  for (std::size_t m = 0; m < prompt.size(); ++m) {
    const core::LanguageModelPromptMessage& message = prompt[m];
    const std::string message_place = fmt::format("prompt[{}].", m);
    for (std::string_view provider : providers) {
      if (std::optional<core::CoreError> refused =
              check_member(message.provider_options, provider, keys.message, message_place,
                           check_message, warnings))
        return refused;
    }
    for (std::size_t p = 0; p < message.content.size(); ++p) {
      const std::string part_place = fmt::format("prompt[{}].content[{}].", m, p);
      for (std::string_view provider : providers) {
        if (std::optional<core::CoreError> refused =
                check_member(part_provider_options(message.content[p]), provider, keys.part,
                             part_place, check_part, warnings))
          return refused;
      }
    }
  }
  return std::nullopt;
}

}  // namespace qelvo::adapter
