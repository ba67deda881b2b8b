// The Gemini API and Vertex AI model constructors. Nothing is sent over the network: a wrong key,
// token or model id shows only when the first request fails. Vertex refuses at once what would
// change the request's host or path.
#include <array>
#include <string>

#include "core/types/provider_settings.hpp"
#include "providers/google/model.hpp"
#include "providers/google/vertex_config.hpp"
#include "providers/google/vertex_model.hpp"
#include "python/constructors/text_arguments.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/model.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

// Needs a key and a model id; no step after the conversion of the arguments reports an error of
// its own, so the model is wrapped directly.
PyObject* google(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> params = {"api_key", "model_id", "base_url"};
    auto a = text_arguments("google", params, 2, args, kwargs);
    if (!a) return nullptr;
    auto& [api_key, model_id, base_url] = *a;
    providers::google::GoogleConfig config =
        providers::google::new_google_config(std::move(*api_key));
    // The config is moved out and the result assigned back to it, so it is whole again when the
    // model is made.
    if (base_url) config = core::settings_with_base_url(std::move(config), *base_url);
    return new_model_object(providers::google::create_google_model(config, std::move(*model_id)));
  });
}

// Takes an access token, a project and a location in place of a single key. The model id is
// therefore the fourth argument by position, and base_url the optional fifth.
PyObject* vertex(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 5> params = {"access_token", "project", "location",
                                                          "model_id", "base_url"};
    auto a = text_arguments("vertex", params, 4, args, kwargs);
    if (!a) return nullptr;
    auto& [access_token, project, location, model_id, base_url] = *a;
    providers::vertex::VertexConfig config = providers::vertex::new_vertex_config(
        std::move(*access_token), std::move(*project), std::move(*location));
    // Applied before the model is made, so that create_vertex_model works on the final config,
    // base_url included.
    if (base_url)
      config = providers::vertex::vertex_config_with_base_url(std::move(config), *base_url);
    core::Result<core::LanguageModel> model =
        providers::vertex::create_vertex_model(config, std::move(*model_id));
    // Making the model is the step that can fail here. Its error becomes the Python exception, and
    // the model may be moved out only after this test.
    if (!model) return raise(model.error());
    return new_model_object(std::move(*model));
  });
}

}  // namespace

PyMethodDef google_def() {
  return keywords_function("google", &google, docs::google);
}

// Pairs the Python name with the function and its doc text; the name is also passed to
// text_arguments above, and the two should stay equal.
PyMethodDef vertex_def() {
  return keywords_function("vertex", &vertex, docs::vertex);
}

}  // namespace qelvo::python
