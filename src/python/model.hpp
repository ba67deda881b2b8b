// The Model class (one language model of any provider or wrapper, shared by reference counting)
// and the StreamIterator class that its stream methods return.
#pragma once

#include <Python.h>

#include "core/types/model.hpp"

namespace qelvo::python {

// The class objects, created on first use; nullptr with an error set on failure.
PyObject* model_type();
PyObject* stream_iterator_type();

// A new Python Model holding `model`.
PyObject* new_model_object(core::LanguageModel model);

}  // namespace qelvo::python
