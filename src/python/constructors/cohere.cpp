// The Cohere chat model constructor. It converts its text arguments, builds the Cohere settings
// and the chat model, and wraps the model in a new Model. Nothing is sent over the network: a
// wrong key or model id shows only when the first request fails.
#include <array>
#include <string>

#include "core/types/provider_settings.hpp"
#include "providers/cohere/config.hpp"
#include "providers/cohere/model.hpp"
#include "python/constructors/text_arguments.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/model.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

PyObject* cohere(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> params = {"api_key", "model_id", "base_url"};
    auto a = text_arguments("cohere", params, 2, args, kwargs);
    if (!a) return nullptr;
    auto& [api_key, model_id, base_url] = *a;
    providers::cohere::CohereConfig settings =
        providers::cohere::new_cohere_config(std::move(*api_key));
    if (base_url) settings = core::settings_with_base_url(std::move(settings), *base_url);
    return new_model_object(providers::cohere::create_cohere_model(settings, std::move(*model_id)));
  });
}

}  // namespace

PyMethodDef cohere_def() {
  return keywords_function("cohere", &cohere, docs::cohere);
}

}  // namespace qelvo::python
