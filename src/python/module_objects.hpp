// Adding objects to the module in order: every added name is appended to __all__, so that
// __all__ lists the module's public objects in the order in which they were added.
#pragma once

#include <Python.h>

namespace qelvo::python {

// Adds `object` (stolen) under `name` and appends the name to __all__. Returns false with an
// error set.
bool add_public_object(PyObject* module, const char* name, PyObject* object);

}  // namespace qelvo::python
