#pragma once

// The interfaces of the multimodal models. They open with the same head as LanguageModelApi
// (specification version, provider, model id) and have one call operation each; unlike language
// models they report no provider record.
//
// A model is built once, then only read: every operation is const and any number of calls may run
// on one model at once. The call operations borrow the model and their options, which must
// outlive the returned task; nothing is sent before the task is first resumed. Nothing throws:
// every failure is a CoreError value. Models are shared through the handles below.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/multimodal/embedding_options.hpp"
#include "core/types/multimodal/image_options.hpp"
#include "core/types/multimodal/reranking_options.hpp"
#include "core/types/multimodal/results.hpp"
#include "core/types/multimodal/search_options.hpp"
#include "core/types/multimodal/speech_options.hpp"
#include "core/types/multimodal/transcription_options.hpp"
#include "core/types/multimodal/upload_options.hpp"
#include "core/types/multimodal/video_options.hpp"

namespace qelvo::core {

// The live-transcription request (audio chunks in, session settings, the session's abort
// signal) and what opening it yields (the part stream with request and response details). Both
// belong to the streaming transcription, which defines them; here they are only named.
struct TranscriptionStreamOptions;
struct TranscriptionStreamResult;

class ImageModelApi {
 public:
  virtual ~ImageModelApi() = default;

  virtual std::string_view specification_version() const noexcept { return kSpecificationVersion; }
  virtual std::string_view provider() const noexcept = 0;
  virtual std::string_view model_id() const noexcept = 0;
  virtual std::optional<std::uint32_t> max_images_per_call() const noexcept = 0;
  virtual Task<Result<ImageResult>> generate(const ImageCallOptions& options) const = 0;
};

class VideoModelApi {
 public:
  virtual ~VideoModelApi() = default;

  virtual std::string_view specification_version() const noexcept { return kSpecificationVersion; }
  virtual std::string_view provider() const noexcept = 0;
  virtual std::string_view model_id() const noexcept = 0;
  virtual std::optional<std::uint32_t> max_videos_per_call() const noexcept = 0;
  virtual Task<Result<VideoResult>> generate(const VideoCallOptions& options) const = 0;
};

class SpeechModelApi {
 public:
  virtual ~SpeechModelApi() = default;

  virtual std::string_view specification_version() const noexcept { return kSpecificationVersion; }
  virtual std::string_view provider() const noexcept = 0;
  virtual std::string_view model_id() const noexcept = 0;
  virtual Task<Result<SpeechResult>> generate(const SpeechCallOptions& options) const = 0;
};

class EmbeddingModelApi {
 public:
  virtual ~EmbeddingModelApi() = default;

  virtual std::string_view specification_version() const noexcept { return kSpecificationVersion; }
  virtual std::string_view provider() const noexcept = 0;
  virtual std::string_view model_id() const noexcept = 0;
  // Reported only: callers hand all values of one call to one embed, without splitting.
  virtual std::optional<std::uint32_t> max_embeddings_per_call() const noexcept = 0;
  virtual bool supports_parallel_calls() const noexcept = 0;
  virtual Task<Result<EmbeddingResult>> embed(const EmbeddingCallOptions& options) const = 0;
};

class RerankingModelApi {
 public:
  virtual ~RerankingModelApi() = default;

  virtual std::string_view specification_version() const noexcept { return kSpecificationVersion; }
  virtual std::string_view provider() const noexcept = 0;
  virtual std::string_view model_id() const noexcept = 0;
  virtual Task<Result<RerankingResult>> rerank(const RerankingCallOptions& options) const = 0;
};

class SearchModelApi {
 public:
  virtual ~SearchModelApi() = default;

  virtual std::string_view specification_version() const noexcept { return kSpecificationVersion; }
  virtual std::string_view provider() const noexcept = 0;
  virtual std::string_view model_id() const noexcept = 0;
  virtual Task<Result<SearchResult>> search(const SearchCallOptions& options) const = 0;
};

// File storage with a provider; it serves no model, so it has no model id.
class FilesApi {
 public:
  virtual ~FilesApi() = default;

  virtual std::string_view specification_version() const noexcept { return kSpecificationVersion; }
  virtual std::string_view provider() const noexcept = 0;
  virtual Task<Result<UploadFileResult>> upload_file(
      const UploadFileCallOptions& options) const = 0;
};

class TranscriptionModelApi {
 public:
  virtual ~TranscriptionModelApi() = default;

  virtual std::string_view specification_version() const noexcept { return kSpecificationVersion; }
  virtual std::string_view provider() const noexcept = 0;
  virtual std::string_view model_id() const noexcept = 0;
  // One audio payload in, one transcript out.
  virtual Task<Result<TranscriptionResult>> do_generate(
      const TranscriptionCallOptions& options) const = 0;
  // A live session. The one call that takes its request by value: the model owns the audio
  // stream from here on. All provider work (the model check, connecting, the first message)
  // happens inside the task, so a refusal is the task's error; once it has completed with a
  // stream, later failures are error items of that stream.
  virtual Task<Result<TranscriptionStreamResult>> do_stream(
      TranscriptionStreamOptions options) const = 0;
};

using ImageModel = std::shared_ptr<const ImageModelApi>;
using VideoModel = std::shared_ptr<const VideoModelApi>;
using SpeechModel = std::shared_ptr<const SpeechModelApi>;
using EmbeddingModel = std::shared_ptr<const EmbeddingModelApi>;
using RerankingModel = std::shared_ptr<const RerankingModelApi>;
using SearchModel = std::shared_ptr<const SearchModelApi>;
using FilesModel = std::shared_ptr<const FilesApi>;
using TranscriptionModel = std::shared_ptr<const TranscriptionModelApi>;

}  // namespace qelvo::core
