// A new str from UTF-8 text: the one conversion of the module's own texts (results, messages,
// attribute values) to Python, for the argument conventions and the exceptions alike.
#pragma once

#include <Python.h>

#include <string_view>

namespace qelvo::python {

// nullptr with a Python error on failure (text that is no UTF-8).
inline PyObject* new_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace qelvo::python
