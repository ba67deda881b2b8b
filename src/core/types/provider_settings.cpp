/*
 * Carries a provider's key, base URL, key source and retry settings from ProviderSettings into a
 * SettingsModel, and from there into a ProviderRecord. The API key itself stops at the model; the
 * record receives just its source label.
 */
#include "core/types/provider_settings.hpp"

#include <utility>

namespace qelvo::core {

ProviderSettings new_provider_settings(std::string api_key, std::string_view base_url) {
  return ProviderSettings{.api_key = std::move(api_key),
                          .base_url = std::string(base_url),
                          .api_key_source = std::nullopt,
                          .retry = default_retry_settings()};
}

// Takes the settings by value, so the caller's object stays unchanged unless it is moved in. This
// step trims the URL; new_provider_settings stores its own as given.
ProviderSettings settings_with_base_url(ProviderSettings settings, std::string_view base_url) {
  settings.base_url = trim_trailing_slash(base_url);
  return settings;
}

SettingsModel model_from_settings(std::string model_id, const ProviderSettings& settings) {
  return SettingsModel{.model_id = std::move(model_id),
                       .api_key = settings.api_key,
                       .base_url = settings.base_url,
                       .api_key_source = settings.api_key_source,
                       .retry = settings.retry};
}

ProviderRecord settings_provider_record(std::string_view provider, const SettingsModel& model) {
  // Profile and provider_options are left untouched and so stay absent.
  ProviderRecord record;
  record.provider = std::string(provider);
  record.model_id = model.model_id;
  record.base_url = model.base_url;
  record.api_key_source = std::string(model.api_key_source_label());
  return record;
}

}  // namespace qelvo::core
