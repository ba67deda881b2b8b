/*
 * Forwards the calls of the language binding to the registry, the catalogue and the provider
 * objects, and adds the little that lies between. Caller overrides are first made into one options
 * value, which the model and provider builders then take over. Model listings go the other way,
 * from typed entries to JSON text. Errors from the layers below are passed on unchanged.
 */
#include "providers/registry/entry_points.hpp"

#include <utility>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "providers/catalogue/fetch.hpp"
#include "providers/registry/external_registry.hpp"
#include "providers/registry/registry_provider.hpp"

namespace qelvo::providers::registry {

// With neither argument the result holds no options at all, which differs from options with
// nothing set. If the JSON gives base URL "a" and the argument is "b", the options end with "b"
// and keep the JSON's other members.
core::Result<std::optional<core::ProviderOptions>> provider_options_from_arguments(
    std::optional<std::string_view> config_json, std::optional<std::string> base_url) {
  std::optional<core::ProviderOptions> options;
  if (config_json) {
    json::Expected<core::ProviderOptions> read =
        json::from_text<core::ProviderOptions>(*config_json);
    // Refused before any name is looked up: malformed text as bad JSON, a value of the wrong
    // type as the caller's argument at fault, by its path.
    if (!read) {
      std::string text = json::cat({"invalid config: ", read.error().to_string()});
      return std::unexpected(read.error().is_data()
                                 ? core::CoreError::invalid_argument(std::move(text))
                                 : core::CoreError::json_parse(std::move(text)));
    }
    options = std::move(*read);
  }
  // Tests presence, not content, so an empty string also replaces the URL from the JSON.
  if (base_url) {
    if (!options) options.emplace();
    options->base_url = std::move(base_url);
  }
  return options;
}

core::Result<core::LanguageModel> provider_model(std::string_view name,
                                                 std::optional<std::string> api_key,
                                                 std::string_view model_id,
                                                 std::optional<core::ProviderOptions> options) {
  return build_registry_model(name, std::move(api_key), std::move(options), model_id);
}

// The key is a plain string, so the builder receives it as given even when it is empty. Without a
// base URL the options stay absent.
core::Result<core::LanguageModel> deepseek_model(std::string api_key, std::string_view model_id,
                                                 std::optional<std::string> base_url) {
  std::optional<core::ProviderOptions> options;
  if (base_url) options = core::ProviderOptions{.base_url = std::move(base_url)};
  return build_registry_model("deepseek", std::move(api_key), std::move(options), model_id);
}

core::Result<openai::Provider> create_provider(std::string_view name,
                                               std::optional<std::string> api_key,
                                               std::optional<core::ProviderOptions> options) {
  return build_registry_provider(name, std::move(api_key), std::move(options));
}

// An empty list gives "[]".
std::string serialize_runtime_models(const std::vector<openai::ModelEntry>& models) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const openai::ModelEntry& m : models) {
    w.begin_object();
    w.key("id").value(m.id);
    // An absent member is omitted rather than written as null. The test is for presence, so a
    // `created` of 0 is still written.
    if (m.owned_by) w.key("owned_by").value(*m.owned_by);
    if (m.created) w.key("created").value(*m.created);
    w.end_object();
  }
  w.end_array();
  return out;
}

// The provider is taken by value so that the coroutine holds it while the listing is awaited.
core::Task<core::Result<std::string>> list_models_json(openai::Provider provider) {
  core::Result<std::vector<openai::ModelEntry>> models = co_await provider->list_models();
  if (!models) co_return std::unexpected(std::move(models.error()));
  co_return serialize_runtime_models(*models);
}

core::Result<void> register_providers(std::string_view config_json) {
  return register_external_providers(config_json);
}

core::Result<ProvidersConfig> read_providers_config(std::string_view config_json) {
  return read_external_providers(config_json);
}

// Takes over the configuration that read_providers_config returned, so callers move it in.
core::Result<void> register_providers(ProvidersConfig config) {
  return register_external_entries(std::move(config));
}

core::Task<core::Result<std::string>> get_model_specs(std::optional<std::string> source_url) {
  return catalogue::fetch_catalogue_json(std::move(source_url));
}

}  // namespace qelvo::providers::registry
