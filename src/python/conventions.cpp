#include "python/conventions.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <shared_mutex>
#include <unordered_set>

#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/types/option_keys.hpp"
#include "core/types/warnings_bound.hpp"
#include "provider_utils/logging/log.hpp"
#include "providers/registry/builtin_registry.hpp"
#include "providers/registry/external_registry.hpp"
#include "python/args.hpp"
#include "python/exceptions.hpp"
#include "python/long_str.hpp"
#include "python/py_ref.hpp"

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

core::CoreError config_error(std::string_view context, const json::Error& error) {
  std::string text = json::cat({context, error.to_string()});
  if (error.is_data()) return core::CoreError::invalid_argument(std::move(text));
  return core::CoreError::json_parse(std::move(text));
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
  for (const core::Warning& warning : shown)
    logging::event(logging::Level::Warn, target, warning.text());
}

bool warn_setting(std::string_view target, std::string_view context,
                  const std::vector<core::Warning>& warnings) {
  log_setting_warnings(target, warnings);
  return warn_in_python(context, warnings);
}

namespace {

// Issues a QelvoWarning of the text `text_of(warning)` for each warning, in order.
template <class TextOf>
bool issue_warnings(std::span<const core::Warning> warnings, TextOf text_of) {
  if (warnings.empty()) return true;
  PyObject* category = qelvo_warning_type();
  if (category == nullptr) return false;
  // warnings.warn itself rather than PyErr_WarnEx, whose C string would end a text at a NUL
  // that a caller's key may hold. The stack level 1 names the caller's frame: a built-in
  // function has none of its own.
  PyRef module = PyRef::steal(PyImport_ImportModule("warnings"));
  PyRef warn = PyRef::steal(module ? PyObject_GetAttrString(module.get(), "warn") : nullptr);
  PyRef level = PyRef::steal(PyLong_FromLong(1));
  if (!warn || !level) return false;
  for (const core::Warning& warning : warnings) {
    PyRef text = PyRef::steal(new_str(text_of(warning)));
    if (!text) return false;
    PyRef done = PyRef::steal(
        PyObject_CallFunctionObjArgs(warn.get(), text.get(), category, level.get(), nullptr));
    if (!done) return false;
  }
  return true;
}

}  // namespace

bool warn_in_python(std::string_view context, const std::vector<core::Warning>& warnings) {
  std::vector<core::Warning> shown = warnings;
  core::bound_warnings(shown);
  return issue_warnings(shown, [&](const core::Warning& warning) {
    return context.empty() ? std::string(warning.text())
                           : json::cat({context, ": ", warning.text()});
  });
}

bool warn_call_in_python(std::string_view call, std::span<const core::Warning> warnings) {
  // A call's list is bounded already, as its log lines show it.
  return issue_warnings(warnings, [&](const core::Warning& warning) {
    return json::cat({call, ": ", warning.kind(), ": ", warning.text()});
  });
}

namespace {

// The ids the native providers read their members under, the names of their reply metadata that
// a caller gives back in a later turn among them ("googleVertex": Vertex AI's part metadata).
constexpr std::array<std::string_view, 15> kNativeProviderIds{
    "openai",         "azure",  "anthropic",    "bedrock",  "amazonBedrock",
    "amazon-bedrock", "google", "googleVertex", "vertex",   "cohere",
    "mistral",        "xai",    "tavily",       "deepseek", "openai-compatible"};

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

// Made while the library loads: a first use that raced a fork would leave the child waiting for an
// initialisation whose thread it does not have.
[[maybe_unused]] const bool g_registry_ids_at_load = [] {
  try {
    (void)builtin_registry_ids();
  } catch (const std::exception&) {
  }
  return true;
}();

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
  static constexpr core::ProviderIdCatalogue kCatalogue{&known_provider_id, &listed_provider_ids};
  core::set_provider_id_catalogue(&kCatalogue);
}

PyObject* json_result(core::Result<PiecedText>& text, const char* context) {
  if (!text) {
    return raise(
        core::CoreError::json_parse(std::string(context) + ": " + text.error().to_string()));
  }
  return new_pieced_str(*text);
}

PyObject* raise(const core::CoreError& error) {
  raise_core_error(error);
  return nullptr;
}

}  // namespace qelvo::python
