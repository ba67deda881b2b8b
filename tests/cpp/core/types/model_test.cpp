/*
 * Runs a fake language model through the abstract interface and checks what comes back, with no
 * network involved. A test builds call options, gets a lazy task from the model and drives it with
 * block_on; results are then compared as compact JSON text, which pins member names, member order
 * and nulls in one go. Options go into the coroutines by reference, so the caller's object has to
 * stay alive until the task has finished. The later tests cover the provider record: its default
 * form, a round trip through text, and the fields its reader insists on.
 */
#include "core/types/model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/runtime/runtime.hpp"

namespace qelvo::core {
namespace {

// A model that answers with the text of the prompt's last part and counts started operations.
class EchoModel final : public LanguageModelApi {
 public:
  std::string_view provider() const noexcept override { return "echo"; }
  std::string_view model_id() const noexcept override { return "echo-1"; }

  // The coroutine keeps only a reference to the options, so they must outlive the task. An empty
  // prompt gives an error value, not an exception. Otherwise the last message needs at least one
  // content part, and the last part must be text, because std::get throws on another alternative.
  Task<Result<LanguageModelGenerateResult>> do_generate(const CallOptions& options) const override {
    // Counted inside the body, not at the call, so the counter tells whether the coroutine has
    // been resumed.
    ++started;
    if (options.prompt.empty()) co_return std::unexpected(CoreError::invalid_prompt("empty"));
    const auto& part = std::get<ContentPart::Text>(options.prompt.back().content.back());
    LanguageModelGenerateResult result;
    result.content.push_back(OutputContentPart::Text{part.text, std::nullopt});
    result.finish_reason = FinishReason{UnifiedFinishReason::Stop, "end"};
    co_return result;
  }

  // Opening succeeds although the third item is an error: a failure in mid-stream travels as an
  // item, separate from the Result of the open.
  Task<Result<LanguageModelStreamResult>> do_stream(const CallOptions&) const override {
    ++started;
    std::vector<StreamItem> items;
    items.emplace_back(StreamPart(stream_part::StreamStart{}));
    items.emplace_back(StreamPart(stream_part::TextDelta{"t", "a", std::nullopt}));
    items.emplace_back(std::unexpected(CoreError::timeout("chunk gap")));
    co_return LanguageModelStreamResult{make_part_stream(std::move(items)), std::nullopt,
                                        std::nullopt};
  }

  ProviderRecord provider_record() const override { return wrapper_provider_record(*this); }

  // Mutable because the operations are const, and atomic so that the count stays well defined
  // whichever thread resumes a task.
  mutable std::atomic<int> started = 0;
};

CallOptions hi_options() {
  return form_call_options(ModelPrompt(std::string("hi")), GenerateTextOptions{});
}

TEST(LanguageModelApi, GenerateBorrowsTheOptionsAndStartsOnlyWhenAwaited) {
  auto model = std::make_shared<EchoModel>();
  LanguageModel shared = model;
  EXPECT_EQ(shared->specification_version(), "v4");

  // A named object, not a temporary: the task reads the options only when block_on resumes it,
  // which is after the statement that created it has ended.
  const CallOptions options = hi_options();
  Task<Result<LanguageModelGenerateResult>> pending = shared->do_generate(options);
  EXPECT_EQ(model->started, 0) << "nothing may run before the operation is first resumed";
  Result<LanguageModelGenerateResult> result = block_on(std::move(pending));
  EXPECT_EQ(model->started, 1);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The fake sets only content and finish_reason, so the rest of this text shows the defaults:
  // absent values are written as null and the warnings as an empty list.
  EXPECT_EQ(generate_result_to_json(*result),
            R"({"content":[{"Text":{"text":"hi"}}],"finish_reason":{"unified":"stop","raw":"end"},)"
            R"("usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},)"
            R"("warnings":[],"provider_metadata":null,)"
            R"("response":{"id":null,"timestamp":null,"model_id":null},)"
            R"("request_body":null,"response_headers":null})");

  // Clearing the prompt leads to the fake's error return, which also shows how to_string joins the
  // kind and the message: "invalid prompt: " followed by "empty".
  CallOptions empty = hi_options();
  empty.prompt.clear();
  Result<LanguageModelGenerateResult> failed = block_on(shared->do_generate(empty));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "invalid prompt: empty");
}

