#pragma once

// The results of the multimodal operations. They hold what the core itself relies on; the
// multimodal models add their warnings, metadata and JSON writers.

#include <optional>
#include <vector>

#include "core/types/file_payload.hpp"
#include "core/types/multimodal/embedding_options.hpp"
#include "core/types/multimodal/image_options.hpp"

namespace qelvo::core {

struct ImageResult {
  GeneratedImages images;
  // Written as null when the provider reported no usage.
  std::optional<ImageUsage> usage;
};

struct VideoResult {
  std::vector<GeneratedVideo> videos;
};

struct EmbeddingResult {
  // Written as null when the provider reported no usage.
  std::optional<EmbeddingUsage> usage;
};

struct SpeechResult {};
struct RerankingResult {};
struct SearchResult {};
struct UploadFileResult {};
struct TranscriptionResult {};

}  // namespace qelvo::core
