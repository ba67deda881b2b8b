// The guard around every Python-callable entry point: a C++ exception that escapes a body is an
// internal fault, raised as the module's internal-error exception (outside the QelvoError
// hierarchy, so `except Exception` does not swallow it), never a crash of the interpreter.
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <exception>

namespace qelvo::python {

// The internal-error class: derived directly from BaseException, created on first use.
PyObject* internal_error_type();

// Sets the internal-error exception with `message` as its argument.
void raise_internal_error(const char* message);

// True once the interpreter has begun ending this thread (at exit, with a forced unwind from a
// re-take of the interpreter lock): from then on nothing may touch a Python object.
bool thread_ending() noexcept;
void mark_thread_ending() noexcept;

// Runs `body` and converts any escaping C++ exception into the internal-error exception; the
// forced unwind that ends a thread passes through (swallowing it aborts the process).
// `body` returns a new reference, or nullptr with a Python error set.
template <class Body>
PyObject* guarded(Body&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    raise_internal_error(e.what());
  } catch (...) {
    raise_internal_error("internal fault in qelvo's native code");
  }
  return nullptr;
}

}  // namespace qelvo::python
