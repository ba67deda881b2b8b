#include "python/multimodal/classes.hpp"

#include <array>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/generate/generate_log.hpp"
#include "core/json/read.hpp"
#include "core/types/option_keys.hpp"
#include "core/types/warnings_bound.hpp"
#include "python/args.hpp"
#include "python/blocking.hpp"
#include "python/conventions.hpp"
#include "python/guard.hpp"
#include "python/native_object.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

// What an instance holds: the provider model, nothing else.
template <class Handle>
struct MediaSlot {
  Handle model;
};

// One class: its name and, once created, its type object.
struct ClassEntry {
  const char* name;
  const char* doc;
  PyObject* type = nullptr;
};

ClassEntry embedding_class{"EmbeddingModel", docs::EmbeddingModel};
ClassEntry speech_class{"SpeechModel", docs::SpeechModel};
ClassEntry image_class{"ImageModel", docs::ImageModel};
ClassEntry transcription_class{"TranscriptionModel", docs::TranscriptionModel};
ClassEntry reranking_class{"RerankingModel", docs::RerankingModel};
ClassEntry video_class{"VideoModel", docs::VideoModel};
ClassEntry search_class{"SearchModel", docs::SearchModel};
ClassEntry files_class{"Files", docs::Files};

// The arguments of one method call: the receiver's model and the given argument texts.
template <class Handle, std::size_t N>
struct BoundCall {
  Handle model;
  std::array<std::optional<std::string>, N> texts;
};

// Binds the arguments, checks the receiver and converts every given argument to text, in the
// order of the signature. The first `required` parameters must be given.
template <class Handle, std::size_t N>
std::optional<BoundCall<Handle, N>> bind_call(PyObject* self, PyObject* args, PyObject* kwargs,
                                              const ClassEntry& entry, const char* method,
                                              const std::array<const char*, N>& params,
                                              std::size_t required) {
  const Signature signature{entry.name, method, params, required};
  std::array<PyObject*, N> slots{};
  if (!bind_arguments(signature, args, kwargs, slots)) return std::nullopt;
  Borrow<MediaSlot<Handle>> receiver(self, entry.type, entry.name,
                                     Borrow<MediaSlot<Handle>>::Mode::Shared);
  if (!receiver.ok()) return std::nullopt;
  BoundCall<Handle, N> call{receiver->model, {}};
  for (std::size_t i = 0; i < N; ++i) {
    if (i < required) {
      call.texts[i] = extract_text(slots[i], params[i]);
      if (!call.texts[i]) return std::nullopt;
    } else {
      std::optional<std::optional<std::string>> text = extract_optional_text(slots[i], params[i]);
      if (!text) return std::nullopt;
      call.texts[i] = std::move(*text);
    }
  }
  return call;
}

// A JSON argument read into its record; a failure is an invalid-argument error naming the
// argument (`prefix` is "invalid opts: " and so on).
template <class T>
core::Result<T> read_argument(json::Expected<T> read, std::string_view prefix) {
  if (!read) {
    return std::unexpected(
        core::CoreError::invalid_argument(json::cat({prefix, read.error().to_string()})));
  }
  return std::move(*read);
}

// An optional options text that counts as given.
bool given(const std::optional<std::string>& text) {
  return text && !is_absent_json(*text);
}

// The warnings a result hands back (a rerank result may have none), and the model id of what
// made it (file storage serves no model).
template <class Result>
std::span<const core::Warning> result_warnings(const Result& result) {
  if constexpr (requires { result.warnings->size(); }) {
    if (!result.warnings) return {};
    return *result.warnings;
  } else {
    return result.warnings;
  }
}
template <class Api>
std::string_view model_id_of(const Api& api) {
  if constexpr (requires { api.model_id(); })
    return api.model_id();
  else
    return {};
}

// The options record of a call read with its unknown keys noticed (see core::CallerRecordKeys):
// the warnings go first among the result's.
template <class T>
core::Result<T> read_options(json::Expected<T> (*read)(std::string_view), std::string_view text,
                             std::vector<core::Warning>& noticed) {
  core::CallerRecordKeys keys;
  core::Result<T> options = read_argument(read(text), "invalid opts: ");
  if (options) noticed = keys.warnings();
  return options;
}

