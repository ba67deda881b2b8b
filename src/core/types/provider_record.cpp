/*
 * Builds provider records and converts them and provider options to and from JSON. The conversions
 * name no keys here: they rely on the Record field tables in the header, so a new member must be
 * added there too.
 */
#include "core/types/provider_record.hpp"

#include <utility>

namespace qelvo::core {

json::Value provider_options_to_value(const ProviderOptions& options) {
  return json::to_value(options);
}

ProviderRecord wrapper_provider_record(std::string provider, std::string model_id) {
  return ProviderRecord{.provider = std::move(provider),
                        .model_id = std::move(model_id),
                        .base_url = std::nullopt,
                        .api_key_source = std::string(kUnknownKeySource),
                        .profile = std::nullopt,
                        .provider_options = std::nullopt};
}

// Only absence selects the default: "env:KEY" comes back as it is, and so does a present but empty
// string.
std::string key_source_or_explicit(const std::optional<std::string>& source) {
  return source ? *source : std::string(kExplicitKeySource);
}

json::Value provider_record_to_value(const ProviderRecord& record) {
  return json::to_value(record);
}

json::Expected<ProviderRecord> read_provider_record(std::string_view text) {
  return json::from_text<ProviderRecord>(text);
}

}  // namespace qelvo::core
