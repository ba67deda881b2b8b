// The qelvo extension module: initialisation entry point.
#include <Python.h>

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "qelvo",
    "One interface to the language models and AI services of many providers.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_qelvo(void) {
  return PyModule_Create(&module_def);
}
