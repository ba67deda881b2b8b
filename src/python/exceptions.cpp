/*
 * Turns core errors into Python exceptions that carry inspection attributes. The classes are made
 * on first request and cached in process-wide cells, the base class first because the others
 * derive from it. register_exception_types makes them all and publishes them in the module, while
 * raise_core_error picks one by error kind, builds an instance, sets its attributes and raises it.
 * The cells are shared state without a lock of their own, so the class functions need the
 * interpreter lock held; raise_core_error takes it itself.
 */
#include "python/exceptions.hpp"

#include <array>
#include <string>
#include <string_view>

#include "core/types/error.hpp"
#include "python/guard.hpp"
#include "python/module_objects.hpp"
#include "python/py_ref.hpp"
#include "python/py_str.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {

// Index 0 is the base class; the others follow CoreErrorKind, shifted by one. exception_docs uses
// the same indexes, so a new kind needs an entry at the same place in both arrays.
const char* const exception_class_names[exception_class_count] = {
    "QelvoError",
    "APICallError",
    "JSONParseError",
    "InvalidResponseDataError",
    "ToolError",
    "InvalidArgumentError",
    "InvalidPromptError",
    "TokenExpiredError",
    "UnsupportedFunctionalityError",
    "NoSuchModelError",
    "NoSuchProviderError",
    "APITimeoutError",
    "RequestAbortedError",
    "OtherError",
};

namespace {

const char* const exception_docs[exception_class_count] = {
    docs::QelvoError,
    docs::APICallError,
    docs::JSONParseError,
    docs::InvalidResponseDataError,
    docs::ToolError,
    docs::InvalidArgumentError,
    docs::InvalidPromptError,
    docs::TokenExpiredError,
    docs::UnsupportedFunctionalityError,
    docs::NoSuchModelError,
    docs::NoSuchProviderError,
    docs::APITimeoutError,
    docs::RequestAbortedError,
    docs::OtherError,
};

// Written only under the interpreter lock; kept for the life of the process.
PyObject* exception_cells[exception_class_count] = {};
// Stays null when creation fails, so the next request tries again.
PyObject* warning_cell = nullptr;

// The class of each error kind, in CoreErrorKind order (QelvoError itself is never raised).
std::size_t class_index(core::CoreErrorKind kind) {
  // The shift skips the base class: a kind of value 0 gives index 1, APICallError.
  return static_cast<std::size_t>(kind) + 1;
}

// Returns a new reference, or nullptr with the Python error set; a missing text becomes None.
PyObject* optional_text(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return new_str(*text);
}

PyObject* optional_int(std::optional<long long> value) {
  if (!value) Py_RETURN_NONE;
  return PyLong_FromLongLong(*value);
}

// The names of the attributes raise_core_error sets, in its order.
constexpr std::array<const char*, 7> inspection_attributes = {
    "status",        "retry_ms",   "retryable",  "provider_code",
    "response_body", "request_id", "error_value"};

// The dictionary takes its own references to the values, so the borrowed Py_False and Py_None can
// be passed as they are.
PyObject* inspection_defaults() {
  PyRef defaults = PyRef::steal(PyDict_New());
  if (!defaults) return nullptr;
  for (const char* name : inspection_attributes) {
    PyObject* value = std::string_view(name) == "retryable" ? Py_False : Py_None;
    if (PyDict_SetItemString(defaults.get(), name, value) != 0) return nullptr;
  }
  return defaults.release();
}

}  // namespace

// Returns a borrowed reference owned by the cell, or nullptr with an error set. The index must be
// below exception_class_count. Index 2, for example, first makes sure of index 0, then creates
// qelvo.JSONParseError under it.
PyObject* exception_type(std::size_t index) {
  if (exception_cells[index] != nullptr) return exception_cells[index];
  PyObject* base = PyExc_Exception;
  if (index != 0) {
    base = exception_type(0);
    if (base == nullptr) return nullptr;
  }
  const std::string qualified = std::string("qelvo.") + exception_class_names[index];
  // The base class holds the inspection attributes' defaults, so that an error the caller makes
  // has them too (None, retryable False) until they are set.
  PyRef defaults = PyRef::steal(index == 0 ? inspection_defaults() : nullptr);
  PyObject* type = nullptr;
  // A base class whose defaults could not be made is not created: type stays null and the failure
  // is reported below. Subclasses pass no dictionary and inherit the defaults.
  if (index != 0 || defaults)
    type =
        PyErr_NewExceptionWithDoc(qualified.c_str(), exception_docs[index], base, defaults.get());
  if (type == nullptr) {
    PyObject *ptype = nullptr, *pvalue = nullptr, *ptrace = nullptr;
    // Fetching also clears the pending error, so that PyObject_Str runs without one set; its text
    // is then appended to the message.
    PyErr_Fetch(&ptype, &pvalue, &ptrace);
    PyRef text = PyRef::steal(pvalue != nullptr ? PyObject_Str(pvalue) : nullptr);
    PyRef utf8 = PyRef::steal(text ? PyUnicode_AsUTF8String(text.get()) : nullptr);
    std::string message = "Failed to initialize new exception type.";
    if (utf8) message += std::string(" ") + PyBytes_AsString(utf8.get());
    Py_XDECREF(ptype);
    Py_XDECREF(pvalue);
    Py_XDECREF(ptrace);
    // Drops an error that converting the text may have left, before the internal error is raised.
    PyErr_Clear();
    raise_internal_error(message.c_str());
    return nullptr;
  }
  exception_cells[index] = type;
  return type;
}

