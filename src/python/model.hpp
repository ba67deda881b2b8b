// The Model class (one language model of any provider or wrapper, shared by reference counting)
// and the StreamIterator class that its stream methods return.
#pragma once

#include <Python.h>

#include <memory>

#include "core/types/model.hpp"

namespace qelvo::core {
class TraceStore;
}

namespace qelvo::python {

// What a Model holds: its language model and, on a model made by trace() or trace_audited(), the
// store that the model's probe layer records into. Both are fixed when the object is made.
struct ModelSlot {
  core::LanguageModel model;
  std::shared_ptr<core::TraceStore> trace_store;
};

// The class objects, created on first use; nullptr with an error set on failure.
PyObject* model_type();
PyObject* stream_iterator_type();

// A new Python Model holding `model` (and the trace store of a traced model).
PyObject* new_model_object(core::LanguageModel model,
                           std::shared_ptr<core::TraceStore> trace_store = nullptr);

// The trace methods of Model (model_trace.cpp): trace() and trace_audited() wrap a model in a
// cache-probe layer with a store of its own; the four queries read, export or clear that store.
// All run on the calling thread with the interpreter lock held; none sends a request. The
// definitions are in the order in which they open Model's method table.
PyMethodDef trace_def();
PyMethodDef trace_audited_def();
PyMethodDef trace_aggregate_def();
PyMethodDef trace_session_chain_def();
PyMethodDef trace_export_jsonl_def();
PyMethodDef trace_clear_def();

}  // namespace qelvo::python
