#include "python/guard.hpp"

#include <cstdio>
#include <cstdlib>

namespace qelvo::python {

namespace {
thread_local bool t_thread_ending = false;
// Created under the interpreter lock and kept for the life of the process.
PyObject* g_internal_error_type = nullptr;
}  // namespace

bool thread_ending() noexcept {
  return t_thread_ending;
}

void mark_thread_ending() noexcept {
  t_thread_ending = true;
}

PyObject* internal_error_type() {
  if (g_internal_error_type == nullptr) {
    g_internal_error_type = PyErr_NewExceptionWithDoc(
        "qelvo.InternalError", "An internal fault inside qelvo's native code", PyExc_BaseException,
        nullptr);
  }
  return g_internal_error_type;
}

void raise_internal_error(const char* message) {
  PyObject* type = internal_error_type();
  if (type == nullptr) {
    // Not even the error class can be made: there is no sound way to report anything.
    std::fputs("qelvo: cannot create the internal-error exception class\n", stderr);
    std::abort();
  }
  PyErr_SetString(type, message != nullptr && *message != '\0'
                            ? message
                            : "internal fault in qelvo's native code");
}

}  // namespace qelvo::python
