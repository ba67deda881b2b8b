/*
 * Checks the calls that wait for a whole reply: run_generate_text, and run_generate_object, which
 * repairs and parses the text the former returns. Each test builds a FakeModel with a fixed
 * answer, runs one of the two, and then looks at the prompt and options the model saw, at the
 * result and its JSON, or at what the recorder and the session store hold. Recorder and store are
 * installed by objects that live as long as the test, and they are independent of each other, so
 * calls are tried with both, with either one and with neither.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/generate/fake_model.hpp"
#include "core/generate/generate.hpp"
#include "core/generate/text_call.hpp"
#include "core/json/parse.hpp"

namespace qelvo::core {
namespace {

using testing::FakeModel;
using testing::InstalledRecorder;
using testing::InstalledSessionStore;
using testing::run;

// For literals known to be valid JSON: the parse result is dereferenced without a check.
json::Value parse(std::string_view text) {
  return *json::parse(text);
}

// The answer is stored in model->generate and serves repeated calls. A test that needs usage
// numbers or a failure changes that member after this returns and before it runs the call.
std::shared_ptr<FakeModel> model_answering(std::vector<OutputContentPart> content) {
  auto model = std::make_shared<FakeModel>();
  LanguageModelGenerateResult result;
  result.content = std::move(content);
  result.finish_reason = FinishReason{UnifiedFinishReason::Stop, std::nullopt};
  model->generate = std::move(result);
  return model;
}

ModelMessage message(MessageRole role, std::string text) {
  return ModelMessage{role, MessageContent(std::move(text))};
}

// Unset instructions add nothing, whereas an empty string still adds a system message with empty
// text. Instructions go in front of a system message of the caller's and are not merged with it,
// so that row gives three messages from two.
TEST(TextCall, HandsTheModelTheStandardisedPrompt) {
  struct Case {
    const char* what;
    ModelPrompt prompt;
    std::optional<std::string> instructions;
    std::vector<std::pair<MessageRole, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"bare string", ModelPrompt("hi"), std::nullopt, {{MessageRole::User, "hi"}}},
      {"empty instructions still lead",
       ModelPrompt("hi"),
       "",
       {{MessageRole::System, ""}, {MessageRole::User, "hi"}}},
      {"instructions before the caller's own system message",
       ModelPrompt(std::vector<ModelMessage>{message(MessageRole::System, "S"),
                                             message(MessageRole::User, "U")}),
       "I",
       {{MessageRole::System, "I"}, {MessageRole::System, "S"}, {MessageRole::User, "U"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = model_answering({});
    GenerateTextOptions options;
    options.instructions = c.instructions;
    ASSERT_TRUE(run(run_generate_text(model, c.prompt, std::move(options))));
    // The options the model saw are dereferenced next, so the test stops here if the model was not
    // called.
    ASSERT_TRUE(model->seen);
    const auto& prompt = model->seen->prompt;
    // The sizes must match before the loop, which indexes the expected list by the position in the
    // prompt.
    ASSERT_EQ(prompt.size(), c.expected.size());
    for (std::size_t i = 0; i < prompt.size(); ++i) {
      EXPECT_EQ(prompt[i].role, c.expected[i].first);
      // Content given as a plain string reaches the model as a list holding a single text part.
      ASSERT_EQ(prompt[i].content.size(), 1u);
      EXPECT_EQ(std::get<ContentPart::Text>(prompt[i].content[0]).text, c.expected[i].second);
      EXPECT_FALSE(prompt[i].provider_options);
    }
    // The tool choice was not set in the options, yet the model is told "auto" explicitly.
    EXPECT_NE(call_options_to_json(*model->seen).find("\"tool_choice\":\"auto\""),
              std::string::npos);
  }
}

// Only a call the provider ran carries the mark: the caller's own calls keep their usual shape,
// in the tool-call list and in the response message alike. In the message, each call has its
// metadata as its provider options.
TEST(TextCall, MarksOnlyTheToolCallsTheProviderRan) {
  // The mark on c1 is an explicit false and not an absent value, and it must still be left out of
  // the JSON; only c2 gets "provider_executed":true.
  auto model = model_answering({
      OutputContentPart::ToolCall{"c1", "f", json::Value(), false, {}, {}, parse(R"({"m":1})")},
      OutputContentPart::ToolCall{"c2", "g", json::Value(), true, {}, {}, parse(R"({"m":2})")},
  });
  Result<GenerateTextResult> result = run(run_generate_text(model, ModelPrompt("q"), {}));
  ASSERT_TRUE(result);
  const std::string text = *write_json(*result);
  // The text searched for runs from the opening bracket to the closing one, so an additional
  // member or call within the list would make the search fail.
  EXPECT_NE(
      text.find(R"("tool_calls":[{"tool_call_id":"c1","tool_name":"f","input":null},)"
                R"({"tool_call_id":"c2","tool_name":"g","input":null,"provider_executed":true}])"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("response_messages":[{"role":"assistant","content":[)"
                      R"({"type":"tool_call","tool_call_id":"c1","tool_name":"f","input":null,)"
                      R"("provider_options":{"m":1}},)"
                      R"({"type":"tool_call","tool_call_id":"c2","tool_name":"g","input":null,)"
                      R"("provider_options":{"m":2},"provider_executed":true}]}])"),
            std::string::npos)
      << text;
}

TEST(TextCall, AssemblesTheResultFromTheModelContentInOrder) {
  // The anthropic signature is a number, so the search for a string passes over it and takes "sig"
  // from bedrock. The metadata itself is kept whole, the number included.
  json::Value metadata = parse(R"({"anthropic":{"signature":1},"bedrock":{"signature":"sig"}})");
  json::Value server = parse(R"({"anthropic":{"kind":"server"}})");
  auto model = model_answering({
      OutputContentPart::Text{"A", parse(R"({"x":1})")},
      OutputContentPart::Reasoning{"X", metadata},
      OutputContentPart::ToolCall{"c1", "lookup", parse(R"({"q":1})"), true, true, "ts", server},
      OutputContentPart::Text{"B", {}},
      OutputContentPart::Reasoning{"Y", {}},
      OutputContentPart::Source{"s1", "url", "http://u", std::nullopt, {}},
      OutputContentPart::File{GeneratedFileData::Url{"http://f"}, "image/png", {}},
      OutputContentPart::ToolResult{"c1", "lookup", json::Value(1), true, {}, true, server},
  });
  Result<GenerateTextResult> result = run(run_generate_text(model, ModelPrompt("q"), {}));
  ASSERT_TRUE(result);
  // The texts are joined without a separator, although reasoning and a call stand between them.
  EXPECT_EQ(result->text, "AB");
  EXPECT_EQ(result->reasoning_text, "XY");
  EXPECT_EQ(result->reasoning, (std::vector<ReasoningOutput>{{"X"}, {"Y"}}));
  ASSERT_EQ(result->tool_calls.size(), 1u);
  EXPECT_EQ(result->tool_calls[0],
            (ToolCall{"c1", "lookup", parse(R"({"q":1})"), true, std::nullopt, "ts"}));
  EXPECT_EQ(result->sources, (std::vector<SourceOutput>{{"s1", "url", "http://u", std::nullopt}}));
  ASSERT_EQ(result->files.size(), 1u);
  // The raw result keeps the eight parts the model returned, while the message below has seven:
  // the source is listed under sources and has no place in the message.
  EXPECT_EQ(result->raw.content.size(), 8u);

  ASSERT_EQ(result->response_messages.size(), 1u);
  const auto& message = result->response_messages[0];
  EXPECT_EQ(message.role, MessageRole::Assistant);
  // The call the provider ran and its result stay in the turn, where they go back to it; a
  // text's metadata goes back with it, and so does a file the model made.
  const std::vector<ContentPart> expected = {
      ContentPart(ContentPart::Text{"A", parse(R"({"x":1})")}),
      ContentPart(ContentPart::Reasoning{"X", "sig", metadata}),
      ContentPart(ContentPart::ToolCall{"c1", "lookup", parse(R"({"q":1})"), "ts", server, true}),
      ContentPart::text_part("B"),
      ContentPart(ContentPart::Reasoning{"Y", std::nullopt, std::nullopt}),
      ContentPart(ContentPart::FileUrl{"http://f", "image/png", std::nullopt}),
      ContentPart(
          ContentPart::ToolResult{"c1", json::Value(1), "lookup", true, {}, true, server, true}),
  };
  EXPECT_EQ(std::get<std::vector<ContentPart>>(message.content), expected);
}

// Members without a value are written as null or as an empty list and are not left out. Even with
// no content there is one assistant message with an empty list, and the response is an object with
// null members.
TEST(TextCall, WritesAnEmptyResultWithEveryMember) {
  auto model = model_answering({});
  Result<GenerateTextResult> result = run(run_generate_text(model, ModelPrompt("q"), {}));
  ASSERT_TRUE(result);
  const std::string usage = R"({"input_tokens":{"total":null},"output_tokens":{"total":null}})";
  const std::string finish = R"({"unified":"stop","raw":null})";
  const std::string response = R"({"id":null,"timestamp":null,"model_id":null})";
  EXPECT_EQ(
      *write_json(*result),
      R"({"text":"","tool_calls":[],"finish_reason":)" + finish + R"(,"usage":)" + usage +
          R"(,"warnings":[],"raw":{"content":[],"finish_reason":)" + finish + R"(,"usage":)" +
          usage + R"(,"warnings":[],"provider_metadata":null,"response":)" + response +
          R"(,"request_body":null,"response_headers":null},"reasoning":[],"reasoning_text":"","sources":[],"files":[],"response_messages":[{"role":"assistant","content":[]}],"raw_finish_reason":null,"provider_metadata":null,"response":)" +
          response + R"(,"total_usage":)" + usage + "}");
}

// A writer that leaves long strings out of its text leaves out a generated file's base64 data
// wherever the result holds it (the model's content, the files, the response message) and
// nothing else: the text with each piece put back in its place is the text written whole.
TEST(TextCall, AResultsLongFileDataIsLeftOutOfAPiecedText) {
  // The limit given to the writer and also the length of the image, so the test covers a string
  // exactly at the limit.
  constexpr std::size_t kLong = 4096;
  const std::string image(kLong, 'Q');
  const std::string small = "iVBORw0KGgo=";
  // Long data that JSON escapes, and long texts that are no file's data, stay in the text.
  const std::string quoted = std::string(kLong, 'a') + "\"";
  const std::string text(kLong, 't');
  using File = OutputContentPart::File;
  // Only the first file qualifies. The second is far below the limit, the third holds a quotation
  // mark that JSON must escape, and the text, though 4096 characters long, is no file data.
  auto model = model_answering({
      OutputContentPart::Text{text, std::nullopt},
      File{GeneratedFileData(file_data::Data{FileBytes::base64(image)}), "image/png", std::nullopt},
      File{GeneratedFileData(file_data::Data{FileBytes::base64(small)}), "image/png", std::nullopt},
      File{GeneratedFileData(file_data::Data{FileBytes::base64(quoted)}), "image/png",
           std::nullopt},
  });
  Result<GenerateTextResult> result = run(run_generate_text(model, ModelPrompt("q"), {}));
  ASSERT_TRUE(result);
  std::string pieced;
  std::vector<json::TextPiece> pieces;
  json::Writer w(pieced);
  w.leave_long_strings_out(pieces, kLong);
  write_json(w, *result);
  // One image gives three pieces, because the result holds it three times: in the raw content, in
  // the files and in the response message.
  ASSERT_EQ(pieces.size(), 3U);
  std::string whole;
  std::size_t from = 0;
  // Puts the text together again: the stretch of pieced from the last position up to piece.at,
  // then the string left out there. The pieces must come in ascending order of position, or the
  // unsigned subtraction would wrap around.
  for (const json::TextPiece& piece : pieces) {
    EXPECT_EQ(*piece.text, image);
    // The position lies just behind the opening quotation mark, so the quotation marks themselves
    // stay in the pieced text.
    EXPECT_EQ(pieced[piece.at - 1], '"');
    whole.append(pieced, from, piece.at - from).append(*piece.text);
    from = piece.at;
  }
  // What follows the last piece is still to be added; it starts with that string's closing
  // quotation mark.
  whole.append(pieced, from);
  EXPECT_EQ(whole, *write_json(*result));
  // The pieced text is shorter by exactly the three images, 3 * 4096 = 12288 characters, so
  // nothing else was left out and nothing was put in as a placeholder.
  EXPECT_EQ(pieced.size() + 3 * image.size(), whole.size());
}

// The first string found wins. An entry that is no object, has no signature, or has one that is
// not a string does not end the search: with 5 under anthropic, the "b" under bedrock is taken.
TEST(ReasoningSignature, SearchesAnthropicThenBedrockThenAmazonBedrock) {
  struct Case {
    const char* metadata;  // nullptr: absent
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt},
      {R"("not an object")", std::nullopt},
      {R"({"anthropic":{"signature":"a"},"bedrock":{"signature":"b"}})", "a"},
      {R"({"anthropic":{"signature":5},"bedrock":{"signature":"b"}})", "b"},
      {R"({"anthropic":{},"amazonBedrock":{"signature":"c"}})", "c"},
      {R"({"anthropic":"a","bedrock":{"signature":null}})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metadata ? c.metadata : "absent");
    // Stays empty for the nullptr row, which differs from metadata that is present but not an
    // object; both must give no signature.
    std::optional<json::Value> metadata;
    if (c.metadata) metadata = parse(c.metadata);
    EXPECT_EQ(reasoning_signature(metadata), c.expected);
  }
}

TEST(TextCallRecording, WithoutARecorderTheCallCarriesNoId) {
  auto model = model_answering({});
  ASSERT_TRUE(run(run_generate_text(model, ModelPrompt("q"), {})));
  EXPECT_FALSE(model->seen->call_id);
  EXPECT_FALSE(model->seen->recorder);
}

// Two calls in one session show what is separate for each call, the id and the step, and what they
// share, the session.
TEST(TextCallRecording, ReportsTheCallInOrderUnderOneId) {
  InstalledRecorder installed;
  InstalledSessionStore sessions;
  auto model = model_answering({OutputContentPart::Text{"hi", {}}});
  model->generate->usage.input_tokens.total = 3;
  GenerateTextOptions options;
  options.session_id = "s1";
  // The options are passed as a copy, since the second call uses them again.
  ASSERT_TRUE(run(run_generate_text(model, ModelPrompt("q"), options)));
  ASSERT_TRUE(run(run_generate_text(model, ModelPrompt("q2"), options)));

  const auto ids = installed.recorder->call_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_TRUE(std::regex_match(ids[0], std::regex("call-[0-9]+-[0-9]+")));
  // The model got the same id, and the pair the transport reports exchanges through.
  EXPECT_EQ(model->seen->call_id, ids[1]);
  ASSERT_TRUE(model->seen->recorder);
  EXPECT_EQ(model->seen->recorder->call_id, ids[1]);
  EXPECT_EQ(model->seen->recorder->recorder, installed.recorder);

  auto call = *installed.recorder->call(ids[1]);
  // There is one close here, before the outcome. A streamed call has a second one after it,
  // because its exchange goes on past the set-up.
  EXPECT_EQ(call.events, (std::vector<std::string>{"start_call", "set_provider", "close_transport",
                                                   "tag_session", "set_outcome"}));
  EXPECT_EQ(call.provider, "fake.chat");
  EXPECT_EQ(call.model_id, "fake-1");
  EXPECT_EQ(call.prompt_messages, 1u);
  EXPECT_EQ(call.provider_record, model->provider_record());
  EXPECT_EQ(call.session_id, "s1");
  // Steps count from 0 within the session, so the second call has step 1.
  EXPECT_EQ(call.step, 1u);
  ASSERT_EQ(call.outcomes.size(), 1u);
  EXPECT_EQ(call.outcomes[0].status, OutcomeStatus::Success);
  EXPECT_EQ(call.outcomes[0].finish_reason, "stop");
  EXPECT_FALSE(call.outcomes[0].error);
  // Only the input count was set on the model's answer; the output count is written as null and
  // not as 0.
  EXPECT_EQ(json::write(*call.outcomes[0].usage),
            R"({"input_tokens":{"total":3},"output_tokens":{"total":null}})");

  auto session = sessions.store->calls("s1");
  ASSERT_EQ(session.size(), 2u);
  EXPECT_EQ(session[0].call_id, ids[0]);
  EXPECT_EQ(session[1].step, 1u);
}

// The error takes two forms: the caller gets the error object itself, the record gets its
// to_string() text and has neither a finish reason nor usage.
TEST(TextCallRecording, AFailedCallRecordsTheErrorAndReturnsItUnchanged) {
  InstalledRecorder installed;
  auto model = model_answering({});
  const CoreError error = testing::api_error("boom");
  model->generate = std::unexpected(error);
  Result<GenerateTextResult> result = run(run_generate_text(model, ModelPrompt("q"), {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), error);
  auto call = installed.only_call();
  EXPECT_EQ(call.events, (std::vector<std::string>{"start_call", "set_provider", "close_transport",
                                                   "set_outcome"}));
  ASSERT_EQ(call.outcomes.size(), 1u);
  EXPECT_EQ(call.outcomes[0],
            (OutcomeRecord{OutcomeStatus::Error, std::nullopt, error.to_string(), std::nullopt}));
}

// The session entry needs a call id even when no recorder is there to supply one; the id has the
// same form as a recorded call's. The source is Explicit because the options name the session.
TEST(TextCallSessions, AnUnrecordedCallGetsAnIdFromTheStore) {
  InstalledSessionStore sessions;
  auto model = model_answering({});
  GenerateTextOptions options;
  options.session_id = "s1";
  ASSERT_TRUE(run(run_generate_text(model, ModelPrompt("q"), options)));
  auto session = sessions.store->sessions();
  ASSERT_EQ(session.size(), 1u);
  ASSERT_EQ(session[0].calls.size(), 1u);
  EXPECT_TRUE(std::regex_match(session[0].calls[0].call_id, std::regex("call-[0-9]+-[0-9]+")));
  EXPECT_EQ(session[0].source, SessionSource::Explicit);
}

// The options do name a session, but without a store the name is not passed on: the record has no
// session id and no tag_session event.
TEST(TextCallSessions, WithoutAStoreNoCallIsTagged) {
  InstalledRecorder installed;
  auto model = model_answering({});
  GenerateTextOptions options;
  options.session_id = "s1";
  ASSERT_TRUE(run(run_generate_text(model, ModelPrompt("q"), options)));
  auto call = installed.only_call();
  EXPECT_FALSE(call.session_id);
  EXPECT_EQ(std::count(call.events.begin(), call.events.end(), "tag_session"), 0);
}

// The model's text is repaired before it is parsed, so {"a": "b yields a full object. Prose that
// is still no JSON after the repair makes the call fail with a JsonParse error.
TEST(GenerateObject, ParsesTheRepairedText) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<OutputContentPart> reasoning;
    const char* object;  // nullptr: the call fails
    std::optional<std::string> reasoning_text;
  };
  const std::vector<Case> cases = {
      {"object cut inside a string", R"({"a": "b)", {}, R"({"a":"b"})", std::nullopt},
      {"reasoning kept", R"([1, 2])", {OutputContentPart::Reasoning{"why", {}}}, "[1,2]", "why"},
      {"plain prose", "I cannot do that.", {}, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<OutputContentPart> content = c.reasoning;
    // The text is added after the reasoning, the order in which the row wants the model to return
    // them.
    content.push_back(OutputContentPart::Text{c.text, {}});
    auto model = model_answering(std::move(content));
    Result<GenerateObjectResult> result = run(run_generate_object(model, ModelPrompt("q"), {}));
    if (c.object == nullptr) {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is(CoreErrorKind::JsonParse));
      // Only the beginning of the message is compared, which leaves its ending open to change; the
      // full message is printed if the check fails.
      EXPECT_TRUE(result.error().text()->starts_with(
          "generateObject: model output is not valid JSON after repair: "))
          << *result.error().text();
      // A failed result has no object to look at, so the checks below are for the rows that
      // succeed.
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    // Both sides are compact JSON, so the space after the colon in the model's text makes no
    // difference.
    EXPECT_EQ(json::write(result->object), c.object);
    EXPECT_EQ(result->reasoning, c.reasoning_text);
    // The raw result keeps the text as the model wrote it, before the repair, so a caller can
    // still see where it was cut.
    EXPECT_EQ(result->raw.text, c.text);
  }
}

// There are two levels of raw: that of the object result is the whole text result, and the raw
// within that is the model's own result with its content parts. Reasoning is null here when there
// is none, whereas a text result writes an empty list.
TEST(GenerateObject, WritesTheTextResultAsRaw) {
  auto model = model_answering({OutputContentPart::Text{"{}", {}}});
  Result<GenerateObjectResult> result = run(run_generate_object(model, ModelPrompt("q"), {}));
  ASSERT_TRUE(result);
  const std::string text = *write_json(*result);
  EXPECT_TRUE(text.starts_with(
      R"({"object":{},"finish_reason":{"unified":"stop","raw":null},"raw_finish_reason":null,"usage":)"))
      << text;
  EXPECT_NE(text.find(R"("warnings":[],"reasoning":null,"provider_metadata":null,"response":)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("raw":{"text":"{}","tool_calls":[])"), std::string::npos);
  EXPECT_NE(text.find(R"("raw":{"content":[{"Text":{"text":"{}"}}])"), std::string::npos);
}

// The record is about the call to the model, which did answer. The parse comes after that, so its
// failure reaches the caller and neither changes the outcome nor adds a second one.
TEST(GenerateObject, ARecordedCallStaysASuccessWhenTheTextIsNoJson) {
  InstalledRecorder installed;
  auto model = model_answering({OutputContentPart::Text{"prose", {}}});
  ASSERT_FALSE(run(run_generate_object(model, ModelPrompt("q"), {})));
  auto call = installed.only_call();
  ASSERT_EQ(call.outcomes.size(), 1u);
  EXPECT_EQ(call.outcomes[0].status, OutcomeStatus::Success);
}

}  // namespace
}  // namespace qelvo::core