// Puts the warnings noticed in the caller's options first among the result's, the list bounded.
// Every media result has a warnings list: one without would leave its caller none but the log's.
template <class R>
void lead_with(R& result, std::vector<core::Warning>& noticed) {
  if constexpr (requires { result.warnings.emplace(); }) {
    if (noticed.empty() && !result.warnings) return;
    if (!result.warnings) result.warnings.emplace();
    result.warnings->insert(result.warnings->begin(), std::make_move_iterator(noticed.begin()),
                            std::make_move_iterator(noticed.end()));
    core::bound_warnings(*result.warnings);
  } else {
    result.warnings.insert(result.warnings.begin(), std::make_move_iterator(noticed.begin()),
                           std::make_move_iterator(noticed.end()));
    core::bound_warnings(result.warnings);
  }
}

// Runs one operation with the interpreter lock released and returns its result's JSON text; its
// warnings (those noticed in the caller's options first) also go to the log as the call `call`
// of `model`. The options carry the call's abort signal, which Ctrl-C fires.
template <class Api, class Options, class Operation, class Write>
PyObject* run_operation(const char* call, const Api& model, Options& options, Operation operation,
                        Write write, std::vector<core::Warning> noticed = {}) {
  core::AbortSignal abort;
  options.abort_signal = abort;
  auto outcome = run_blocking(operation(options), abort);
  if (!outcome) return nullptr;  // a signal handler raised (KeyboardInterrupt)
  if (!*outcome) {
    // The error carries none of the warnings: the log is the only place left for them.
    core::log_call_warnings(call, model.provider(), model_id_of(model), noticed);
    return raise(outcome->error());
  }
  lead_with(**outcome, noticed);
  core::log_call_warnings(call, model.provider(), model_id_of(model), result_warnings(**outcome));
  return new_str(write(**outcome));
}

constexpr std::array<const char*, 1> opts_only = {"opts_json"};

// The methods whose one argument is the whole options record (image, video, speech).
template <class Handle, class Read, class Write>
PyObject* whole_options_method(PyObject* self, PyObject* args, PyObject* kwargs,
                               const ClassEntry& entry, const char* call_name, Read read,
                               Write write) {
  return guarded([&]() -> PyObject* {
    auto call = bind_call<Handle>(self, args, kwargs, entry, "generate", opts_only, 1);
    if (!call) return nullptr;
    std::vector<core::Warning> noticed;
    auto options = read_options(read, *call->texts[0], noticed);
    if (!options) return raise(options.error());
    return run_operation(
        call_name, *call->model, *options, [&](const auto& o) { return call->model->generate(o); },
        write, std::move(noticed));
  });
}

PyObject* image_generate(PyObject* self, PyObject* args, PyObject* kwargs) {
  return whole_options_method<core::ImageModel>(
      self, args, kwargs, image_class, "ImageModel.generate", core::read_image_call_options,
      core::write_image_result);
}

PyObject* video_generate(PyObject* self, PyObject* args, PyObject* kwargs) {
  return whole_options_method<core::VideoModel>(
      self, args, kwargs, video_class, "VideoModel.generate", core::read_video_call_options,
      core::write_video_result);
}

PyObject* speech_generate(PyObject* self, PyObject* args, PyObject* kwargs) {
  return whole_options_method<core::SpeechModel>(
      self, args, kwargs, speech_class, "SpeechModel.generate", core::read_speech_call_options,
      core::write_speech_result);
}

PyObject* embedding_embed(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 2> params = {"values_json", "opts_json"};
    auto call =
        bind_call<core::EmbeddingModel>(self, args, kwargs, embedding_class, "embed", params, 1);
    if (!call) return nullptr;
    core::EmbeddingCallOptions options;
    std::vector<core::Warning> noticed;
    // The options are read first: when both texts are bad, theirs is the fault reported.
    if (given(call->texts[1])) {
      auto read = read_options(core::read_embedding_call_options, *call->texts[1], noticed);
      if (!read) return raise(read.error());
      options = std::move(*read);
    }
    // Read as a caller's record, so that a wrong value is refused in the words of its JSON and
    // an element by its place ("invalid type for `[1]`: integer `5`, expected a string").
    core::CallerRecordKeys as_caller;
    auto values = read_argument(json::from_text<std::vector<std::string>>(*call->texts[0]),
                                "invalid values_json: ");
    if (!values) return raise(values.error());
    options.values = std::move(*values);
    return run_operation(
        "EmbeddingModel.embed", *call->model, options,
        [&](const core::EmbeddingCallOptions& o) { return call->model->embed(o); },
        core::write_embedding_result, std::move(noticed));
  });
}

