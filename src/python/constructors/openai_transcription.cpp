// The OpenAI transcription model constructor. Nothing is sent: a wrong key or model id shows only
// when the first upload or live session fails.
#include <array>
#include <string>

#include "providers/openai/config.hpp"
#include "providers/openai/transcription.hpp"
#include "python/constructors/text_arguments.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/multimodal/classes.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

PyObject* openai_transcription(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> params = {"api_key", "model_id", "base_url"};
    auto a = text_arguments("openai_transcription", params, 2, args, kwargs);
    if (!a) return nullptr;
    auto& [api_key, model_id, base_url] = *a;
    providers::openai::OpenAIConfig config = providers::openai::new_openai_config(*api_key);
    if (base_url)
      config = providers::openai::openai_config_with_base_url(std::move(config), *base_url);
    return new_transcription_model_object(providers::openai::create_openai_transcription_model(
        std::move(config), std::move(*model_id)));
  });
}

}  // namespace

PyMethodDef openai_transcription_def() {
  return keywords_function("openai_transcription", &openai_transcription,
                           docs::openai_transcription);
}

}  // namespace qelvo::python
