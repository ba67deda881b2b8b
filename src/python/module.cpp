// The qelvo extension module: the one exported initialisation function. It fills the module in a
// fixed order, each object appended to __all__; nothing else is created at import — the runtime,
// the HTTP clients and the provider tables come into being on first use.
#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>

#include "provider_utils/logging/generate_sink.hpp"
#include "python/conventions.hpp"
#include "python/exceptions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/model.hpp"
#include "python/module_objects.hpp"
#include "python/multimodal/classes.hpp"
#include "python/multimodal/transcription_session.hpp"
#include "python/py_ref.hpp"
#include "python/stub_docs.hpp"
#include "python/version.hpp"

namespace {

// A size of 0 rather than -1: with -1 CPython hands a second interpreter a copy of the first
// module without calling the init function, so the refusal below would never run.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "qelvo",
    qelvo::python::docs::module_doc,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module once it exists, and the interpreter that made it; a second interpreter in the
// process must not get a second copy of the process-wide state.
PyObject* created_module = nullptr;
std::int64_t created_in = -1;

// Classes are kept for the life of the process; the module gets a reference of its own.
bool add_class(PyObject* module, const char* name, PyObject* type) {
  if (type == nullptr) {
    PyErr_Print();
    const std::string text = std::string("failed to create type object for ") + name;
    qelvo::python::raise_internal_error(text.c_str());
    return false;
  }
  Py_INCREF(type);
  return qelvo::python::add_public_object(module, name, type);
}

// Adds each function of a table (ended by a null entry) as a built-in bound to the module, under
// the name its definition carries. Python keeps pointers to the definitions.
bool add_function_table(PyObject* module, PyMethodDef* table) {
  using qelvo::python::PyRef;
  PyRef name = PyRef::steal(PyUnicode_FromString("qelvo"));
  if (!name) return false;
  for (PyMethodDef* def = table; def->ml_name != nullptr; ++def) {
    PyObject* function = PyCFunction_NewEx(def, module, name.get());
    if (!qelvo::python::add_public_object(module, def->ml_name, function)) return false;
  }
  return true;
}

// Python keeps pointers to the definitions: they live as long as the process.
// clang-format off
PyMethodDef module_functions[] = {
    qelvo::python::init_logging_def(),
    qelvo::python::init_session_store_def(),
    qelvo::python::init_session_infer_def(),
    qelvo::python::session_calls_def(),
    qelvo::python::list_sessions_def(),
    qelvo::python::init_recording_def(),
    qelvo::python::init_recording_ring_def(),
    qelvo::python::recording_stop_def(),
    qelvo::python::recording_flush_def(),
    qelvo::python::recording_read_def(),
    qelvo::python::mock_replay_def(),
    qelvo::python::router_def(),
    qelvo::python::start_transcription_session_def(),
    qelvo::python::moa_def(),
    qelvo::python::register_providers_def(),
    qelvo::python::init_proxy_def(),
    qelvo::python::openai_def(),
    qelvo::python::anthropic_def(),
    qelvo::python::deepseek_def(),
    qelvo::python::google_def(),
    qelvo::python::cohere_def(),
    qelvo::python::mistral_def(),
    qelvo::python::xai_def(),
    qelvo::python::bedrock_def(),
    qelvo::python::vertex_def(),
    qelvo::python::anthropic_aws_def(),
    qelvo::python::azure_def(),
    qelvo::python::provider_def(),
    qelvo::python::create_provider_def(),
    qelvo::python::get_model_specs_def(),
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

// The module functions in the module's order. Each is added as a built-in function bound to the
// module, under the name its definition carries.
bool add_functions(PyObject* module) {
  return add_function_table(module, module_functions);
}

// The multimodal classes, in the module's order.
bool add_multimodal_classes(PyObject* module) {
  using namespace qelvo::python;
  const std::pair<const char*, PyObject* (*)()> classes[] = {
      {"EmbeddingModel", &embedding_model_type},
      {"SpeechModel", &speech_model_type},
      {"ImageModel", &image_model_type},
      {"TranscriptionModel", &transcription_model_type},
      {"TranscriptionSession", &transcription_session_type},
      {"RerankingModel", &reranking_model_type},
      {"VideoModel", &video_model_type},
      {"SearchModel", &search_model_type},
      {"Files", &files_type},
  };
  for (const auto& [name, type] : classes) {
    if (!add_class(module, name, type())) return false;
  }
  return true;
}

// Kept for the life of the process too.
// clang-format off
PyMethodDef multimodal_constructors[] = {
    qelvo::python::openai_embedding_def(),
    qelvo::python::openai_speech_def(),
    qelvo::python::openai_image_def(),
    qelvo::python::openai_transcription_def(),
    qelvo::python::openai_files_def(),
    qelvo::python::cohere_embedding_def(),
    qelvo::python::cohere_reranking_def(),
    qelvo::python::google_embedding_def(),
    qelvo::python::google_image_def(),
    qelvo::python::google_video_def(),
    qelvo::python::tavily_search_def(),
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

// The multimodal constructors, after the classes, in the module's order.
bool add_multimodal_constructors(PyObject* module) {
  return add_function_table(module, multimodal_constructors);
}

PyObject* init_module() {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (created_module != nullptr) {
    // The same interpreter again (the module was dropped from sys.modules): the one module.
    if (interpreter == created_in) {
      Py_INCREF(created_module);
      return created_module;
    }
    PyErr_SetString(PyExc_ImportError,
                    "qelvo may only be initialised once per interpreter process");
    return nullptr;
  }
  using qelvo::python::PyRef;
  PyRef module = PyRef::steal(PyModule_Create(&module_def));
  if (!module) return nullptr;
  // The distribution's version; a dunder, so not one of the public names of __all__.
  if (PyModule_AddStringConstant(module.get(), "__version__", qelvo::python::module_version) != 0) {
    return nullptr;
  }
  if (!qelvo::python::register_exception_types(module.get())) return nullptr;
  if (!add_class(module.get(), "Model", qelvo::python::model_type())) return nullptr;
  if (!add_class(module.get(), "StreamIterator", qelvo::python::stream_iterator_type())) {
    return nullptr;
  }
  if (!add_functions(module.get())) return nullptr;
  if (!add_class(module.get(), "ProviderHandle", qelvo::python::provider_handle_type())) {
    return nullptr;
  }
  if (!add_multimodal_classes(module.get())) return nullptr;
  if (!add_multimodal_constructors(module.get())) return nullptr;
  qelvo::logging::install_generate_log_sink();
  qelvo::python::install_provider_id_catalogue();
  created_module = module.get();
  Py_INCREF(created_module);
  created_in = interpreter;
  return module.release();
}

}  // namespace

PyMODINIT_FUNC PyInit_qelvo(void) {
  return qelvo::python::guarded([] { return init_module(); });
}
