// The qelvo extension module: the one exported initialisation function. It fills the module in a
// fixed order, each object appended to __all__; nothing else is created at import — the runtime,
// the HTTP clients and the provider tables come into being on first use.
#include <Python.h>

#include "python/exceptions.hpp"
#include "python/guard.hpp"
#include "python/py_ref.hpp"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "qelvo", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Set once the module exists; a second interpreter in the process must not get a second copy of
// the process-wide state.
bool module_created = false;

PyObject* init_module() {
  if (module_created) {
    PyErr_SetString(PyExc_ImportError,
                    "qelvo may only be initialised once per interpreter process");
    return nullptr;
  }
  using qelvo::python::PyRef;
  PyRef module = PyRef::steal(PyModule_Create(&module_def));
  if (!module) return nullptr;
  if (!qelvo::python::register_exception_types(module.get())) return nullptr;
  module_created = true;
  return module.release();
}

}  // namespace

PyMODINIT_FUNC PyInit_qelvo(void) {
  return qelvo::python::guarded([] { return init_module(); });
}
