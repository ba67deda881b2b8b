#include "python/conventions.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <shared_mutex>
#include <unordered_set>
#include <variant>

#include "core/json/parse.hpp"
#include "core/types/option_keys.hpp"
#include "core/types/warnings_bound.hpp"
#include "provider_utils/logging/log.hpp"
#include "providers/registry/builtin_registry.hpp"
#include "providers/registry/external_registry.hpp"
#include "python/args.hpp"
#include "python/exceptions.hpp"
#include "python/long_str.hpp"

namespace qelvo::python {

core::Result<core::ModelPrompt> parse_prompt_json(std::string_view text,
                                                  std::vector<core::Warning>* warnings) {
  json::Expected<json::Value> value = json::parse(text);
  if (!value) {
    return std::unexpected(
        core::CoreError::json_parse("invalid prompt JSON: " + value.error().to_string()));
  }
  json::Value prompt = std::move(*value);
  if (prompt.is_object() && prompt.as_object().size() == 1) {
    if (json::Value* inner = prompt.find("prompt")) {
      json::Value unwrapped = std::move(*inner);
      prompt = std::move(unwrapped);
    }
  }
  core::CallerRecordKeys keys("prompt");
  json::Expected<core::ModelPrompt> read = core::read_model_prompt(std::move(prompt));
  if (read && warnings != nullptr) *warnings = keys.warnings();
  if (!read) {
    return std::unexpected(
        core::CoreError::json_parse("invalid prompt: " + read.error().to_string()));
  }
  return std::move(*read);
}

core::Result<core::GenerateTextOptions> parse_generate_options(
    std::optional<std::string_view> text) {
  if (!text || is_absent_json(*text)) return core::GenerateTextOptions{};
  json::Expected<core::GenerateTextOptions> read = core::read_generate_text_options(*text);
  if (!read) {
    // Text that is JSON but holds a value the options do not take is the caller's argument at
    // fault, refused by its place; malformed text stays a parse failure.
    if (read.error().is_data())
      return std::unexpected(
          core::CoreError::invalid_argument("invalid options: " + read.error().to_string()));
    return std::unexpected(
        core::CoreError::json_parse("invalid options JSON: " + read.error().to_string()));
  }
  return std::move(*read);
}

void log_setting_warnings(std::string_view target, const std::vector<core::Warning>& warnings) {
  std::vector<core::Warning> shown = warnings;
  core::bound_warnings(shown);
  for (const core::Warning& warning : shown) {
    std::visit(
        [&](const auto& w) {
          if constexpr (requires { w.details; }) {
            logging::event(logging::Level::Warn, target, w.details.value_or(w.feature));
          } else if constexpr (requires { w.message; }) {
            logging::event(logging::Level::Warn, target, w.message);
          }
        },
        static_cast<const core::Warning::variant_type&>(warning));
  }
}

namespace {

// The ids the native providers read their members under.
constexpr std::array<std::string_view, 14> kNativeProviderIds{"openai",        "azure",
                                                              "anthropic",     "bedrock",
                                                              "amazonBedrock", "amazon-bedrock",
                                                              "google",        "vertex",
                                                              "cohere",        "mistral",
                                                              "xai",           "tavily",
                                                              "deepseek",      "openai-compatible"};

// The built-in registry's names and the member keys its rows read, each found in one step: a call
// may name any number of members.
const std::unordered_set<std::string_view>& builtin_registry_ids() {
  static const std::unordered_set<std::string_view> ids = [] {
    std::unordered_set<std::string_view> out;
    for (const providers::registry::RegistryEntry& entry :
         providers::registry::builtin_registry()) {
      out.insert(entry.name);
      if (entry.profile.provider_options_key) out.insert(*entry.profile.provider_options_key);
    }
    return out;
  }();
  return ids;
}

bool known_provider_id(std::string_view id) {
  if (std::ranges::find(kNativeProviderIds, id) != kNativeProviderIds.end()) return true;
  try {
    if (builtin_registry_ids().contains(id)) return true;
  } catch (const std::exception&) {
    // The registry could not be read: its names are not offered, and no member is refused.
    return true;
  }
  return providers::registry::find_external_entry(id).has_value();
}

std::vector<std::string> listed_provider_ids() {
  std::vector<std::string> ids(kNativeProviderIds.begin(), kNativeProviderIds.end());
  try {
    for (const providers::registry::RegistryEntry& entry : providers::registry::builtin_registry())
      ids.push_back(entry.name);
  } catch (const std::exception&) {
  }
  // A registered provider's name is offered like the others.
  const providers::registry::ExternalRegistry& registered =
      providers::registry::external_registry();
  std::shared_lock lock(registered.mutex);
  for (const auto& [name, entry] : registered.entries)
    ids.push_back(name);
  return ids;
}

}  // namespace

void install_provider_id_catalogue() {
  core::set_provider_id_catalogue(&known_provider_id, &listed_provider_ids);
}

PyObject* json_result(core::Result<std::string>& text, const char* context) {
  if (!text) {
    return raise(
        core::CoreError::json_parse(std::string(context) + ": " + text.error().to_string()));
  }
  return new_long_str(*text);
}

PyObject* raise(const core::CoreError& error) {
  raise_core_error(error);
  return nullptr;
}

}  // namespace qelvo::python