PyObject* reranking_rerank(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> params = {"query", "docs_json", "opts_json"};
    auto call =
        bind_call<core::RerankingModel>(self, args, kwargs, reranking_class, "rerank", params, 2);
    if (!call) return nullptr;
    auto documents =
        read_argument(core::read_reranking_documents(*call->texts[1]), "invalid docs_json: ");
    if (!documents) return raise(documents.error());
    core::RerankingCallOptions options{std::move(*documents), *call->texts[0], {}, {}, {}, {}};
    std::vector<core::Warning> noticed;
    if (given(call->texts[2])) {
      auto read = read_options(core::read_reranking_call_options, *call->texts[2], noticed);
      if (!read) return raise(read.error());
      // Documents and query come from the arguments.
      options.top_n = read->top_n;
      options.provider_options = std::move(read->provider_options);
      options.headers = std::move(read->headers);
    }
    return run_operation(
        "RerankingModel.rerank", *call->model, options,
        [&](const core::RerankingCallOptions& o) { return call->model->rerank(o); },
        core::write_reranking_result, std::move(noticed));
  });
}

PyObject* search_search(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 2> params = {"query", "opts_json"};
    auto call = bind_call<core::SearchModel>(self, args, kwargs, search_class, "search", params, 1);
    if (!call) return nullptr;
    core::SearchCallOptions options;
    std::vector<core::Warning> noticed;
    if (given(call->texts[1])) {
      // The options are the whole request, their own query included.
      auto read = read_options(core::read_search_call_options, *call->texts[1], noticed);
      if (!read) return raise(read.error());
      options = std::move(*read);
    } else {
      options.query = *call->texts[0];
    }
    return run_operation(
        "SearchModel.search", *call->model, options,
        [&](const core::SearchCallOptions& o) { return call->model->search(o); },
        core::write_search_result, std::move(noticed));
  });
}

PyObject* transcription_generate(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> params = {"audio_base64", "media_type",
                                                          "opts_json"};
    auto call = bind_call<core::TranscriptionModel>(self, args, kwargs, transcription_class,
                                                    "generate", params, 2);
    if (!call) return nullptr;
    core::TranscriptionCallOptions options;
    // Passed on as given: the provider model decodes (and refuses) it.
    options.audio = core::FileBytes::base64(*call->texts[0]);
    options.media_type = *call->texts[1];
    std::vector<core::Warning> noticed;
    if (given(call->texts[2])) {
      auto read = read_options(core::read_transcription_call_options, *call->texts[2], noticed);
      if (!read) return raise(read.error());
      options.provider_options = std::move(read->provider_options);
      options.headers = std::move(read->headers);
    }
    return run_operation(
        "TranscriptionModel.generate", *call->model, options,
        [&](const core::TranscriptionCallOptions& o) { return call->model->do_generate(o); },
        core::write_transcription_result, std::move(noticed));
  });
}

PyObject* files_upload_file(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> params = {"data_base64", "media_type", "opts_json"};
    auto call =
        bind_call<core::FilesModel>(self, args, kwargs, files_class, "upload_file", params, 2);
    if (!call) return nullptr;
    core::UploadFileCallOptions options;
    options.data = core::UploadFileData::Data{core::FileBytes::base64(*call->texts[0])};
    options.media_type = *call->texts[1];
    std::vector<core::Warning> noticed;
    if (given(call->texts[2])) {
      auto read = read_options(core::read_upload_file_call_options, *call->texts[2], noticed);
      if (!read) return raise(read.error());
      options.filename = std::move(read->filename);
      options.provider_options = std::move(read->provider_options);
    }
    return run_operation(
        "Files.upload_file", *call->model, options,
        [&](const core::UploadFileCallOptions& o) { return call->model->upload_file(o); },
        core::write_upload_file_result, std::move(noticed));
  });
}

using KeywordsFunction = PyObject* (*)(PyObject*, PyObject*, PyObject*);

