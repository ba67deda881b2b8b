/*
 * Tests a model that puts the prompt to several reference models, adds their answers to the prompt
 * as one more user message and lets an aggregator give the final reply. Scripted models stand in
 * for both roles and share one call log, which shows who was called and in what order. The tests
 * follow the references' answers, usage, warnings and failures into the aggregator's prompt and
 * into the result or stream handed back. They also cover the reading of the configuration.
 */
#include "core/wrappers/moa.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "scripted_model.hpp"

namespace qelvo::core::testing {
namespace {

// Builds n references, which answer "answer i" as "model-i", and an aggregator that answers
// "final". Tests change these scripts before calling the model, and read what each one received
// from its seen list.
struct Mixture {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::vector<std::shared_ptr<ScriptedModel>> refs;
  std::shared_ptr<ScriptedModel> aggregator = std::make_shared<ScriptedModel>("agg", log);

  explicit Mixture(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      refs.push_back(std::make_shared<ScriptedModel>("ref" + std::to_string(i), log));
      refs.back()->generate =
          text_result("answer " + std::to_string(i), "model-" + std::to_string(i));
    }
    aggregator->generate = text_result("final");
  }
  LanguageModel model(MoaConfig config = {}) const {
    return std::make_shared<MoaModel>(std::vector<LanguageModel>(refs.begin(), refs.end()),
                                      std::move(config), aggregator);
  }
  // The text of the extra message the aggregator received.
  std::string aggregator_message() const {
    // Reads the aggregator's first call. The answers are in the last message of that prompt, since
    // the caller's own messages stay in front.
    const CallOptions& seen = aggregator->seen.at(0);
    return std::get<ContentPart::Text>(seen.prompt.back().content.at(0)).text;
  }
};

Usage input_usage(std::uint32_t total, std::optional<json::Value> raw = std::nullopt) {
  Usage u;
  u.input_tokens.total = total;
  u.raw = std::move(raw);
  return u;
}

TEST(MoaPrompt, ListsTheAnswersUnderHeadingsAfterTheInstructions) {
  const std::vector<LanguageModelPromptMessage> prompt = prompt_options("q").prompt;
  auto out = build_aggregator_prompt(prompt, std::string("I"), {{"A", "x"}, {"B", "y"}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], prompt[0]);
  EXPECT_EQ(out[1].role, MessageRole::User);
  EXPECT_FALSE(out[1].provider_options);
  EXPECT_EQ(out[1].content, std::vector<ContentPart>{ContentPart::text_part(
                                "I\n\n# Reference model responses\n\n## A\nx\n\n## B\ny\n")});
  // Without answers no message is added and the prompt comes back as it was, even though default
  // instructions exist.
  EXPECT_EQ(build_aggregator_prompt(prompt, std::nullopt, {}), prompt);
  // An empty instruction string counts as given: the text starts with the blank line before the
  // heading. Only an absent value brings in the built-in instructions.
  auto empty = build_aggregator_prompt(prompt, std::string(), {{"A", "x"}});
  EXPECT_EQ(std::get<ContentPart::Text>(empty[1].content[0]).text,
            "\n\n# Reference model responses\n\n## A\nx\n");
  auto builtin = build_aggregator_prompt(prompt, std::nullopt, {{"A", "x"}});
  // The 226 characters of the built-in text and the newline after it make 227.
  EXPECT_EQ(std::get<ContentPart::Text>(builtin[1].content[0]).text.substr(0, 227),
            std::string(kDefaultAggregatorInstructions) + "\n");
  EXPECT_EQ(kDefaultAggregatorInstructions.size(), 226u);
}

TEST(MoaUsage, SumsWhatIsReportedAndDropsRaw) {
  Usage a = input_usage(10, json::Value("raw"));
  a.output_tokens.text = 3;
  Usage b = input_usage(20);
  b.input_tokens.cache_read = 4;
  Usage sum = add_usage(a, b);
  // A field reported by one side alone keeps that value, as with cache_read 4 and text 3. One that
  // neither side reports stays empty rather than becoming 0, and raw is dropped because two raw
  // values have no sum.
  EXPECT_EQ(sum.input_tokens.total, 30u);
  EXPECT_EQ(sum.input_tokens.cache_read, 4u);
  EXPECT_EQ(sum.output_tokens.text, 3u);
  EXPECT_FALSE(sum.output_tokens.total);
  EXPECT_FALSE(sum.raw);
}

TEST(MoaGenerate, ReferencesRunConcurrently) {
  Mixture s(3);
  for (auto& r : s.refs)
    r->delay = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto result = run(s.model()->do_generate(prompt_options("q")));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result) << result.error();
  // One after another, the three delays would take 900 ms, so finishing under 800 shows that they
  // overlap. The lower limit shows that the delays were really waited for.
  EXPECT_LT(took, std::chrono::milliseconds(800));
  EXPECT_GE(took, std::chrono::milliseconds(300));
}

