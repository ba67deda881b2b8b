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
  // Qualified with the module's name, the class reports qelvo as its __module__, so help(),
  // repr() and pickle's error messages name the class as it is imported.
  // Python 3.9 keeps the name given to PyType_FromSpec as the type's tp_name instead of copying
  // it; the types live as long as the process, and so does the name.
  const auto* qualified = new std::string(std::string("qelvo.") + name);
  PyType_Spec spec = {qualified->c_str(), basicsize, 0, Py_TPFLAGS_DEFAULT, all.data()};
  return PyType_FromSpec(&spec);
}

}  // namespace qelvo::python