PyMethodDef method(const char* name, KeywordsFunction function, const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
          METH_VARARGS | METH_KEYWORDS, doc};
}

// Python keeps pointers to these tables: they live as long as the process.
PyMethodDef image_methods[] = {
    method("generate", &image_generate, docs::ImageModel_generate),
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef video_methods[] = {
    method("generate", &video_generate, docs::VideoModel_generate),
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef speech_methods[] = {
    method("generate", &speech_generate, docs::SpeechModel_generate),
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef embedding_methods[] = {
    method("embed", &embedding_embed, docs::EmbeddingModel_embed),
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef reranking_methods[] = {
    method("rerank", &reranking_rerank, docs::RerankingModel_rerank),
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef search_methods[] = {
    method("search", &search_search, docs::SearchModel_search),
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef transcription_methods[] = {
    method("generate", &transcription_generate, docs::TranscriptionModel_generate),
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef files_methods[] = {
    method("upload_file", &files_upload_file, docs::Files_upload_file),
    {nullptr, nullptr, 0, nullptr},
};

template <class Handle>
PyObject* class_type(ClassEntry& entry, PyMethodDef* methods) {
  if (entry.type == nullptr) {
    PyType_Slot slots[] = {{Py_tp_methods, methods}, {0, nullptr}};
    entry.type = make_native_type(entry.name, entry.doc,
                                  static_cast<int>(sizeof(NativeObject<MediaSlot<Handle>>)), slots,
                                  &native_dealloc<MediaSlot<Handle>>);
  }
  return entry.type;
}

template <class Handle>
PyObject* new_instance(ClassEntry& entry, PyMethodDef* methods, Handle model) {
  PyObject* type = class_type<Handle>(entry, methods);
  if (type == nullptr) return nullptr;
  return new_native_object(type, MediaSlot<Handle>{std::move(model)});
}

}  // namespace

PyObject* embedding_model_type() {
  return class_type<core::EmbeddingModel>(embedding_class, embedding_methods);
}
PyObject* speech_model_type() {
  return class_type<core::SpeechModel>(speech_class, speech_methods);
}
PyObject* image_model_type() {
  return class_type<core::ImageModel>(image_class, image_methods);
}
PyObject* transcription_model_type() {
  return class_type<core::TranscriptionModel>(transcription_class, transcription_methods);
}
PyObject* reranking_model_type() {
  return class_type<core::RerankingModel>(reranking_class, reranking_methods);
}
PyObject* video_model_type() {
  return class_type<core::VideoModel>(video_class, video_methods);
}
PyObject* search_model_type() {
  return class_type<core::SearchModel>(search_class, search_methods);
}
PyObject* files_type() {
  return class_type<core::FilesModel>(files_class, files_methods);
}

PyObject* new_embedding_model_object(core::EmbeddingModel model) {
  return new_instance(embedding_class, embedding_methods, std::move(model));
}
PyObject* new_speech_model_object(core::SpeechModel model) {
  return new_instance(speech_class, speech_methods, std::move(model));
}
PyObject* new_image_model_object(core::ImageModel model) {
  return new_instance(image_class, image_methods, std::move(model));
}
PyObject* new_transcription_model_object(core::TranscriptionModel model) {
  return new_instance(transcription_class, transcription_methods, std::move(model));
}
PyObject* new_reranking_model_object(core::RerankingModel model) {
  return new_instance(reranking_class, reranking_methods, std::move(model));
}
PyObject* new_video_model_object(core::VideoModel model) {
  return new_instance(video_class, video_methods, std::move(model));
}
PyObject* new_search_model_object(core::SearchModel model) {
  return new_instance(search_class, search_methods, std::move(model));
}
PyObject* new_files_object(core::FilesModel model) {
  return new_instance(files_class, files_methods, std::move(model));
}

core::TranscriptionModel transcription_model_of(PyObject* object, const char* param) {
  PyObject* type = transcription_model_type();
  if (type == nullptr) return nullptr;
  if (object == nullptr || !PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type))) {
    raise_argument_type_error(object, param, transcription_class.name);
    return nullptr;
  }
  return reinterpret_cast<NativeObject<MediaSlot<core::TranscriptionModel>>*>(object)
      ->value()
      .model;
}

}  // namespace qelvo::python
