// The registry-backed constructors, provider handles, provider registration and the model
// catalogue: the Python face of the providers known by name.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "providers/registry/entry_points.hpp"
#include "python/args.hpp"
#include "python/blocking.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/model.hpp"
#include "python/native_object.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

namespace registry = providers::registry;

// The native value inside each Python ProviderHandle. create_provider moves a provider into it,
// the handle's methods read it under a shared borrow, and native_dealloc destroys it along with
// the Python object.
struct HandleSlot {
  providers::openai::Provider provider;
};

// Null until provider_handle_type() first succeeds, then kept for good. The handle's methods read
// it directly, because an instance can only exist once the type has been made.
PyObject* handle_type_object = nullptr;

// An optional text argument: absent and None stay absent. The outer optional holds the outcome.
using OptionalText = std::optional<std::optional<std::string>>;

// The options of `provider` and `create_provider` (the function `context` names): config_json
// under the optional-JSON rule, then a base_url argument on top of it. nullopt with the Python
// error set on failure, or when a warnings filter made a warning of the options an error.
std::optional<std::optional<core::ProviderOptions>> options_from(
    std::string_view context, const std::optional<std::string>& config_json,
    std::optional<std::string> base_url) {
  // A view into the caller's string, not a copy, so config_json must outlive the read below. Text
  // that counts as absent JSON leaves this empty, just as None does.
  std::optional<std::string_view> config;
  if (config_json && !is_absent_json(*config_json)) config = *config_json;
  std::vector<core::Warning> noticed;
  // The callable moves base_url out, so it can be run only once with the right result.
  core::Result<std::optional<core::ProviderOptions>> options = read_noticing(
      [&] { return registry::provider_options_from_arguments(config, std::move(base_url)); },
      noticed);
  if (!options) {
    raise(options.error());
    return std::nullopt;
  }
  // A provider is made, not called: what its configuration does not take is told now.
  if (!warn_setting("qelvo::provider", context, noticed)) return std::nullopt;
  // The outer optional is engaged here even when the inner one is empty: "no options given" is a
  // success and differs from the bare nullopt of the failure paths. Callers must test the outer
  // level only.
  return std::move(*options);
}

// The last step of each function here that returns a model: an error becomes the Python exception,
// and a model is moved into a new Python object.
PyObject* model_or_raise(core::Result<core::LanguageModel> model) {
  if (!model) return raise(model.error());
  return new_model_object(std::move(*model));
}

// Converts the arguments in parameter order and stops at the first failure, so with several bad
// arguments the earliest one decides the exception. The model is asked for only after the options
// have been read and their warnings told.
PyObject* provider(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 5> params = {"name", "api_key", "model_id", "base_url",
                                                          "config_json"};
    std::array<PyObject*, 5> s{};
    // The 3 makes name, api_key and model_id required. An omitted base_url or config_json leaves
    // its slot null, which extract_optional_text treats like None.
    if (!bind_arguments({nullptr, "provider", params, 3}, args, kwargs, s)) return nullptr;
    auto name = extract_text(s[0], "name");
    if (!name) return nullptr;
    // Required, but None stands for "read the provider's environment variable".
    OptionalText api_key = extract_optional_text(s[1], "api_key");
    // Tests only whether the conversion worked. With None the outer optional is engaged and the
    // inner one empty, so the call goes on without a key.
    if (!api_key) return nullptr;
    auto model_id = extract_text(s[2], "model_id");
    if (!model_id) return nullptr;
    OptionalText base_url = extract_optional_text(s[3], "base_url");
    if (!base_url) return nullptr;
    OptionalText config_json = extract_optional_text(s[4], "config_json");
    if (!config_json) return nullptr;
    auto options = options_from("provider config_json", *config_json, std::move(*base_url));
    if (!options) return nullptr;
    return model_or_raise(
        registry::provider_model(*name, std::move(*api_key), *model_id, std::move(*options)));
  });
}

// Unlike provider, this reads api_key as plain text, with no absent state to pass on. It takes no
// config_json, so options_from and its warnings play no part.
PyObject* deepseek(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> params = {"api_key", "model_id", "base_url"};
    std::array<PyObject*, 3> s{};
    if (!bind_arguments({nullptr, "deepseek", params, 2}, args, kwargs, s)) return nullptr;
    auto api_key = extract_text(s[0], "api_key");
    if (!api_key) return nullptr;
    auto model_id = extract_text(s[1], "model_id");
    if (!model_id) return nullptr;
    OptionalText base_url = extract_optional_text(s[2], "base_url");
    if (!base_url) return nullptr;
    return model_or_raise(
        registry::deepseek_model(std::move(*api_key), *model_id, std::move(*base_url)));
  });
}

// Only name is required. An api_key that is omitted and one given as None both reach the registry
// as an empty optional.
PyObject* create_provider(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 4> params = {"name", "api_key", "base_url",
                                                          "config_json"};
    std::array<PyObject*, 4> s{};
    if (!bind_arguments({nullptr, "create_provider", params, 1}, args, kwargs, s)) return nullptr;
    auto name = extract_text(s[0], "name");
    if (!name) return nullptr;
    OptionalText api_key = extract_optional_text(s[1], "api_key");
    if (!api_key) return nullptr;
    OptionalText base_url = extract_optional_text(s[2], "base_url");
    if (!base_url) return nullptr;
    OptionalText config_json = extract_optional_text(s[3], "config_json");
    if (!config_json) return nullptr;
    auto options = options_from("create_provider config_json", *config_json, std::move(*base_url));
    if (!options) return nullptr;
    core::Result<providers::openai::Provider> handle =
        registry::create_provider(*name, std::move(*api_key), std::move(*options));
    if (!handle) return raise(handle.error());
    // Must come before new_native_object, which reads the allocator from the type object and would
    // otherwise be handed null on the first call. If the type cannot be made, the error is already
    // set and the new provider is dropped on return.
    if (provider_handle_type() == nullptr) return nullptr;
    return new_native_object(handle_type_object, HandleSlot{std::move(*handle)});
  });
}

