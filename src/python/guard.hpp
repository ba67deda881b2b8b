// The guard around every Python-callable entry point: a C++ exception that escapes a body is an
// internal fault, raised as the module's internal-error exception (outside the QelvoError
// hierarchy, so `except Exception` does not swallow it), never a crash of the interpreter. Running
// out of memory is no fault of the module's but of the call's size, and is raised as an error.
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <new>

namespace qelvo::python {

// The internal-error class: derived directly from BaseException, created on first use.
PyObject* internal_error_type();

// Sets the internal-error exception with `message` as its argument.
void raise_internal_error(const char* message);

// Sets OtherError, a QelvoError, for an allocation that failed: the call that asked for the memory
// has let go of what it held, and the caller may go on (or catch it with the module's other
// errors). Used wherever a C++ exception becomes a Python one; defined beside the classes.
void raise_out_of_memory() noexcept;
inline constexpr const char* out_of_memory_message = "out of memory in qelvo's native code";

// True once the interpreter has begun ending this thread (at exit, with a forced unwind from a
// re-take of the interpreter lock): from then on nothing may touch a Python object.
bool thread_ending() noexcept;
void mark_thread_ending() noexcept;

// Runs `body` and converts any escaping C++ exception into the internal-error exception, a failed
// allocation into OtherError; the forced unwind that ends a thread passes through (swallowing it
// aborts the process).
// `body` returns a new reference, or nullptr with a Python error set.
template <class Body>
PyObject* guarded(Body&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    raise_out_of_memory();
  } catch (const std::exception& e) {
    raise_internal_error(e.what());
  } catch (...) {
    raise_internal_error("internal fault in qelvo's native code");
  }
  return nullptr;
}

}  // namespace qelvo::python
