// The Anthropic model constructors, direct and hosted on AWS. Nothing is sent over the network:
// a wrong key or model id shows only when the first request fails.
#include <array>
#include <string>

#include "providers/anthropic/aws_config.hpp"
#include "providers/anthropic/aws_model.hpp"
#include "providers/anthropic/config.hpp"
#include "providers/anthropic/model.hpp"
#include "python/constructors/text_arguments.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/model.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

// Goes from Python arguments to config to model to Python object; each step takes over the result
// of the one before by move.
PyObject* anthropic(PyObject*, PyObject* args, PyObject* kwargs) {
  // The return type is spelled out because the lambda returns both nullptr and an object pointer,
  // from which none could be deduced.
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> params = {"api_key", "model_id", "base_url"};
    // The 2 makes the first two parameters required, which is why api_key and model_id are used
    // untested below while base_url is tested.
    auto a = text_arguments("anthropic", params, 2, args, kwargs);
    if (!a) return nullptr;
    // The names bind by position, so their order must follow `params`; they refer into `a`, which
    // the moves below empty.
    auto& [api_key, model_id, base_url] = *a;
    namespace an = providers::anthropic;
    an::AnthropicConfig config = an::new_anthropic_config(std::move(*api_key));
    if (base_url) config = an::anthropic_config_with_base_url(std::move(config), *base_url);
    return new_model_object(an::create_anthropic_model(std::move(config), std::move(*model_id)));
  });
}

// Takes the region as a second required argument, so the model id is third by position here.
PyObject* anthropic_aws(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 4> params = {"api_key", "region", "model_id",
                                                          "base_url"};
    auto a = text_arguments("anthropic_aws", params, 3, args, kwargs);
    if (!a) return nullptr;
    auto& [api_key, region, model_id, base_url] = *a;
    namespace aws = providers::anthropic_aws;
    // Unlike the direct constructor's config, this one can fail; its error is raised before the
    // config is read.
    core::Result<aws::AnthropicAwsConfig> config =
        aws::new_anthropic_aws_config(std::move(*api_key), *region);
    if (!config) return raise(config.error());
    if (base_url) *config = aws::anthropic_aws_config_with_base_url(std::move(*config), *base_url);
    return new_model_object(
        aws::create_anthropic_aws_model(std::move(*config), std::move(*model_id)));
  });
}

}  // namespace

// The function itself is local to its file, so the method table gets at it through this entry.
PyMethodDef anthropic_def() {
  return keywords_function("anthropic", &anthropic, docs::anthropic);
}

PyMethodDef anthropic_aws_def() {
  return keywords_function("anthropic_aws", &anthropic_aws, docs::anthropic_aws);
}

}  // namespace qelvo::python
