// The session functions: installing the process-wide session store and inferer, and the two
// queries, which answer compact JSON arrays.
#include <array>
#include <optional>
#include <string>

#include "core/json/write.hpp"
#include "core/session/session.hpp"
#include "python/args.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

PyObject* init_session_store(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    core::set_session_store(core::new_session_store());
    Py_RETURN_NONE;
  });
}

PyObject* init_session_infer(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"enabled"};
    std::array<PyObject*, 1> slots{};
    if (!bind_arguments({nullptr, "init_session_infer", params, 1}, args, kwargs, slots)) {
      return nullptr;
    }
    if (slots[0] == nullptr || !PyBool_Check(slots[0])) {
      raise_argument_type_error(slots[0], "enabled", "PyBool");
      return nullptr;
    }
    core::set_session_inferer(slots[0] == Py_True);
    Py_RETURN_NONE;
  });
}

PyObject* session_calls(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"session_id"};
    std::array<PyObject*, 1> slots{};
    if (!bind_arguments({nullptr, "session_calls", params, 1}, args, kwargs, slots)) {
      return nullptr;
    }
    std::optional<std::string> session_id = extract_text(slots[0], "session_id");
    if (!session_id) return nullptr;
    return new_str(json::to_text(core::query_session_calls(*session_id)));
  });
}

PyObject* list_sessions(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* { return new_str(json::to_text(core::query_sessions())); });
}

}  // namespace

PyMethodDef init_session_store_def() {
  return {"init_session_store", &init_session_store, METH_NOARGS, docs::init_session_store};
}

PyMethodDef init_session_infer_def() {
  return keywords_function("init_session_infer", &init_session_infer, docs::init_session_infer);
}

PyMethodDef session_calls_def() {
  return keywords_function("session_calls", &session_calls, docs::session_calls);
}

PyMethodDef list_sessions_def() {
  return {"list_sessions", &list_sessions, METH_NOARGS, docs::list_sessions};
}

}  // namespace qelvo::python
