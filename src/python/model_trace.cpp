/*
 * Carries out the trace methods of Model over the pair held in ModelSlot. A traced copy is a new
 * Model whose language model is a probe layer around the receiver's; the layer and the new
 * ModelSlot get the same store, which is how a later query finds what the layer recorded. The
 * queries borrow the receiver, pick up its store, write JSON text into a string and turn that into
 * a str through decoded_str. A Model without a store gets an error from the three reading queries.
 * The definitions at the end pair each function with its calling convention and docstring.
 */
#include "python/model.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/json/write.hpp"
#include "core/wrappers/trace/layer.hpp"
#include "core/wrappers/trace/stats.hpp"
#include "core/wrappers/trace/store.hpp"
#include "python/args.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/native_object.hpp"
#include "python/py_ref.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

using ModelBorrow = Borrow<ModelSlot>;

// The result must be tested with ok() before it is dereferenced; callers return nullptr when the
// test fails.
ModelBorrow borrow_model(PyObject* self) {
  return ModelBorrow(self, model_type(), "Model", ModelBorrow::Mode::Shared);
}

// Its result is returned directly, so a query can report a missing store and stop in one
// statement.
PyObject* raise_not_traced() {
  return raise(core::CoreError::invalid_argument("model is not traced; call trace() first"));
}

// The UTF-8 text as a str; text that does not decode is an OtherError, not a UnicodeDecodeError.
PyObject* decoded_str(const std::string& text) {
  // The length is passed explicitly, so a zero byte inside the text does not cut it short.
  PyObject* out = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (out != nullptr) return out;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetching takes the pending error out of the interpreter and hands over its references.
  // PyObject_Str below must not run with an error set, and the PyRefs release the three objects on
  // every path.
  PyErr_Fetch(&type, &value, &traceback);
  PyRef owned_type = PyRef::steal(type);
  PyRef owned_value = PyRef::steal(value);
  PyRef owned_traceback = PyRef::steal(traceback);
  std::string message = "invalid UTF-8";
  if (owned_value) {
    PyRef described = PyRef::steal(PyObject_Str(owned_value.get()));
    PyRef bytes = PyRef::steal(described ? PyUnicode_AsUTF8String(described.get()) : nullptr);
    if (bytes) message = PyBytes_AsString(bytes.get());
    // Making the description can itself fail; then "invalid UTF-8" stays as the message, and the
    // secondary error is dropped here before the new one is raised.
    PyErr_Clear();
  }
  return raise(core::CoreError::other("utf8: " + message));
}

// Wraps the model's language model in a probe layer with a fresh store.
PyObject* traced_copy(PyObject* self, std::optional<bool> strict) {
  ModelBorrow receiver = borrow_model(self);
  if (!receiver.ok()) return nullptr;
  std::shared_ptr<core::TraceStore> store = core::default_trace_store();
  // The store is passed without a move because it is still needed for the new Model. When the
  // receiver is already traced, its probe layer is wrapped as well; the new Model's queries read
  // only the new store, while the receiver keeps its own.
  auto layer = std::make_shared<core::CacheProbeLayer>(receiver->model, store);
  // Three cases: no value, from trace(), installs no auditor; false and true both install one and
  // differ only in the flag it gets.
  if (strict) layer->install_rules_auditor(*strict);
  return new_model_object(std::move(layer), std::move(store));
}

PyObject* trace(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* { return traced_copy(self, std::nullopt); });
}

PyObject* trace_audited(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"strict"};
    std::array<PyObject*, 1> slots{};
    // Used only to check the call: the slots it fills are not read afterwards.
    if (!bind_arguments({"Model", "trace_audited", params, 0}, args, kwargs, slots)) return nullptr;
    // Binding turns None into "not given"; here None is a value of the wrong type.
    PyObject* given = args != nullptr && PyTuple_Size(args) > 0 ? PyTuple_GetItem(args, 0)
                      : kwargs != nullptr ? PyDict_GetItemString(kwargs, "strict")
                                          : nullptr;
    bool strict = false;
    // A borrowed reference, so nothing is released. trace_audited() leaves it null and passes
    // false on, which still installs the auditor; trace_audited(None) goes to extract_bool with
    // None.
    if (given != nullptr) {
      std::optional<bool> value = extract_bool(given, "strict");
      if (!value) return nullptr;
      strict = *value;
    }
    return traced_copy(self, strict);
  });
}

