// The multimodal classes: each instance holds one shared provider model behind its interface and
// has one method that runs one call of it. Instances come only from the module's constructors
// (calling a class raises TypeError), which wrap a model with the functions below.
#pragma once

#include <Python.h>

#include "core/types/multimodal/interfaces.hpp"

namespace qelvo::python {

// The class objects, created on first use; nullptr with an error set on failure.
PyObject* embedding_model_type();
PyObject* speech_model_type();
PyObject* image_model_type();
PyObject* transcription_model_type();
PyObject* reranking_model_type();
PyObject* video_model_type();
PyObject* search_model_type();
PyObject* files_type();

// A new instance holding `model`; nullptr with an error set on failure.
PyObject* new_embedding_model_object(core::EmbeddingModel model);
PyObject* new_speech_model_object(core::SpeechModel model);
PyObject* new_image_model_object(core::ImageModel model);
PyObject* new_transcription_model_object(core::TranscriptionModel model);
PyObject* new_reranking_model_object(core::RerankingModel model);
PyObject* new_video_model_object(core::VideoModel model);
PyObject* new_search_model_object(core::SearchModel model);
PyObject* new_files_object(core::FilesModel model);

// The model a TranscriptionModel instance holds (for the live session); nullptr with the
// TypeError of argument `param` set when `object` is not such an instance.
core::TranscriptionModel transcription_model_of(PyObject* object, const char* param);

}  // namespace qelvo::python