PyObject* register_providers(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"config_json"};
    std::array<PyObject*, 1> s{};
    if (!bind_arguments({nullptr, "register_providers", params, 1}, args, kwargs, s)) {
      return nullptr;
    }
    auto config = extract_text(s[0], "config_json");
    if (!config) return nullptr;
    std::vector<core::Warning> noticed;
    core::Result<registry::ProvidersConfig> read =
        read_noticing([&] { return registry::read_providers_config(*config); }, noticed);
    if (!read) return raise(read.error());
    // Told before any entry is registered, so that a warning made an error registers none.
    if (!warn_setting("qelvo::registry", "register_providers config_json", noticed)) return nullptr;
    core::Result<void> done = registry::register_providers(std::move(*read));
    if (!done) return raise(done.error());
    Py_RETURN_NONE;
  });
}

// Runs a task returning JSON text and hands the text back.
PyObject* blocking_json(core::Task<core::Result<std::string>> task) {
  // Two layers to unwrap: an empty optional means a Python exception is already set, so nothing is
  // raised again; an engaged one holds either the task's own error, raised here, or the JSON text.
  auto outcome = run_blocking(std::move(task));
  if (!outcome) return nullptr;
  if (!*outcome) return raise(outcome->error());
  return new_str(**outcome);
}

PyObject* get_model_specs(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"source_url"};
    std::array<PyObject*, 1> s{};
    if (!bind_arguments({nullptr, "get_model_specs", params, 0}, args, kwargs, s)) return nullptr;
    OptionalText url = extract_optional_text(s[0], "source_url");
    if (!url) return nullptr;
    return blocking_json(registry::get_model_specs(std::move(*url)));
  });
}

// Makes a model from the provider held in the handle, so the name, key and options given to
// create_provider need not be repeated.
PyObject* handle_model(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"model_id"};
    std::array<PyObject*, 1> s{};
    if (!bind_arguments({"ProviderHandle", "model", params, 1}, args, kwargs, s)) return nullptr;
    // Checks the class of self before its storage is read as a HandleSlot. Shared borrows add up:
    // two overlapping calls bring the counter to 2, and each gives its own back on return.
    Borrow<HandleSlot> handle(self, handle_type_object, "ProviderHandle",
                              Borrow<HandleSlot>::Mode::Shared);
    if (!handle.ok()) return nullptr;
    auto model_id = extract_text(s[0], "model_id");
    if (!model_id) return nullptr;
    return model_or_raise(handle->provider->language_model(*model_id));
  });
}

PyObject* handle_list_models(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    // Held until blocking_json has returned. The borrow owns a reference to the Python object, so
    // the provider stays alive while the task runs, even if the caller's last reference goes away.
    Borrow<HandleSlot> handle(self, handle_type_object, "ProviderHandle",
                              Borrow<HandleSlot>::Mode::Shared);
    if (!handle.ok()) return nullptr;
    return blocking_json(registry::list_models_json(handle->provider));
  });
}

// Needs static storage: the type keeps pointing at these entries after it is built. The null entry
// ends the table.
PyMethodDef handle_methods[] = {
    keywords_function("model", &handle_model, docs::ProviderHandle_model),
    {"list_models", &handle_list_models, METH_NOARGS, docs::ProviderHandle_list_models},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Gives a borrowed pointer, as the static variable keeps the only reference taken here; a caller
// that hands it to something that steals references must add one first. After a failure the
// variable stays null, so the next call tries again.
PyObject* provider_handle_type() {
  if (handle_type_object == nullptr) {
    // May live on the stack, since make_native_type copies the entries and adds its own before
    // building the type.
    PyType_Slot slots[] = {{Py_tp_methods, handle_methods}, {0, nullptr}};
    // The size covers the object header, the borrow counter and the storage. It and the
    // deallocator must name the same value type that new_native_object constructs.
    handle_type_object = make_native_type("ProviderHandle", docs::ProviderHandle,
                                          static_cast<int>(sizeof(NativeObject<HandleSlot>)), slots,
                                          &native_dealloc<HandleSlot>);
  }
  return handle_type_object;
}

// This and the functions below are how the implementations, local to this file, reach the code
// that fills the module's method table.
PyMethodDef register_providers_def() {
  return keywords_function("register_providers", &register_providers, docs::register_providers);
}

PyMethodDef deepseek_def() {
  return keywords_function("deepseek", &deepseek, docs::deepseek);
}

PyMethodDef provider_def() {
  return keywords_function("provider", &provider, docs::provider);
}

PyMethodDef create_provider_def() {
  return keywords_function("create_provider", &create_provider, docs::create_provider);
}

PyMethodDef get_model_specs_def() {
  return keywords_function("get_model_specs", &get_model_specs, docs::get_model_specs);
}

}  // namespace qelvo::python