TEST(LanguageModelApi, StreamYieldsItemsInOrderThenEnds) {
  LanguageModel model = std::make_shared<EchoModel>();
  const CallOptions options = hi_options();
  Result<LanguageModelStreamResult> opened = block_on(model->do_stream(options));
  ASSERT_TRUE(opened.has_value());
  // The stream outlives the options and the operation that made it.
  PartStreamPtr stream = std::move(opened->stream);
  // Assigning an error destroys the value that held the stream, so the reads below work only if
  // the moved-out pointer owns all it needs.
  opened = std::unexpected(CoreError::aborted());

  std::vector<std::string> seen;
  // There are two layers to unwrap: an empty optional ends the stream, while a present item holds
  // either a part or an error. An error item does not leave the loop, so the list would also show
  // items that came after it.
  for (;;) {
    std::optional<StreamItem> item = block_on(stream->next());
    if (!item) break;
    seen.push_back(*item ? stream_part_to_json(**item) : "error: " + item->error().to_string());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"StreamStart":{"warnings":[]}})",
                                            R"({"TextDelta":{"id":"t","delta":"a"}})",
                                            "error: request timed out: chunk gap"}));
  EXPECT_FALSE(block_on(stream->next()).has_value()) << "an ended stream stays ended";
}

TEST(LanguageModelGenerateResult, WritesEveryMember) {
  // finish_reason is left alone, and its default is written as "other" with a null raw value.
  LanguageModelGenerateResult result;
  result.warnings.push_back(Warning::unsupported("seed"));
  // The keys are out of alphabetical order on purpose of the comparison below: "b" must still come
  // before "a" in the output, so members keep the order they were read in.
  result.provider_metadata = json::parse(R"({"openai":{"b":1,"a":2}})").value();
  result.response.id = "r1";
  result.request_body = json::parse(R"({"model":"m"})").value();
  result.response_headers = HeaderMap{{"x-request-id", "abc"}};
  result.usage.input_tokens.total = 3;
  EXPECT_EQ(generate_result_to_json(result),
            R"({"content":[],"finish_reason":{"unified":"other","raw":null},)"
            R"("usage":{"input_tokens":{"total":3},"output_tokens":{"total":null}},)"
            R"("warnings":[{"Unsupported":{"feature":"seed","details":null}}],)"
            R"("provider_metadata":{"openai":{"b":1,"a":2}},)"
            R"("response":{"id":"r1","timestamp":null,"model_id":null},)"
            R"("request_body":{"model":"m"},"response_headers":{"x-request-id":"abc"}})");
  // A result can be written straight to text or first built as a JSON value; both routes must give
  // the same bytes.
  EXPECT_EQ(json::write(generate_result_to_value(result)), generate_result_to_json(result));
}

TEST(ProviderRecord, WrapperDefaultHoldsNoCredentialOrConfiguration) {
  EchoModel model;
  EXPECT_EQ(json::write(provider_record_to_value(model.provider_record())),
            R"({"provider":"echo","model_id":"echo-1","base_url":null,)"
            R"("api_key_source":"unknown","profile":null,"provider_options":null})");
  // Only an absent key source turns into "explicit"; a given one passes through unchanged.
  EXPECT_EQ(key_source_or_explicit(std::nullopt), "explicit");
  EXPECT_EQ(key_source_or_explicit("env:X_API_KEY"), "env:X_API_KEY");
}

TEST(ProviderRecord, ReadsBackWhatItWrites) {
  // The provider options set just base_url and max_retries, yet the expected text names all six of
  // their keys, with null for the four that are unset.
  ProviderRecord record{
      "openai",
      "gpt",
      "https://h/v1",
      "env:OPENAI_API_KEY",
      json::parse(R"({"supports_top_k":false,"max_tokens_key":null})").value(),
      provider_options_to_value(ProviderOptions{.base_url = "https://h/v1", .max_retries = 3})};
  auto text = json::write(provider_record_to_value(record));
  EXPECT_EQ(text,
            R"({"provider":"openai","model_id":"gpt","base_url":"https://h/v1",)"
            R"("api_key_source":"env:OPENAI_API_KEY",)"
            R"("profile":{"supports_top_k":false,"max_tokens_key":null},)"
            R"("provider_options":{"base_url":"https://h/v1","headers":null,"organization":null,)"
            R"("project":null,"max_retries":3,"body_overrides":null}})");
  auto back = read_provider_record(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  // Comparing whole records catches a field that is written but lost on the way back.
  EXPECT_EQ(*back, record);
}

TEST(ProviderRecord, ReaderRequiresIdentityAndKeySource) {
  // base_url is given as null while profile and provider_options are left out; both ways must read
  // as absent.
  auto minimal = read_provider_record(
      R"({"provider":"p","model_id":"m","api_key_source":"explicit","base_url":null})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
  EXPECT_FALSE(minimal->base_url || minimal->profile || minimal->provider_options);

  // A repeated key is refused by its presence, not its value: base_url counts as a duplicate
  // although its first value was null.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"provider":"p","model_id":"m"})", "missing field `api_key_source`"},
      {R"({"provider":"p","api_key_source":"explicit"})", "missing field `model_id`"},
      {R"({"provider":"p","provider":"p","model_id":"m","api_key_source":"x"})",
       "duplicate field `provider`"},
      {R"({"provider":"p","model_id":"m","api_key_source":"x","base_url":null,"base_url":"u"})",
       "duplicate field `base_url`"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    auto record = read_provider_record(text);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().message, message);
  }
}

}  // namespace
}  // namespace qelvo::core
