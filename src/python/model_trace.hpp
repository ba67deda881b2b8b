// The trace methods of Model: trace() and trace_audited() wrap a model in a cache-probe layer
// with a store of its own; the four queries read, export or clear that store. All run on the
// calling thread with the interpreter lock held; none sends a request.
#pragma once

#include <Python.h>

namespace qelvo::python {

// The method definitions, in the order in which they open Model's method table.
PyMethodDef trace_def();
PyMethodDef trace_audited_def();
PyMethodDef trace_aggregate_def();
PyMethodDef trace_session_chain_def();
PyMethodDef trace_export_jsonl_def();
PyMethodDef trace_clear_def();

}  // namespace qelvo::python
