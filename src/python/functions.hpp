// Module-level functions, one table entry each; module.cpp adds them in the module's order.
#pragma once

#include <Python.h>

namespace qelvo::python {

// A keywords function with the docstring convention (text signature, "--", prose).
PyMethodDef keywords_function(const char* name,
                              PyObject* (*function)(PyObject*, PyObject*, PyObject*),
                              const char* doc);

// The definitions of the module functions, one function each (called while the module is built,
// so no table depends on the order in which translation units are initialised).
PyMethodDef init_logging_def();
PyMethodDef init_proxy_def();
PyMethodDef register_providers_def();
PyMethodDef openai_def();
PyMethodDef deepseek_def();
PyMethodDef azure_def();
PyMethodDef provider_def();
PyMethodDef create_provider_def();
PyMethodDef get_model_specs_def();

// The ProviderHandle class, created on first use; nullptr with an error set on failure.
PyObject* provider_handle_type();

}  // namespace qelvo::python
