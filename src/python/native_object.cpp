#include "python/native_object.hpp"

#include <string>
#include <vector>

#include "python/py_ref.hpp"

namespace qelvo::python {
namespace {

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (!name) return nullptr;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
  return nullptr;
}

}  // namespace

void raise_not_convertible(PyObject* object, const char* class_name) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object != nullptr ? object : Py_None));
  PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__name__"));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name.get(), class_name);
}

PyObject* make_native_type(const char* name, const char* doc, int basicsize, PyType_Slot* slots,
                           destructor dealloc) {
  std::vector<PyType_Slot> all;
  for (PyType_Slot* s = slots; s != nullptr && s->slot != 0; ++s)
    all.push_back(*s);
  all.push_back({Py_tp_new, reinterpret_cast<void*>(&refuse_construction)});
  all.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  all.push_back({Py_tp_doc, const_cast<char*>(doc)});
  all.push_back({0, nullptr});
  PyType_Spec spec = {name, basicsize, 0, Py_TPFLAGS_DEFAULT, all.data()};
  PyRef type = PyRef::steal(PyType_FromSpec(&spec));
  // An unqualified name leaves __module__ unset on a heap type; like a built-in type, the class
  // reports the builtins module.
  PyRef module = PyRef::steal(PyUnicode_FromString("builtins"));
  if (!type || !module || PyObject_SetAttrString(type.get(), "__module__", module.get()) != 0) {
    return nullptr;
  }
  return type.release();
}

}  // namespace qelvo::python