PyObject* trace_aggregate(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"filter_json"};
    std::array<PyObject*, 1> slots{};
    if (!bind_arguments({"Model", "trace_aggregate", params, 0}, args, kwargs, slots)) {
      return nullptr;
    }
    ModelBorrow receiver = borrow_model(self);
    if (!receiver.ok()) return nullptr;
    // Two levels of optional: an empty outer one means the extraction failed and the call ends; an
    // empty inner one means no filter was given, and the default TraceFilter is used. This runs
    // before the store check, so a bad argument is reported first even on an untraced model.
    std::optional<std::optional<std::string>> text = extract_optional_text(slots[0], "filter_json");
    if (!text) return nullptr;
    if (!receiver->trace_store) return raise_not_traced();
    core::TraceFilter filter;
    if (*text) {
      json::Expected<core::TraceFilter> read = core::read_trace_filter(**text);
      if (!read) {
        return raise(
            core::CoreError::invalid_argument("invalid filter: " + read.error().to_string()));
      }
      filter = std::move(*read);
    }
    std::string out;
    out.reserve(128);
    json::to_text(out, core::aggregate_trace_stats(*receiver->trace_store, filter));
    return decoded_str(out);
  });
}

PyObject* trace_session_chain(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"session_id"};
    std::array<PyObject*, 1> slots{};
    if (!bind_arguments({"Model", "trace_session_chain", params, 1}, args, kwargs, slots)) {
      return nullptr;
    }
    ModelBorrow receiver = borrow_model(self);
    if (!receiver.ok()) return nullptr;
    std::optional<std::string> session_id = extract_text(slots[0], "session_id");
    if (!session_id) return nullptr;
    if (!receiver->trace_store) return raise_not_traced();
    std::optional<core::SessionChainView> view =
        core::session_chain_view(*receiver->trace_store, *session_id);
    // A session the store does not know is an error here, not an empty result, and of another kind
    // than the invalid argument raised for an untraced model.
    if (!view) return raise(core::CoreError::other("unknown session"));
    std::string out;
    out.reserve(128);
    json::to_text(out, *view);
    return decoded_str(out);
  });
}

PyObject* trace_export_jsonl(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    ModelBorrow receiver = borrow_model(self);
    if (!receiver.ok()) return nullptr;
    if (!receiver->trace_store) return raise_not_traced();
    std::string out;
    receiver->trace_store->export_jsonl(out);
    return decoded_str(out);
  });
}

PyObject* trace_clear(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    ModelBorrow receiver = borrow_model(self);
    if (!receiver.ok()) return nullptr;
    // Unlike the reading queries, this accepts an untraced model and returns None without doing
    // anything. On a traced one the store is emptied, not replaced, so the probe layer and this
    // Model go on sharing it.
    if (receiver->trace_store) receiver->trace_store->clear();
    Py_RETURN_NONE;
  });
}

// With METH_NOARGS, CPython itself rejects any argument and passes null as the second parameter,
// which the functions therefore leave unnamed. The definition keeps the name and doc pointers, not
// copies, so both must outlive it.
PyMethodDef no_arguments_method(const char* name, PyCFunction function, const char* doc) {
  return {name, function, METH_NOARGS, doc};
}

}  // namespace

PyMethodDef trace_def() {
  return no_arguments_method("trace", &trace, docs::Model_trace);
}

// trace_audited takes a third parameter for keywords, which a plain PyCFunction lacks, so it
// cannot go through no_arguments_method.
PyMethodDef trace_audited_def() {
  return keywords_function("trace_audited", &trace_audited, docs::Model_trace_audited);
}

PyMethodDef trace_aggregate_def() {
  return keywords_function("trace_aggregate", &trace_aggregate, docs::Model_trace_aggregate);
}

PyMethodDef trace_session_chain_def() {
  return keywords_function("trace_session_chain", &trace_session_chain,
                           docs::Model_trace_session_chain);
}

PyMethodDef trace_export_jsonl_def() {
  return no_arguments_method("trace_export_jsonl", &trace_export_jsonl,
                             docs::Model_trace_export_jsonl);
}

PyMethodDef trace_clear_def() {
  return no_arguments_method("trace_clear", &trace_clear, docs::Model_trace_clear);
}

}  // namespace qelvo::python
