// The multimodal constructors of Google, Cohere and Tavily. Each converts its text arguments,
// builds the provider's settings and model, and wraps the model in a new instance of its class.
// Nothing is sent and nothing is checked: a wrong key or model id shows on the first call.
#include <array>
#include <string>

#include "core/types/provider_settings.hpp"
#include "providers/cohere/config.hpp"
#include "providers/cohere/embedding.hpp"
#include "providers/cohere/reranking.hpp"
#include "providers/google/config.hpp"
#include "providers/google/embedding.hpp"
#include "providers/google/image.hpp"
#include "providers/google/video.hpp"
#include "providers/tavily/config.hpp"
#include "providers/tavily/model.hpp"
#include "python/constructors/text_arguments.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/multimodal/classes.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

// Shared by the five Google and Cohere constructors, so a change here changes the Python signature
// of them all. The order must match the names bound in settings_arguments.
constexpr std::array<const char*, 3> kModelParams = {"api_key", "model_id", "base_url"};

// The settings of a Google or Cohere constructor and its model id, or nullopt with the Python
// error set.
template <class NewConfig>
std::optional<std::pair<core::ProviderSettings, std::string>> settings_arguments(
    const char* function, NewConfig new_config, PyObject* args, PyObject* kwargs) {
  // Each constructor passes its own Python name as `function`. The first two parameters are
  // required, so only base_url is tested before use.
  auto a = text_arguments(function, kModelParams, 2, args, kwargs);
  if (!a) return std::nullopt;
  auto& [api_key, model_id, base_url] = *a;
  // `new_config` may be anything callable with the key whose result converts to ProviderSettings;
  // it runs only once all arguments have been converted.
  core::ProviderSettings settings = new_config(std::move(*api_key));
  if (base_url) settings = core::settings_with_base_url(std::move(settings), *base_url);
  // Both parts are moved into the pair, since the tuple they come from ends with this function.
  return std::pair{std::move(settings), std::move(*model_id)};
}

// Leaves the arguments and settings to settings_arguments and adds only the choice of model and
// Python class. On nullopt the Python error is already set, so nullptr is returned as it is.
PyObject* cohere_embedding(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto s =
        settings_arguments("cohere_embedding", &providers::cohere::new_cohere_config, args, kwargs);
    if (!s) return nullptr;
    return new_embedding_model_object(
        providers::cohere::new_cohere_embedding_model(s->first, std::move(s->second)));
  });
}

// Starts from the same Cohere settings as the embedding constructor but ends in the reranking
// class; the model and its wrapper must be changed together.
PyObject* cohere_reranking(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto s =
        settings_arguments("cohere_reranking", &providers::cohere::new_cohere_config, args, kwargs);
    if (!s) return nullptr;
    return new_reranking_model_object(
        providers::cohere::new_cohere_reranking_model(s->first, std::move(s->second)));
  });
}

// Passes Google's config function instead of Cohere's, which is all that sets its arguments apart
// from those of cohere_embedding.
PyObject* google_embedding(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto s =
        settings_arguments("google_embedding", &providers::google::new_google_config, args, kwargs);
    if (!s) return nullptr;
    return new_embedding_model_object(
        providers::google::new_google_embedding_model(s->first, std::move(s->second)));
  });
}

// The settings are passed on as they are, while the model id is moved out of the pair, so `s` must
// not be used again after this call.
PyObject* google_image(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto s =
        settings_arguments("google_image", &providers::google::new_google_config, args, kwargs);
    if (!s) return nullptr;
    return new_image_model_object(
        providers::google::new_google_image_model(s->first, std::move(s->second)));
  });
}

// Only builds the model object; the key, the model id and the base URL go into it unread.
PyObject* google_video(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto s =
        settings_arguments("google_video", &providers::google::new_google_config, args, kwargs);
    if (!s) return nullptr;
    return new_video_model_object(
        providers::google::new_google_video_model(s->first, std::move(s->second)));
  });
}

// Has no model id, so it cannot share settings_arguments and has its own parameter list. By
// position the second argument is therefore base_url, not a model id as in the other constructors
// here.
PyObject* tavily_search(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 2> params = {"api_key", "base_url"};
    // Only api_key is required, so tavily_search("key") is a complete call.
    auto a = text_arguments("tavily_search", params, 1, args, kwargs);
    if (!a) return nullptr;
    auto& [api_key, base_url] = *a;
    providers::tavily::TavilyConfig config =
        providers::tavily::new_tavily_config(std::move(*api_key));
    if (base_url)
      config = providers::tavily::tavily_config_with_base_url(std::move(config), *base_url);
    // The config has no further use here, so it is moved whole into the model.
    return new_search_model_object(providers::tavily::new_tavily_search_model(std::move(config)));
  });
}

}  // namespace

// This entry and the ones below are what other files can see of the constructors, which are local
// to this one. Each name must equal the one its constructor passes on with the arguments.
PyMethodDef cohere_embedding_def() {
  return keywords_function("cohere_embedding", &cohere_embedding, docs::cohere_embedding);
}

PyMethodDef cohere_reranking_def() {
  return keywords_function("cohere_reranking", &cohere_reranking, docs::cohere_reranking);
}

PyMethodDef google_embedding_def() {
  return keywords_function("google_embedding", &google_embedding, docs::google_embedding);
}

PyMethodDef google_image_def() {
  return keywords_function("google_image", &google_image, docs::google_image);
}

PyMethodDef google_video_def() {
  return keywords_function("google_video", &google_video, docs::google_video);
}

PyMethodDef tavily_search_def() {
  return keywords_function("tavily_search", &tavily_search, docs::tavily_search);
}

}  // namespace qelvo::python
