/*
 * Defines small fakes for the image, video, speech, embedding, reranking, search and file
 * interfaces, so this code compiles only while the overrides listed here are enough for a concrete
 * class. One test reads the version that the fakes inherit. The other runs the image and embedding
 * fakes through shared handles, from options read out of JSON to a blocking wait for the result.
 * Those two fakes build their output from the options, which lets the test see that the caller's
 * values arrived.
 */
#include "core/types/multimodal/interfaces.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/runtime/runtime.hpp"

namespace qelvo::core {
namespace {

// Minimal implementations: each overrides only what an implementation must, so that the shared
// head (specification_version) comes from the interfaces themselves.
class FakeImageModel final : public ImageModelApi {
 public:
  std::string_view provider() const noexcept override { return "fake"; }
  std::string_view model_id() const noexcept override { return "img"; }
  // This limit is only reported to callers; generate below does not enforce it.
  std::optional<std::uint32_t> max_images_per_call() const noexcept override { return 4; }
  // Reads the options through a reference once the task is resumed, so they must outlive it. n
  // sets both the number of images and the input tokens: n = 2 gives two "AA==" entries and
  // input_tokens 2. An n of 0 is returned as an error, not as an empty list.
  Task<Result<ImageResult>> generate(const ImageCallOptions& options) const override {
    if (options.n == 0) co_return std::unexpected(CoreError::invalid_argument("n is 0"));
    ImageResult result;
    result.images = GeneratedImages::Base64{std::vector<std::string>(options.n, "AA==")};
    result.usage = ImageUsage{options.n, std::nullopt, std::nullopt};
    co_return result;
  }
};

class FakeVideoModel final : public VideoModelApi {
 public:
  std::string_view provider() const noexcept override { return "fake"; }
  std::string_view model_id() const noexcept override { return "vid"; }
  std::optional<std::uint32_t> max_videos_per_call() const noexcept override { return 1; }
  Task<Result<VideoResult>> generate(const VideoCallOptions&) const override {
    // The co_return is what makes this function a coroutine, so it is needed even for a default
    // result.
    co_return VideoResult{};
  }
};

class FakeSpeechModel final : public SpeechModelApi {
 public:
  std::string_view provider() const noexcept override { return "fake"; }
  std::string_view model_id() const noexcept override { return "tts"; }
  Task<Result<SpeechResult>> generate(const SpeechCallOptions&) const override {
    co_return SpeechResult{};
  }
};

class FakeEmbeddingModel final : public EmbeddingModelApi {
 public:
  std::string_view provider() const noexcept override { return "fake"; }
  std::string_view model_id() const noexcept override { return "emb"; }
  std::optional<std::uint32_t> max_embeddings_per_call() const noexcept override { return 96; }
  bool supports_parallel_calls() const noexcept override { return true; }
  Task<Result<EmbeddingResult>> embed(const EmbeddingCallOptions& options) const override {
    EmbeddingResult result;
    // Reports one token per value, so three values give 3. The cast is needed because braces
    // reject the narrowing from size_t to 32 bits.
    result.usage = EmbeddingUsage{static_cast<std::uint32_t>(options.values.size())};
    co_return result;
  }
};

class FakeRerankingModel final : public RerankingModelApi {
 public:
  std::string_view provider() const noexcept override { return "fake"; }
  std::string_view model_id() const noexcept override { return "rr"; }
  Task<Result<RerankingResult>> rerank(const RerankingCallOptions&) const override {
    co_return RerankingResult{};
  }
};

class FakeSearchModel final : public SearchModelApi {
 public:
  std::string_view provider() const noexcept override { return "fake"; }
  std::string_view model_id() const noexcept override { return "search"; }
  Task<Result<SearchResult>> search(const SearchCallOptions&) const override {
    co_return SearchResult{};
  }
};

// Unlike the model fakes, this one has no model_id to override; a provider name and upload_file
// are enough.
class FakeFiles final : public FilesApi {
 public:
  std::string_view provider() const noexcept override { return "fake.files"; }
  Task<Result<UploadFileResult>> upload_file(const UploadFileCallOptions&) const override {
    co_return UploadFileResult{};
  }
};

// None of the fakes overrides specification_version, so the value comes from the interfaces. Each
// temporary lives until the end of its statement, which covers the comparison.
TEST(MultimodalInterfaces, EverySpecificationVersionIsV4) {
  EXPECT_EQ(FakeImageModel().specification_version(), "v4");
  EXPECT_EQ(FakeVideoModel().specification_version(), "v4");
  EXPECT_EQ(FakeSpeechModel().specification_version(), "v4");
  EXPECT_EQ(FakeEmbeddingModel().specification_version(), "v4");
  EXPECT_EQ(FakeRerankingModel().specification_version(), "v4");
  EXPECT_EQ(FakeSearchModel().specification_version(), "v4");
  EXPECT_EQ(FakeFiles().specification_version(), "v4");
}

TEST(MultimodalInterfaces, CallsRunThroughSharedHandles) {
  ImageModel image = std::make_shared<FakeImageModel>();
  // The read is dereferenced directly, which relies on the literal holding both required fields.
  // opts stays a named object because generate borrows it.
  ImageCallOptions opts = *read_image_call_options(R"({"n": 2, "provider_options": {}})");
  Result<ImageResult> result = block_on(image->generate(opts));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->images, GeneratedImages(GeneratedImages::Base64{{"AA==", "AA=="}}));
  EXPECT_EQ(write_image_usage(*result->usage),
            R"({"input_tokens":2,"output_tokens":null,"total_tokens":null})");

  // Only n changes on the same object, so the refusal comes from the zero check and not from
  // another field.
  opts.n = 0;
  Result<ImageResult> refused = block_on(image->generate(opts));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid argument: n is 0");

  EmbeddingModel embedding = std::make_shared<FakeEmbeddingModel>();
  EmbeddingCallOptions values = *read_embedding_call_options(R"({"values": ["a", "b", "c"]})");
  Result<EmbeddingResult> embedded = block_on(embedding->embed(values));
  ASSERT_TRUE(embedded) << embedded.error();
  // The three strings in the input come back as a count of 3, which shows that the options reached
  // embed intact.
  EXPECT_EQ(write_embedding_usage(*embedded->usage), R"({"tokens":3})");
}

}  // namespace
}  // namespace qelvo::core
