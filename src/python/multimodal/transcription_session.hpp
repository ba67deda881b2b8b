// The live transcription session: start_transcription_session and the TranscriptionSession class.
#pragma once

#include <Python.h>

namespace qelvo::python {

// The class object, created on first use; nullptr with an error set on failure.
PyObject* transcription_session_type();

}  // namespace qelvo::python
