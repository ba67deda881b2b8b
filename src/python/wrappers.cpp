// The wrapper model functions router and moa: language models built from the language models of
// other Model objects (provider models, traced models or other wrappers), returned in a new Model
// without a trace store of its own.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/wrappers/moa.hpp"
#include "core/wrappers/router.hpp"
#include "python/args.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/model.hpp"
#include "python/native_object.hpp"
#include "python/py_ref.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

using ModelBorrow = Borrow<ModelSlot>;

bool is_model(PyObject* object) {
  PyObject* type = model_type();
  return type != nullptr && object != nullptr &&
         PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type));
}

// The language models of a sequence of Model objects, in order; each item stays borrowed for as
// long as `borrows` lives. A str is never taken as a sequence. nullopt with a TypeError set.
std::optional<std::vector<core::LanguageModel>> extract_models(
    PyObject* sequence, const char* param, std::vector<std::unique_ptr<ModelBorrow>>& borrows) {
  if (sequence == nullptr || PyUnicode_Check(sequence) || !PySequence_Check(sequence)) {
    raise_argument_type_error(sequence, param, "Sequence");
    return std::nullopt;
  }
  const Py_ssize_t size = PySequence_Size(sequence);
  if (size < 0) return std::nullopt;
  std::vector<core::LanguageModel> models;
  models.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(sequence, i));
    if (!item) return std::nullopt;
    if (!is_model(item.get())) {
      raise_argument_type_error(item.get(), param, "Model");
      return std::nullopt;
    }
    auto borrow =
        std::make_unique<ModelBorrow>(item.get(), model_type(), "Model", ModelBorrow::Mode::Shared);
    if (!borrow->ok()) return std::nullopt;
    models.push_back((*borrow)->model);
    borrows.push_back(std::move(borrow));
  }
  return models;
}

PyObject* router(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 2> params = {"models", "config_json"};
    std::array<PyObject*, 2> slots{};
    if (!bind_arguments({nullptr, "router", params, 1}, args, kwargs, slots)) return nullptr;
    std::vector<std::unique_ptr<ModelBorrow>> borrows;
    std::optional<std::vector<core::LanguageModel>> models =
        extract_models(slots[0], "models", borrows);
    if (!models) return nullptr;
    std::optional<std::optional<std::string>> config_text =
        extract_optional_text(slots[1], "config_json");
    if (!config_text) return nullptr;
    if (models->empty()) {
      return raise(core::CoreError::invalid_argument("router: models must be non-empty"));
    }
    // A given text is always parsed: only None means the defaults.
    core::RouterFfiConfig config;
    std::vector<core::Warning> warnings;
    if (*config_text) {
      json::Expected<core::RouterFfiConfig> read =
          read_noticing([&] { return core::read_router_config(**config_text); }, warnings);
      if (!read) return raise(config_error("router config_json: ", read.error()));
      config = std::move(*read);
    }
    std::vector<core::Warning> unused = core::router_config_warnings(config, models->size());
    warnings.insert(warnings.end(), unused.begin(), unused.end());
    // A router is made, not called: what its configuration sets to no effect is told now.
    if (!warn_setting("qelvo::router", "router config_json", warnings)) return nullptr;
    return new_model_object(core::make_router(std::move(*models), config));
  });
}

PyObject* moa(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> params = {"references", "aggregator",
                                                          "config_json"};
    std::array<PyObject*, 3> slots{};
    if (!bind_arguments({nullptr, "moa", params, 2}, args, kwargs, slots)) return nullptr;
    std::vector<std::unique_ptr<ModelBorrow>> borrows;
    std::optional<std::vector<core::LanguageModel>> references =
        extract_models(slots[0], "references", borrows);
    if (!references) return nullptr;
    if (!is_model(slots[1])) {
      raise_argument_type_error(slots[1], "aggregator", "Model");
      return nullptr;
    }
    ModelBorrow aggregator(slots[1], model_type(), "Model", ModelBorrow::Mode::Shared);
    if (!aggregator.ok()) return nullptr;
    std::optional<std::optional<std::string>> config_text =
        extract_optional_text(slots[2], "config_json");
    if (!config_text) return nullptr;
    core::MoaConfig config = core::default_moa_config();
    if (*config_text) {
      std::vector<core::Warning> noticed;
      json::Expected<core::MoaConfig> read =
          read_noticing([&] { return core::read_moa_config(**config_text); }, noticed);
      if (!read) return raise(config_error("moa config_json: ", read.error()));
      if (!warn_setting("qelvo::moa", "moa config_json", noticed)) return nullptr;
      config = std::move(*read);
    }
    return new_model_object(std::make_shared<core::MoaModel>(std::move(*references),
                                                             std::move(config), aggregator->model));
  });
}

}  // namespace

PyMethodDef router_def() {
  return keywords_function("router", &router, docs::router);
}

PyMethodDef moa_def() {
  return keywords_function("moa", &moa, docs::moa);
}

}  // namespace qelvo::python
