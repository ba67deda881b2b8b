// The OpenAI multimodal constructors: each converts its text arguments, builds the OpenAI
// configuration (its base URL replaced when one is given) and the model, and wraps the model in a
// new instance of its class. Nothing is sent or checked here.
#include <array>
#include <string>

#include "providers/openai/config.hpp"
#include "providers/openai/embedding.hpp"
#include "providers/openai/files.hpp"
#include "providers/openai/image.hpp"
#include "providers/openai/speech.hpp"
#include "python/constructors/text_arguments.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/multimodal/classes.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

// Shared by the constructors here. The test is for presence, not content: None leaves the
// configuration as new_openai_config made it, while a text that is held replaces the base URL.
providers::openai::OpenAIConfig media_config(const std::string& api_key,
                                             const std::optional<std::string>& base_url) {
  providers::openai::OpenAIConfig config = providers::openai::new_openai_config(api_key);
  if (base_url)
    config = providers::openai::openai_config_with_base_url(std::move(config), *base_url);
  return config;
}

// A constructor taking (api_key, model_id, base_url=None).
template <class Create, class Wrap>
PyObject* model_constructor(const char* name, PyObject* args, PyObject* kwargs, Create create,
                            Wrap wrap) {
  // The lambda spells out its return type because it returns both nullptr and a PyObject*, from
  // which no single type could be deduced.
  return guarded([&]() -> PyObject* {
    // The order is a contract with the structured binding below: slot 0 is read as api_key, slot 1
    // as model_id, slot 2 as base_url.
    static constexpr std::array<const char*, 3> params = {"api_key", "model_id", "base_url"};
    // With 2 required, indexes 0 and 1 must be str, and index 2 may be absent or None.
    auto a = text_arguments(name, params, 2, args, kwargs);
    // text_arguments has already set the Python error, so returning nullptr just passes it on.
    if (!a) return nullptr;
    // These are references into `a`. The first two are sure to hold a value here, as
    // text_arguments gives nullopt otherwise; base_url may be empty and goes on as an optional.
    auto& [api_key, model_id, base_url] = *a;
    return wrap(create(media_config(*api_key, base_url), std::move(*model_id)));
  });
}

PyObject* openai_embedding(PyObject*, PyObject* args, PyObject* kwargs) {
  return model_constructor("openai_embedding", args, kwargs,
                           &providers::openai::create_openai_embedding_model,
                           &new_embedding_model_object);
}

PyObject* openai_speech(PyObject*, PyObject* args, PyObject* kwargs) {
  return model_constructor("openai_speech", args, kwargs,
                           &providers::openai::create_openai_speech_model,
                           &new_speech_model_object);
}

PyObject* openai_image(PyObject*, PyObject* args, PyObject* kwargs) {
  return model_constructor("openai_image", args, kwargs,
                           &providers::openai::create_openai_image_model, &new_image_model_object);
}

// Has no model id, so it binds its own two parameters instead of going through model_constructor;
// 1 required makes base_url, at index 1, the optional one.
PyObject* openai_files(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 2> params = {"api_key", "base_url"};
    auto a = text_arguments("openai_files", params, 1, args, kwargs);
    if (!a) return nullptr;
    auto& [api_key, base_url] = *a;
    return new_files_object(providers::openai::new_openai_files(media_config(*api_key, base_url)));
  });
}

}  // namespace

// The functions above have internal linkage, so these definitions are how other files reach them.
PyMethodDef openai_embedding_def() {
  return keywords_function("openai_embedding", &openai_embedding, docs::openai_embedding);
}

PyMethodDef openai_speech_def() {
  return keywords_function("openai_speech", &openai_speech, docs::openai_speech);
}

PyMethodDef openai_image_def() {
  return keywords_function("openai_image", &openai_image, docs::openai_image);
}

PyMethodDef openai_files_def() {
  return keywords_function("openai_files", &openai_files, docs::openai_files);
}

}  // namespace qelvo::python
