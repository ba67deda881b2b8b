#pragma once
// Reading a provider's own member of a `provider_options` object, and of a file part's provider
// reference (a map from provider id to that provider's file id).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"

namespace qelvo::adapter {

// The keys a provider reads under its own member of a call's `provider_options`, declared once
// beside the reader:
//   inline constexpr auto kXaiOptionKeys = option_keys("reasoningEffort", "logprobs", ...);
// The reader names each key through `key`, which takes only a key of the table (any other one
// fails to compile), so the table cannot lose a key the provider reads, and the keys a call is
// warned about (warn_unknown_provider_options) are exactly those no reader takes.
template <std::size_t N>
struct OptionKeys {
  std::array<std::string_view, N> keys;

  consteval std::string_view key(std::string_view name) const {
    for (std::string_view known : keys)
      if (known == name) return known;
    throw "the key is not in the provider's option table";
  }
  constexpr std::span<const std::string_view> all() const noexcept { return keys; }
};

template <class... Keys>
consteval OptionKeys<sizeof...(Keys)> option_keys(const Keys&... keys) {
  return OptionKeys<sizeof...(Keys)>{{std::string_view(keys)...}};
}

// One Unsupported warning for each key of the object under `provider` that is not in `known`
// ("unknown option `provider_options.openai.reasoningEfort`; did you mean
// `provider_options.openai.reasoningEffort`?"). The members of other providers are theirs: a
// caller may give one call's options for several providers.
void warn_unknown_provider_options(const std::optional<core::ProviderOptionsMap>& provider_options,
                                   std::string_view provider,
                                   std::span<const std::string_view> known,
                                   std::vector<core::Warning>& warnings);

// The object under `provider` (e.g. "openai"), or nullptr when there is none or it is no object.
[[nodiscard]] const json::Value* provider_member(const std::optional<json::Value>& provider_options,
                                                 std::string_view provider);

// The same for a multimodal call, whose provider options are a map from provider id to value.
[[nodiscard]] const json::Value* provider_member(const core::ProviderOptionsMap& provider_options,
                                                 std::string_view provider);
[[nodiscard]] const json::Value* provider_member(
    const std::optional<core::ProviderOptionsMap>& provider_options, std::string_view provider);

// The provider's entry of a provider reference, or the text of the invalid-argument failure
// "No provider reference found for provider '<provider>'. Available providers: <keys>".
[[nodiscard]] std::expected<const json::Value*, std::string> provider_reference(
    const json::Value& reference, std::string_view provider);

// The same for a provider that takes only a text file id: an entry that is no JSON string fails
// with the same text, as no usable reference for the provider.
[[nodiscard]] std::expected<std::string_view, std::string> provider_file_id(
    const json::Value& reference, std::string_view provider);

}  // namespace qelvo::adapter
