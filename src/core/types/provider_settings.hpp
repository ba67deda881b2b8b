#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/types/base_url.hpp"
#include "core/types/provider_record.hpp"
#include "core/types/retry_settings.hpp"

namespace qelvo::core {

// The settings of a provider that needs no more than a key, a base URL and retry settings.
struct ProviderSettings {
  std::string api_key;
  // Carries no trailing "/" once it went through settings_with_base_url.
  std::string base_url;
  // Absent when the caller gave the key directly; provider records then report "explicit".
  std::optional<std::string> api_key_source;
  RetrySettings retry;

  friend bool operator==(const ProviderSettings&, const ProviderSettings&) = default;
};

// The whole state of a model built from ProviderSettings.
struct SettingsModel {
  std::string model_id;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> api_key_source;
  RetrySettings retry;

  // What a provider record reports as the credential's origin.
  [[nodiscard]] std::string_view api_key_source_label() const noexcept {
    return api_key_source ? std::string_view(*api_key_source) : std::string_view("explicit");
  }

  friend bool operator==(const SettingsModel&, const SettingsModel&) = default;
};

// A provider's settings with its default base URL, the key given directly and the default retries.
[[nodiscard]] ProviderSettings new_provider_settings(std::string api_key,
                                                     std::string_view base_url);

[[nodiscard]] ProviderSettings settings_with_base_url(ProviderSettings settings,
                                                      std::string_view base_url);

[[nodiscard]] SettingsModel model_from_settings(std::string model_id,
                                                const ProviderSettings& settings);

// The record of a model built from settings: the provider id, the model id, the base URL and the
// key's source; no profile or options.
[[nodiscard]] ProviderRecord settings_provider_record(std::string_view provider,
                                                      const SettingsModel& model);

}  // namespace qelvo::core
