// The xAI and Mistral model constructors: each converts its text arguments, builds the
// provider's configuration and model, and wraps the model in a new Model. Nothing is sent.
#include <array>
#include <string>

#include "core/types/provider_settings.hpp"
#include "providers/mistral/config.hpp"
#include "providers/mistral/model.hpp"
#include "providers/xai/config.hpp"
#include "providers/xai/model.hpp"
#include "python/constructors/text_arguments.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/model.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

// Used by both constructors, which unpack the result in this same order. Each passes 2 as the
// required count, so api_key and model_id must be str and base_url may be None.
constexpr std::array<const char*, 3> kParams = {"api_key", "model_id", "base_url"};

PyObject* xai(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto a = text_arguments("xai", kParams, 2, args, kwargs);
    if (!a) return nullptr;
    auto& [api_key, model_id, base_url] = *a;
    // The key is moved out of `a`, so api_key must not be read after this line.
    providers::xai::XaiConfig config = providers::xai::new_xai_config(std::move(*api_key));
    // The old configuration is moved in and the returned one takes its place; without a base_url
    // the configuration stays as built.
    if (base_url) config = providers::xai::xai_config_with_base_url(std::move(config), *base_url);
    return new_model_object(
        providers::xai::create_xai_model(std::move(config), std::move(*model_id)));
  });
}

PyObject* mistral(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto a = text_arguments("mistral", kParams, 2, args, kwargs);
    if (!a) return nullptr;
    auto& [api_key, model_id, base_url] = *a;
    providers::mistral::MistralConfig config =
        providers::mistral::new_mistral_config(std::move(*api_key));
    // Mistral's base URL is set through the core settings helper, where xAI has a function of its
    // own; the condition is the same.
    if (base_url) config = core::settings_with_base_url(std::move(config), *base_url);
    return new_model_object(providers::mistral::create_mistral_model(config, std::move(*model_id)));
  });
}

}  // namespace

// The name given here is repeated in the text_arguments call above; keep the two equal, so that
// argument errors name the function Python callers know.
PyMethodDef mistral_def() {
  return keywords_function("mistral", &mistral, docs::mistral);
}

PyMethodDef xai_def() {
  return keywords_function("xai", &xai, docs::xai);
}

}  // namespace qelvo::python
