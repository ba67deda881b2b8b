// The OpenAI and Azure OpenAI model constructors. Each provider family has a file like this one:
// each constructor converts its text arguments, builds the provider's
// configuration and model, and wraps the model in a new Model. Nothing is sent over the network:
// a wrong key or model id shows only when the first request fails.
#include <array>
#include <string>

#include "providers/azure/model.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/model.hpp"
#include "python/constructors/text_arguments.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/model.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

PyObject* openai(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> params = {"api_key", "model_id", "base_url"};
    auto a = text_arguments("openai", params, 2, args, kwargs);
    if (!a) return nullptr;
    auto& [api_key, model_id, base_url] = *a;
    providers::openai::OpenAIConfig config = providers::openai::new_openai_config(*api_key);
    if (base_url)
      config = providers::openai::openai_config_with_base_url(std::move(config), *base_url);
    return new_model_object(
        providers::openai::create_openai_model(std::move(config), std::move(*model_id)));
  });
}

PyObject* azure(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 5> params = {"api_key", "resource_name", "deployment",
                                                          "api_version", "base_url"};
    auto a = text_arguments("azure", params, 3, args, kwargs);
    if (!a) return nullptr;
    auto& [api_key, resource_name, deployment, api_version, base_url] = *a;
    core::Result<providers::azure::AzureConfig> config =
        providers::azure::azure_config_from_arguments(std::move(*api_key), std::move(resource_name),
                                                      std::move(api_version), std::move(base_url));
    if (!config) return raise(config.error());
    return new_model_object(
        providers::azure::create_azure_model(std::move(*config), std::move(*deployment)));
  });
}

}  // namespace

PyMethodDef openai_def() {
  return keywords_function("openai", &openai, docs::openai);
}

PyMethodDef azure_def() {
  return keywords_function("azure", &azure, docs::azure);
}

}  // namespace qelvo::python