TEST(MoaGenerate, FoldsReferenceUsageAndWarningsIntoTheAggregatorResult) {
  Mixture s(2);
  // With the default configuration one failed reference does not fail the call. It becomes a
  // warning with its index, and its answer is left out of the aggregator's message.
  s.refs[0]->generate = std::unexpected(failure("down"));
  // Without a model id the heading falls back to the reference's position, here "ref-1".
  s.refs[1]->generate->response.model_id.reset();
  s.refs[1]->generate->usage = input_usage(20);
  s.refs[1]->generate->warnings.push_back(Warning::other("ref's own"));
  s.aggregator->generate->usage = input_usage(5, json::Value(1));
  s.aggregator->generate->warnings.push_back(Warning::other("agg's own"));
  auto result = run(s.model()->do_generate(prompt_options("q")));
  ASSERT_TRUE(result) << result.error();
  // 5 + 20 = 25 input tokens. The expected value is itself a sum, so it has no raw part, though
  // the aggregator reported one.
  EXPECT_EQ(result->usage, add_usage(input_usage(5), input_usage(20)));
  // The aggregator's own, then each reference's in reference order: its failure, or its own.
  EXPECT_EQ(result->warnings, (std::vector<Warning>{Warning::other("agg's own"),
                                                    Warning::other("moa reference 0 failed: down"),
                                                    Warning::other("ref's own")}));
  EXPECT_NE(s.aggregator_message().find("\n## ref-1\nanswer 1\n"), std::string::npos);
  EXPECT_EQ(s.aggregator_message().find("ref-0"), std::string::npos);
}

