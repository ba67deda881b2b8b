// The Amazon Bedrock model constructor. The credentials are first used when a request is signed.
#include <array>
#include <string>

#include "providers/bedrock/config.hpp"
#include "providers/bedrock/model.hpp"
#include "python/constructors/text_arguments.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/model.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

// Takes four required texts before the optional base_url. The two key parts are neighbours of the
// same type, so a swap in `params` or in the names bound below would compile and show only as a
// failed request.
PyObject* bedrock(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 5> params = {"access_key_id", "secret_access_key",
                                                          "region", "model_id", "base_url"};
    auto a = text_arguments("bedrock", params, 4, args, kwargs);
    if (!a) return nullptr;
    auto& [access_key_id, secret_access_key, region, model_id, base_url] = *a;
    // The three texts are moved into the config and must not be read afterwards; model_id stays in
    // the tuple until the model is made.
    providers::bedrock::BedrockConfig config = providers::bedrock::new_bedrock_config(
        std::move(*access_key_id), std::move(*secret_access_key), std::move(*region));
    // Without a base_url the config stays as new_bedrock_config made it from the region and the
    // keys.
    if (base_url)
      config = providers::bedrock::bedrock_config_with_base_url(std::move(config), *base_url);
    return new_model_object(
        providers::bedrock::create_bedrock_model(std::move(config), std::move(*model_id)));
  });
}

}  // namespace

PyMethodDef bedrock_def() {
  return keywords_function("bedrock", &bedrock, docs::bedrock);
}

}  // namespace qelvo::python
