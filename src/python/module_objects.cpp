/*
 * Publishes objects in a Python module and records their names in its __all__ list, creating that
 * list when the lookup fails.
 */
#include "python/module_objects.hpp"

#include "python/py_ref.hpp"

namespace qelvo::python {
namespace {

// PyModule_AddObject steals the reference only when it succeeds.
bool add_object(PyObject* module, const char* name, PyRef object) {
  if (PyModule_AddObject(module, name, object.get()) != 0) return false;
  object.release();
  return true;
}

}  // namespace

bool add_public_object(PyObject* module, const char* name, PyObject* object) {
  // Owned before anything else can fail, so the early returns below drop the reference.
  PyRef owned = PyRef::steal(object);
  if (!owned) return false;
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    // Passes a copy of the reference, so `all` still holds the list for the append below.
    if (!all || !add_object(module, "__all__", all)) return false;
  }
  PyRef key = PyRef::steal(PyUnicode_FromString(name));
  if (!key || PyList_Append(all.get(), key.get()) != 0) return false;
  return add_object(module, name, std::move(owned));
}

}  // namespace qelvo::python