TEST(MoaGenerate, FailFastReturnsTheFirstFailureInListOrderAfterAllFinished) {
  Mixture s(3);
  s.refs[1]->generate = std::unexpected(failure("one"));
  s.refs[2]->generate = std::unexpected(failure("two"));
  // Reference 2 fails at once and reference 1 after 50 ms, yet the error returned is that of
  // reference 1: list order decides, not time.
  s.refs[1]->delay = std::chrono::milliseconds(50);  // fails later in time than ref2
  MoaConfig config;
  config.fail_mode = FailMode::FailFast;
  auto result = run(s.model(config)->do_generate(prompt_options("q")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "one");
  EXPECT_TRUE(s.aggregator->seen.empty());
  // Three entries mean that each reference was called and the aggregator was not; a failure does
  // not keep the other references from being called.
  EXPECT_EQ(s.log->snapshot().size(), 3u);
}

TEST(MoaGenerate, AllReferencesFailingBestEffortIsAnError) {
  Mixture s(3);
  for (auto& r : s.refs)
    r->generate = std::unexpected(failure("x"));
  auto result = run(s.model()->do_generate(prompt_options("q")));
  ASSERT_FALSE(result);
  // Best effort needs at least one answer. With none, the individual errors give way to one
  // general error and the aggregator is not asked.
  EXPECT_EQ(result.error(), CoreError::other("moa: all reference models failed"));
  EXPECT_TRUE(s.aggregator->seen.empty());
}

TEST(MoaGenerate, NoReferencesAsksOnlyTheAggregatorWithTheCallersPrompt) {
  // Having no references is not the same as having them all fail: the call goes through, with the
  // caller's prompt unchanged.
  Mixture s(0);
  s.aggregator->generate->usage = input_usage(5, json::Value(1));
  const CallOptions options = prompt_options("q");
  auto result = run(s.model()->do_generate(options));
  ASSERT_TRUE(result);
  EXPECT_EQ(s.aggregator->seen.at(0).prompt, options.prompt);
  // The raw usage is dropped even when there is nothing to add to the aggregator's own.
  EXPECT_EQ(result->usage, input_usage(5));
  EXPECT_TRUE(result->warnings.empty());
}

TEST(MoaGenerate, TextPartsJoinDirectlyAndDuplicateLabelsStay) {
  Mixture s(2);
  LanguageModelGenerateResult two;
  two.content.push_back(OutputContentPart::Text{"a", {}});
  // The tool call between the two texts is skipped and they join without a separator, giving "ab".
  // The equal model ids are neither merged nor numbered.
  two.content.push_back(
      OutputContentPart::ToolCall{"c", "t", json::Value(json::Object()), {}, {}, {}, {}});
  two.content.push_back(OutputContentPart::Text{"b", {}});
  two.response.model_id = "same";
  s.refs[0]->generate = two;
  s.refs[1]->generate = text_result("z", "same");
  ASSERT_TRUE(run(s.model()->do_generate(prompt_options("q"))));
  EXPECT_NE(s.aggregator_message().find("\n## same\nab\n\n## same\nz\n"), std::string::npos);
}

TEST(MoaGenerate, ReferenceCallsLoseToolsUnlessConfigured) {
  Mixture s(1);
  CallOptions options = prompt_options("q");
  // An empty list that is present differs from no list, so the checks can tell stripped tools from
  // tools passed on.
  options.tools = std::vector<Tool>{};
  options.tool_choice = ToolChoice::required();
  ASSERT_TRUE(run(s.model()->do_generate(options)));
  // Stripping applies to the copy of the options that goes to the references; the aggregator still
  // gets the caller's tools and tool choice.
  EXPECT_FALSE(s.refs[0]->seen.at(0).tools);
  EXPECT_EQ(s.refs[0]->seen.at(0).tool_choice, ToolChoice{});
  EXPECT_TRUE(s.aggregator->seen.at(0).tools);
  EXPECT_EQ(s.aggregator->seen.at(0).tool_choice, ToolChoice::required());

  Mixture keep(1);
  MoaConfig config;
  config.strip_reference_tools = false;
  ASSERT_TRUE(run(keep.model(config)->do_generate(options)));
  EXPECT_EQ(keep.refs[0]->seen.at(0).tool_choice, ToolChoice::required());
}

TEST(MoaStream, OneStartWithReferenceWarningsThenTheAggregatorsPartsWithSummedUsage) {
  Mixture s(2);
  s.refs[0]->generate = std::unexpected(failure("down"));
  s.refs[1]->generate->usage = input_usage(20);
  s.refs[1]->generate->warnings.push_back(Warning::other("ref's own"));
  s.aggregator->items = {
      StreamPart::StreamStart{{Warning::other("agg start")}},
      StreamPart::TextDelta{"t", "hi", {}},
      StreamPart::Finish{FinishReason{}, input_usage(5), {}},
  };
  s.aggregator->stream_request_body = json::Value("body");
  auto started = run(s.model()->do_stream(prompt_options("q")));
  ASSERT_TRUE(started);
  // The aggregator offers a request body, but the mixture does not pass it on.
  EXPECT_FALSE(started->request_body);
  auto items = drain(std::move(started->stream));
  ASSERT_EQ(items.size(), 3u);
  // The aggregator's StreamStart is the one handed out, the references' warnings after its own.
  EXPECT_EQ(*items[0],
            StreamPart(StreamPart::StreamStart{{Warning::other("agg start"),
                                                Warning::other("moa reference 0 failed: down"),
                                                Warning::other("ref's own")}}));
  EXPECT_EQ(*items[1], StreamPart(StreamPart::TextDelta{"t", "hi", {}}));
  // The finish part carries 5 + 20 = 25. The usage of the failed reference adds nothing.
  EXPECT_EQ(std::get<StreamPart::Finish>(*items[2]).usage.input_tokens.total, 25u);
  // The aggregator's stream is the last call logged, since its prompt needs the answers of the
  // references first.
  EXPECT_EQ(s.log->snapshot().back(), "agg:stream");
}

TEST(MoaStream, AnErrorItemEndsTheStream) {
  Mixture s(0);
  // The aggregator sends no start part, so the mixture puts one in front. The delta after the
  // error is not delivered.
  s.aggregator->items = {StreamPart::TextDelta{"t", "a", {}}, std::unexpected(failure("cut")),
                         StreamPart::TextDelta{"t", "never", {}}};
  auto started = run(s.model()->do_stream(prompt_options("q")));
  ASSERT_TRUE(started);
  auto items = drain(std::move(started->stream));
  ASSERT_EQ(items.size(), 3u);  // start, delta, error
  EXPECT_EQ(*items[0], StreamPart(StreamPart::StreamStart{}));
  EXPECT_EQ(*items[1], StreamPart(StreamPart::TextDelta{"t", "a", {}}));
  EXPECT_EQ(items[2].error().to_string(), "cut");

  // A stream that fails or ends before any part still begins with its StreamStart.
  for (bool fails : {true, false}) {
    Mixture e(0);
    e.aggregator->items.clear();
    if (fails) e.aggregator->items.push_back(std::unexpected(failure("at once")));
    auto begun = run(e.model()->do_stream(prompt_options("q")));
    ASSERT_TRUE(begun);
    auto parts = drain(std::move(begun->stream));
    // A failing stream gives the start part and the error; an empty one gives the start part
    // alone.
    ASSERT_EQ(parts.size(), fails ? 2u : 1u);
    EXPECT_EQ(*parts[0], StreamPart(StreamPart::StreamStart{}));
    if (fails) {
      EXPECT_EQ(parts[1].error().to_string(), "at once");
    }
  }

  // When the aggregator refuses to start, its error comes back from do_stream itself and no start
  // part is made.
  s.aggregator->stream_error = failure("refused");
  auto refused = run(s.model()->do_stream(prompt_options("q")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "refused");
}

TEST(MoaConfig, ReaderDefaultsAndRefusals) {
  auto defaults = read_moa_config("{}");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->provider_name, "moa");
  EXPECT_EQ(defaults->fail_mode, FailMode::BestEffort);
  EXPECT_TRUE(defaults->strip_reference_tools);
  auto full =
      read_moa_config(R"({"provider_name":"p","model_id":"m","aggregator_instructions":null,)"
                      R"("strip_reference_tools":false,"fail_mode":{"fail_fast":null},"other":1})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->fail_mode, FailMode::FailFast);
  EXPECT_FALSE(full->aggregator_instructions);
  // Mode names are case-sensitive, null is refused for model_id though allowed for the
  // instructions, and a repeated member is an error instead of the last one winning.
  for (const char* text :
       {"", "null", R"({"fail_mode":"Fail_Fast"})", R"({"fail_mode":"x"})", R"({"model_id":null})",
        R"({"strip_reference_tools":1})", R"({"model_id":"a","model_id":"b"})"}) {
    EXPECT_FALSE(read_moa_config(text)) << text;
  }
  Mixture s(0);
  MoaConfig named;
  named.provider_name = "p";
  named.model_id = "m";
  EXPECT_EQ(s.model(named)->provider_record(),
            (ProviderRecord{"p", "m", std::nullopt, "unknown", {}, {}}));
}

}  // namespace
}  // namespace qelvo::core::testing
