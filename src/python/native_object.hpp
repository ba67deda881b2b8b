// Python objects that hold one native value, with the borrow counter every instance of the
// module's classes carries: methods of shared classes take shared borrows, the stream iterator's
// __next__ an exclusive one, so that two threads can never use one iterator at once while one of
// them waits with the interpreter lock released. A refused exclusive borrow is a ValueError, as
// Python's own generators refuse a second reader ("generator already executing").
#pragma once

#include <Python.h>

#include <new>
#include <utility>

#include "python/guard.hpp"

namespace qelvo::python {

template <class T>
struct NativeObject {
  PyObject_HEAD;
  // 0 idle, n > 0 shared borrows, -1 one exclusive borrow. Touched only under the interpreter lock.
  Py_ssize_t borrow;
  alignas(T) unsigned char storage[sizeof(T)];

  T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
};

// Builds a heap type with no constructor callable from Python (calling the class raises
// TypeError "No constructor defined for <name>"). `slots` must end with {0, nullptr}; the
// deallocator is added here. Returns nullptr with an error set on failure.
PyObject* make_native_type(const char* name, const char* doc, int basicsize, PyType_Slot* slots,
                           destructor dealloc);

// The deallocator for NativeObject<T>: destroys the native value and releases the heap type.
template <class T>
void native_dealloc(PyObject* self) {
  auto* object = reinterpret_cast<NativeObject<T>*>(self);
  object->value().~T();
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// Creates an instance of `type` holding `value`. nullptr with an error set when Python cannot
// allocate it.
template <class T>
PyObject* new_native_object(PyObject* type, T value) {
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* self = alloc(tp, 0);
  if (self == nullptr) return nullptr;
  auto* object = reinterpret_cast<NativeObject<T>*>(self);
  object->borrow = 0;
  new (object->storage) T(std::move(value));
  return self;
}

// Sets TypeError "'<type>' object cannot be converted to '<class_name>'".
void raise_not_convertible(PyObject* object, const char* class_name);

// A borrow of a method's receiver for the duration of one call.
template <class T>
class Borrow {
 public:
  enum class Mode { Shared, Exclusive };

  // Checks the receiver's class and takes the borrow; on failure `ok()` is false and a TypeError,
  // a RuntimeError or (an exclusive borrow of an object in use) a ValueError saying `in_use` is
  // set.
  Borrow(PyObject* self, PyObject* type, const char* class_name, Mode mode,
         const char* in_use = "object is already in use by another thread") {
    if (self == nullptr || !PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(type))) {
      raise_not_convertible(self, class_name);
      return;
    }
    auto* object = reinterpret_cast<NativeObject<T>*>(self);
    if (mode == Mode::Shared) {
      if (object->borrow < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return;
      }
      ++object->borrow;
    } else {
      if (object->borrow != 0) {
        PyErr_SetString(PyExc_ValueError, in_use);
        return;
      }
      object->borrow = -1;
    }
    Py_INCREF(self);
    object_ = object;
    mode_ = mode;
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  // Must run with the interpreter lock held; a thread that the interpreter is ending holds none
  // and leaves the object alone.
  ~Borrow() {
    if (object_ == nullptr || thread_ending()) return;
    if (mode_ == Mode::Shared) {
      --object_->borrow;
    } else {
      object_->borrow = 0;
    }
    Py_DECREF(reinterpret_cast<PyObject*>(object_));
  }

  bool ok() const { return object_ != nullptr; }
  T& operator*() const { return object_->value(); }
  T* operator->() const { return &object_->value(); }

 private:
  NativeObject<T>* object_ = nullptr;
  Mode mode_ = Mode::Shared;
};

}  // namespace qelvo::python
