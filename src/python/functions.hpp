// Module-level functions, one table entry each; module.cpp adds them in the module's order.
#pragma once

#include <Python.h>

namespace qelvo::python {

// A keywords function with the docstring convention (text signature, "--", prose).
PyMethodDef keywords_function(const char* name,
                              PyObject* (*function)(PyObject*, PyObject*, PyObject*),
                              const char* doc);

// The definitions of the module functions, one function each (called while the module is built,
// so no table depends on the order in which translation units are initialised). Listed in the
// module's order; module.cpp adds them in the same order.
PyMethodDef init_logging_def();
PyMethodDef init_session_store_def();
PyMethodDef init_session_infer_def();
PyMethodDef session_calls_def();
PyMethodDef list_sessions_def();
PyMethodDef init_recording_def();
PyMethodDef init_recording_ring_def();
PyMethodDef recording_stop_def();
PyMethodDef recording_flush_def();
PyMethodDef recording_read_def();
PyMethodDef mock_replay_def();
PyMethodDef router_def();
PyMethodDef start_transcription_session_def();
PyMethodDef moa_def();
PyMethodDef register_providers_def();
PyMethodDef init_proxy_def();
PyMethodDef openai_def();
PyMethodDef anthropic_def();
PyMethodDef deepseek_def();
PyMethodDef google_def();
PyMethodDef cohere_def();
PyMethodDef mistral_def();
PyMethodDef xai_def();
PyMethodDef bedrock_def();
PyMethodDef vertex_def();
PyMethodDef anthropic_aws_def();
PyMethodDef azure_def();
PyMethodDef provider_def();
PyMethodDef create_provider_def();
PyMethodDef get_model_specs_def();

// The multimodal constructors, added after the multimodal classes.
PyMethodDef openai_embedding_def();
PyMethodDef openai_speech_def();
PyMethodDef openai_image_def();
PyMethodDef openai_transcription_def();
PyMethodDef openai_files_def();
PyMethodDef cohere_embedding_def();
PyMethodDef cohere_reranking_def();
PyMethodDef google_embedding_def();
PyMethodDef google_image_def();
PyMethodDef google_video_def();
PyMethodDef tavily_search_def();

// The ProviderHandle class, created on first use; nullptr with an error set on failure.
PyObject* provider_handle_type();

}  // namespace qelvo::python
