// The exception hierarchy: one class per error kind, all rooted in QelvoError, and the one place
// where a CoreError becomes a Python exception.
#pragma once

#include <Python.h>

#include <cstddef>

namespace qelvo::core {
class CoreError;
}

namespace qelvo::python {

// The classes in the order the module adds them; index 0 is QelvoError.
inline constexpr std::size_t exception_class_count = 14;
extern const char* const exception_class_names[exception_class_count];

// The class at `index`, created on first use (QelvoError first); nullptr with an error set when
// creation fails.
PyObject* exception_type(std::size_t index);

// Adds the fourteen classes to `module` (and so to __all__), then the warning class. Returns
// false with an error set.
bool register_exception_types(PyObject* module);

// QelvoWarning, the UserWarning of what the module reads and does not act on where no result can
// carry it (a configuration, a process setting); created on first use, nullptr with an error set
// when creation fails.
PyObject* qelvo_warning_type();

// Sets the exception of the error's kind as the current Python exception, with the display text
// as its one argument and the seven inspection attributes. Takes the interpreter lock when the
// calling thread does not hold it.
void raise_core_error(const core::CoreError& error);

}  // namespace qelvo::python