PyObject* qelvo_warning_type() {
  if (warning_cell == nullptr)
    warning_cell = PyErr_NewExceptionWithDoc("qelvo.QelvoWarning", docs::QelvoWarning,
                                             PyExc_UserWarning, nullptr);
  return warning_cell;
}

bool register_exception_types(PyObject* module) {
  for (std::size_t i = 0; i < exception_class_count; ++i) {
    PyObject* type = exception_type(i);
    if (type == nullptr) return false;
    // The cell keeps its own reference; this extra one is for the module.
    Py_INCREF(type);
    if (!add_public_object(module, exception_class_names[i], type)) return false;
  }
  PyObject* warning = qelvo_warning_type();
  if (warning == nullptr) return false;
  Py_INCREF(warning);
  return add_public_object(module, "QelvoWarning", warning);
}

void raise_core_error(const core::CoreError& error) {
  const PyGILState_STATE gil = PyGILState_Ensure();
  // The lambda lets each early return still reach the release of the interpreter lock below.
  [&] {
    PyObject* type = exception_type(class_index(error.tag()));
    if (type == nullptr) return;
    PyRef message = PyRef::steal(new_str(error.to_string()));
    if (!message) return;
    // The instance is made before raising because the attributes are set on it, not on the class.
    PyRef instance = PyRef::steal(PyObject_CallFunctionObjArgs(type, message.get(), nullptr));
    if (!instance) {
      if (PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_SystemError, "exception class call failed without setting an error");
      }
      return;
    }
    const core::ApiCallError* api = error.api_call_error();
    std::optional<long long> status;
    if (api != nullptr && api->status_code) status = *api->status_code;
    // An expired token reports status 401 even when the error holds no API call details.
    if (error.is(core::CoreErrorKind::TokenExpired)) status = 401;
    std::optional<long long> retry_ms;
    if (api != nullptr && api->retry_after_ms) {
      retry_ms = static_cast<long long>(*api->retry_after_ms);
    }
    const std::optional<std::string> none;
    const std::string json = core::to_json_string(error);
    // In the order of inspection_attributes.
    const PyRef values[] = {
        PyRef::steal(optional_int(status)),
        PyRef::steal(optional_int(retry_ms)),
        PyRef::steal(PyBool_FromLong(api != nullptr && api->is_retryable)),
        PyRef::steal(optional_text(api != nullptr ? api->provider_code : none)),
        PyRef::steal(optional_text(api != nullptr ? api->response_body : none)),
        PyRef::steal(optional_text(api != nullptr ? api->request_id : none)),
        PyRef::steal(new_str(json)),
    };
    // Checks the count alone; a swapped pair would still compile and put values under the wrong
    // names.
    static_assert(std::size(values) == inspection_attributes.size());
    for (std::size_t i = 0; i < inspection_attributes.size(); ++i) {
      const PyRef& value = values[i];
      // A null value means its conversion failed. That Python error, or the one from setting the
      // attribute, is then what the caller sees instead of the core error.
      if (!value || PyObject_SetAttrString(instance.get(), inspection_attributes[i], value.get()))
        return;
    }
    PyErr_SetObject(type, instance.get());
  }();
  PyGILState_Release(gil);
}

void raise_out_of_memory() noexcept {
  try {
    raise_core_error(core::CoreError::other(out_of_memory_message));
  } catch (...) {
    // Not even the error's text could be made: the class alone, with Python's own memory.
    PyErr_Clear();
    PyObject* type = exception_type(class_index(core::CoreErrorKind::Other));
    if (type != nullptr) PyErr_SetString(type, out_of_memory_message);
  }
}

}  // namespace qelvo::python
