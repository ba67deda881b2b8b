/*
 * Follows generation options from JSON text into call options and back to JSON. Most tests read a
 * text with read_generate_text_options, join the result to a prompt with form_call_options and
 * compare the written JSON with an exact text, so key order and null members count as much as
 * values. Refused texts are compared by their message, and in separate tests by their position.
 * The remaining tests cover copying call options, where the abort signal and recorder stay shared,
 * and laying a call's body overrides over configured ones.
 */
#include "core/types/options.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/recording/recorder.hpp"

namespace qelvo::core {
namespace {

// The call options the generation core forms for the prompt "hi", as recordings write them.
std::string call_json(const GenerateTextOptions& options) {
  // A bare string prompt turns into one user message with one text part, which is the form in
  // which `hi` appears in the expected texts.
  return call_options_to_json(form_call_options(ModelPrompt(std::string("hi")), options));
}

// EXPECT is used because ASSERT returns without a value and so does not compile in a function that
// returns one. After a failure the caller goes on with default options. The streamed error is
// evaluated only when the check fails, so error() is not called on a successful read.
GenerateTextOptions read_ok(const std::string& text) {
  auto options = read_generate_text_options(text);
  EXPECT_TRUE(options.has_value()) << text << ": " << options.error().to_string();
  return options ? std::move(*options) : GenerateTextOptions{};
}

// Like read_ok, this reports a failure and carries on, here with a default-constructed value.
json::Value parse(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// An unset tool choice is written as `auto`, not null. `instructions` has no key of its own
// because it becomes a system message, and `session_id` is left out while unset; the other unset
// options are written as null.
constexpr const char* kDefaultCallOptions =
    R"({"prompt":[{"role":"user","content":[{"type":"text","text":"hi"}],"provider_options":null}],)"
    R"("max_output_tokens":null,"temperature":null,"stop_sequences":null,"top_p":null,)"
    R"("top_k":null,"presence_penalty":null,"frequency_penalty":null,"response_format":null,)"
    R"("seed":null,"tools":null,"tool_choice":"auto","headers":null,"provider_options":null,)"
    R"("reasoning":null,"body_overrides":null,"max_retries":null,"timeout":null,)"
    R"("include_raw_chunks":null})";

// An empty object, one padded with whitespace, explicit nulls and an array of nulls must all mean
// the same as giving no options.
TEST(CallOptionsJson, EmptyOptionsGiveEveryKeyNullAndNoSessionId) {
  const std::string all_null =
      R"({"max_output_tokens":null,"temperature":null,"stop_sequences":null,"top_p":null,)"
      R"("top_k":null,"presence_penalty":null,"frequency_penalty":null,"response_format":null,)"
      R"("seed":null,"tools":null,"tool_choice":null,"headers":null,"provider_options":null,)"
      R"("reasoning":null,"instructions":null,"body_overrides":null,"max_retries":null,)"
      R"("timeout":null,"session_id":null,"include_raw_chunks":null})";
  // Options may also be given by position, as an array with one element for each of the twenty
  // options.
  const std::string twenty_nulls =
      "[null,null,null,null,null,null,null,null,null,null,"
      "null,null,null,null,null,null,null,null,null,null]";
  for (const std::string& text :
       {std::string("{}"), std::string(" \n{ }\t"), all_null, twenty_nulls}) {
    // call_json and read_ok serve many inputs, so the trace shows which text a failure belongs to.
    SCOPED_TRACE(text);
    EXPECT_EQ(call_json(read_ok(text)), kDefaultCallOptions);
  }
}

// The input names all twenty options in exactly the reverse of the declared order, so a writer
// that merely echoed the input order would fail.
TEST(CallOptionsJson, EverySettingIsWrittenInDeclarationOrder) {
  auto options = read_ok(
      R"({"include_raw_chunks":true,"session_id":"s1","timeout":{"chunk_ms":7},"max_retries":0,)"
      R"("body_overrides":{"x":null},"instructions":"be brief","reasoning":"provider-default",)"
      R"("provider_options":{"openai":{"user":"u"}},"headers":{"x-a":"1"},)"
      R"("tool_choice":{"type":"tool","toolName":"f"},)"
      R"("tools":[{"type":"function","name":"f","input_schema":{}}],"seed":7,)"
      R"("response_format":{"Json":{"name":"n"}},"frequency_penalty":-0.5,)"
      R"("presence_penalty":0,"top_k":40,"top_p":0.9,"stop_sequences":["\n",""],)"
      R"("temperature":1,"max_output_tokens":100})");
  // Reading also normalises. The instructions move to the front of the prompt as a system message,
  // the whole numbers 1 and 40 come back as 1.0 and 40.0 for `temperature` and `top_k`, and the
  // members missing from `response_format` and `timeout` are filled in as null. `session_id`
  // appears here because it is set.
  EXPECT_EQ(
      call_json(options),
      R"({"prompt":[{"role":"system","content":[{"type":"text","text":"be brief"}],)"
      R"("provider_options":null},{"role":"user","content":[{"type":"text","text":"hi"}],)"
      R"("provider_options":null}],"max_output_tokens":100,"temperature":1.0,)"
      R"("stop_sequences":["\n",""],"top_p":0.9,"top_k":40.0,"presence_penalty":0.0,)"
      R"("frequency_penalty":-0.5,"response_format":{"Json":{"schema":null,"name":"n",)"
      R"("description":null}},"seed":7,"tools":[{"type":"function","name":"f","input_schema":{}}],)"
      R"("tool_choice":{"type":"tool","toolName":"f"},"headers":{"x-a":"1"},)"
      R"("provider_options":{"openai":{"user":"u"}},"reasoning":"provider-default",)"
      R"("body_overrides":{"x":null},"max_retries":0,)"
      R"("timeout":{"total_ms":null,"first_chunk_ms":null,"chunk_ms":7},"session_id":"s1",)"
      R"("include_raw_chunks":true})");
}

// One option given alone: the value it is written back as inside the call options.
struct WrittenCase {
  std::string options;
  // Looked up at the top level of the written call, so it must be a key that the call options
  // write even when the value is null.
  std::string key;
  std::string written;
};

class OptionValues : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(OptionValues, AreWrittenBackAs) {
  const auto& c = GetParam();
  // Goes through a JSON value instead of text so that one member can be picked out. It stays in a
  // local variable because `value` points into it.
  json::Value call =
      call_options_to_value(form_call_options(ModelPrompt(std::string("hi")), read_ok(c.options)));
  const json::Value* value = call.find(c.key);
  // Has to stop the test, since the next line dereferences the pointer.
  ASSERT_NE(value, nullptr) << c.key;
  EXPECT_EQ(json::write(*value), c.written);
}

// 4294967295 and 18446744073709551615 are the largest 32-bit and 64-bit unsigned values; a detour
// through a double would change the second. A timeout given as an array fills its three members in
// order, so `[1,null,...]` sets the total and the chunk limit. `{"xhigh":null}` is another
// spelling of `"xhigh"`. A repeated header keeps the last value. `provider_options` comes back
// with `google` before `openai`, against the input, whereas `body_overrides` keeps its order, `b`
// before `a`. An empty override object stays distinct from null.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionValues,
    ::testing::Values(
        WrittenCase{R"({"temperature":1})", "temperature", "1.0"},
        WrittenCase{R"({"top_k":40})", "top_k", "40.0"},
        WrittenCase{R"({"top_p":1e-7})", "top_p", "1e-7"},
        WrittenCase{R"({"max_output_tokens":4294967295})", "max_output_tokens", "4294967295"},
        WrittenCase{R"({"max_output_tokens":0})", "max_output_tokens", "0"},
        WrittenCase{R"({"seed":18446744073709551615})", "seed", "18446744073709551615"},
        WrittenCase{R"({"timeout":{"total_ms":5000}})", "timeout",
                    R"({"total_ms":5000,"first_chunk_ms":null,"chunk_ms":null})"},
        WrittenCase{R"({"timeout":[1,null,18446744073709551615]})", "timeout",
                    R"({"total_ms":1,"first_chunk_ms":null,"chunk_ms":18446744073709551615})"},
        WrittenCase{R"({"reasoning":"high"})", "reasoning", R"("high")"},
        WrittenCase{R"({"reasoning":{"xhigh":null}})", "reasoning", R"("xhigh")"},
        WrittenCase{R"({"reasoning":null})", "reasoning", "null"},
        WrittenCase{R"({"body_overrides":null})", "body_overrides", "null"},
        WrittenCase{R"({"body_overrides":{}})", "body_overrides", "{}"},
        WrittenCase{R"({"body_overrides":{"n":[1,{"b":null,"a":2}]}})", "body_overrides",
                    R"({"n":[1,{"b":null,"a":2}]})"},
        WrittenCase{R"({"provider_options":{"openai":"s","google":1}})", "provider_options",
                    R"({"google":1,"openai":"s"})"},
        WrittenCase{R"({"headers":{"a":"1","a":"2"}})", "headers", R"({"a":"2"})"},
        WrittenCase{R"({"stop_sequences":[]})", "stop_sequences", "[]"},
        // Unknown keys, camelCase spellings included, are skipped (their value still parsed).
        WrittenCase{R"({"maxOutputTokens":5,"x":{"deep":[1]},"max_output_tokens":6})",
                    "max_output_tokens", "6"}));

// Options texts that are refused, with the message (the position is checked separately).
struct RefusedCase {
  std::string options;
  std::string message;
};

class OptionRefusals : public ::testing::TestWithParam<RefusedCase> {};

// The message is compared without its position, which the error keeps in a separate member.
TEST_P(OptionRefusals, FailWithTheReaderMessage) {
  const auto& c = GetParam();
  auto options = read_generate_text_options(c.options);
  ASSERT_FALSE(options.has_value()) << c.options;
  EXPECT_EQ(options.error().message, c.message);
}

// 4294967296 is one above the 32-bit limit. `100.0` and `1e2` are refused although they are whole,
// because the way a number is written decides its type; the message shows both as `100.0`. A
// repeated option is an error even when its first value is null, unlike a repeated header. The
// wrong value of a header is not echoed but replaced by `[REDACTED]`. In the last row the tenth
// array element is reported as `tools`, so values given by position are named by their key too.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRefusals,
    ::testing::Values(
        // A caller's value is refused by its path, in words rather than the reader's types.
        RefusedCase{R"({"max_output_tokens":4294967296})",
                    "invalid value for `max_output_tokens`: integer `4294967296`, expected "
                    "an integer from 0 to 4294967295"},
        RefusedCase{R"({"max_output_tokens":-1})",
                    "invalid value for `max_output_tokens`: integer `-1`, expected "
                    "an integer from 0 to 4294967295"},
        RefusedCase{R"({"max_output_tokens":100.0})",
                    "invalid type for `max_output_tokens`: floating point `100.0`, expected a "
                    "non-negative integer"},
        RefusedCase{R"({"max_output_tokens":1e2})",
                    "invalid type for `max_output_tokens`: floating point `100.0`, expected a "
                    "non-negative integer"},
        RefusedCase{R"({"max_retries":4294967296})",
                    "invalid value for `max_retries`: integer `4294967296`, expected "
                    "an integer from 0 to 4294967295"},
        RefusedCase{R"({"seed":-1})",
                    "invalid value for `seed`: integer `-1`, expected an integer from 0 to "
                    "18446744073709551615"},
        RefusedCase{R"({"timeout":{"total_ms":-5}})",
                    "invalid value for `timeout.total_ms`: integer `-5`, expected an integer from "
                    "0 to 18446744073709551615"},
        RefusedCase{R"({"temperature":"hot"})",
                    R"(invalid type for `temperature`: string "hot", expected a number)"},
        // A patch that is no object would replace the whole body.
        RefusedCase{R"({"body_overrides":[1]})",
                    "invalid type for `body_overrides`: array, expected an object"},
        RefusedCase{R"({"body_overrides":"x"})",
                    R"(invalid type for `body_overrides`: string "x", expected an object)"},
        RefusedCase{R"({"temperature":null,"temperature":1})", "duplicate field `temperature`"},
        RefusedCase{R"({"timeout":{"chunk_ms":1,"chunk_ms":1}})", "duplicate field `chunk_ms`"},
        RefusedCase{R"({"reasoning":"High"})",
                    R"(invalid value for `reasoning`: string "High", expected `provider-default`, )"
                    "`none`, `minimal`, `low`, `medium`, `high` or `xhigh`"},
        RefusedCase{R"({"reasoning":5})",
                    "invalid type for `reasoning`: integer `5`, expected a string"},
        RefusedCase{R"({"reasoning":{}})",
                    "invalid type for `reasoning`: object, expected a string"},
        RefusedCase{R"({"reasoning":true})",
                    "invalid type for `reasoning`: boolean `true`, expected a string"},
        RefusedCase{R"({"headers":{"x":1}})",
                    "invalid type for `headers.x`: integer [REDACTED], expected a string"},
        RefusedCase{R"({"stop_sequences":"stop"})",
                    R"(invalid type for `stop_sequences`: string "stop", expected an array)"},
        RefusedCase{
            R"({"tool_choice":"Auto"})",
            R"(unknown toolChoice 'Auto' (expected auto/none/required or {type:"tool",toolName}))"},
        RefusedCase{"[null,null,null,null,null,null,null,null,null,null,"
                    "null,null,null,null,null,null,null,null,null]",
                    "invalid length: array of 19 elements, expected an array of 20 elements"},
        RefusedCase{R"({"timeout":[null,null]})",
                    "invalid length for `timeout`: array of 2 elements, expected an array of 3 "
                    "elements"},
        RefusedCase{R"({"timeout":"5s"})",
                    R"(invalid type for `timeout`: string "5s", expected an object)"},
        // The record itself is refused in the same words, naming no type of the reader.
        RefusedCase{"5", "invalid type: integer `5`, expected an object"},
        RefusedCase{"null", "invalid type: null, expected an object"},
        RefusedCase{"[]", "invalid length: array of 0 elements, expected an array of 20 elements"},
        RefusedCase{R"({"timeout":[1]})",
                    "invalid length for `timeout`: array of 1 element, "
                    "expected an array of 3 elements"},
        RefusedCase{R"([null,null,null,null,null,null,null,null,null,"x"])",
                    R"(invalid type for `tools`: string "x", expected an array)"}));

TEST(OptionRefusals, ArraysOfOtherLengthsAndMalformedTextAreRefused) {
  // One null more than there are options. The comma goes before each element but the first.
  std::string twenty_one = "[";
  for (int i = 0; i < 21; ++i)
    twenty_one += i ? ",null" : "null";
  twenty_one += "]";
  // Wrong lengths and broken syntax are mixed on purpose. `{} {}` has text left over after a
  // complete value, and `{"x":[1,}` breaks inside an unknown key, whose value must still parse.
  for (const std::string& text :
       {twenty_one, std::string("[]"), std::string("{} {}"), std::string("{\"seed\":1"),
        std::string("{\"x\":[1,}"), std::string("{\"timeout\":[1,2,3,4]}")}) {
    SCOPED_TRACE(text);
    auto options = read_generate_text_options(text);
    ASSERT_FALSE(options.has_value());
    // A position is required for wrong lengths as well, although the JSON itself is well formed
    // there.
    EXPECT_TRUE(options.error().position.has_value());
  }
}

// Lines and columns count from 1. In `  "seed": -1` the minus sign stands in column 11 and the
// digit in column 12, so the position reported is that of the number's last character.
TEST(OptionRefusals, MessageEndsWithThePositionInTheText) {
  auto options = read_generate_text_options("{\n  \"seed\": -1\n}");
  ASSERT_FALSE(options.has_value());
  EXPECT_EQ(options.error().to_string(),
            "invalid value for `seed`: integer `-1`, expected an integer from 0 to "
            "18446744073709551615 at line 2 "
            "column 12");
}

// The casts run over the numeric values 0 to 6, so reordering the enumerators or adding one in the
// middle breaks this test.
TEST(ReasoningEffort, TextsFollowTheDeclaredOrder) {
  const char* texts[] = {"provider-default", "none", "minimal", "low", "medium", "high", "xhigh"};
  for (int i = 0; i < 7; ++i) {
    auto effort = static_cast<ReasoningEffort>(i);
    EXPECT_EQ(display_reasoning_effort(effort), texts[i]);
    EXPECT_EQ(json::write(reasoning_effort_to_value(effort)), std::string("\"") + texts[i] + "\"");
  }
  // An explicit provider default gives the same answer as no setting, so code that asks for the
  // requested effort has only one case of nothing requested.
  EXPECT_EQ(requested_reasoning_effort(ReasoningEffort::ProviderDefault), std::nullopt);
  EXPECT_EQ(requested_reasoning_effort(ReasoningEffort::Low), ReasoningEffort::Low);
  EXPECT_EQ(requested_reasoning_effort(std::nullopt), std::nullopt);
}

TEST(FormCallOptions, BuildsTheProviderFacingPrompt) {
  auto prompt = read_model_prompt(
      parse(R"([{"role":"assistant","content":"a"},)"
            R"({"role":"user","content":[{"type":"text","text":"b"},{"type":"file_url","url":"u",)"
            R"("media_type":"image/png"}]},{"role":"tool","content":[]}])"));
  ASSERT_TRUE(prompt.has_value());
  // The instructions are empty but present, which must still produce a system message; only an
  // absent or null value produces none.
  GenerateTextOptions options = read_ok(R"({"instructions":""})");
  AbortSignal signal;
  options.abort_signal = signal;
  // Prompt and options are moved from and not used again. `signal` was copied into the options
  // beforehand, so it is still there to compare with.
  CallOptions call = form_call_options(std::move(*prompt), std::move(options));

  // The string content `a` is widened to a list with one text part, while the empty tool content
  // stays an empty list. The system message goes before the whole conversation.
  EXPECT_EQ(
      json::write(prompt_messages_to_value(call.prompt)),
      R"([{"role":"system","content":[{"type":"text","text":""}],"provider_options":null},)"
      R"({"role":"assistant","content":[{"type":"text","text":"a"}],"provider_options":null},)"
      R"({"role":"user","content":[{"type":"text","text":"b"},{"type":"file_url","url":"u",)"
      R"("media_type":"image/png"}],"provider_options":null},)"
      R"({"role":"tool","content":[],"provider_options":null}])");
  ASSERT_TRUE(call.abort_signal.has_value());
  EXPECT_TRUE(call.abort_signal->shares_state_with(signal));
  // Forming the call sets neither of these; attach_recording does, as the clone test below shows.
  EXPECT_FALSE(call.call_id.has_value());
  EXPECT_FALSE(call.recorder.has_value());
}

// Drops whatever it is given. The clone test needs a recorder only for its identity, to see that
// the copy holds the same object.
class NullRecorder : public Recorder {
 public:
  void exchange(std::string_view, HttpExchange) override {}
  void response_data(std::string_view, std::uint32_t, ResponseRecord,
                     std::optional<std::string>) override {}
  void close_transport(std::string_view) override {}
  void answer_read_as_error(std::string_view, std::uint32_t) override {}
};

TEST(CloneCallOptions, CopiesValuesAndSharesSignalAndRecorder) {
  CallOptions call = form_call_options(ModelPrompt(std::string("hi")), read_ok("{}"));
  auto recorder = std::make_shared<NullRecorder>();
  // One call fills two places, the call's own id and the id held beside the recorder, and both are
  // checked on the copy.
  attach_recording(call, "call-1-0", recorder);
  call.abort_signal = AbortSignal();

  CallOptions copy = clone_call_options(call);
  // Changes the copy to show that the original has a prompt list of its own.
  copy.prompt.clear();
  EXPECT_EQ(call.prompt.size(), 1u);
  ASSERT_TRUE(copy.recorder.has_value());
  EXPECT_EQ(copy.recorder->recorder, recorder);
  EXPECT_EQ(copy.recorder->call_id, "call-1-0");
  EXPECT_EQ(copy.call_id, "call-1-0");

  // The opposite of the prompt: aborting through the copy must be visible through the original, so
  // one abort stops both.
  copy.abort_signal->abort();
  EXPECT_TRUE(call.abort_signal->is_aborted());
  // Neither the recording context nor the signal has a JSON form.
  EXPECT_EQ(call_options_to_json(call), kDefaultCallOptions);
}

// An absent optional means that no overrides were given at all, which is not the same as a JSON
// null inside them.
struct MergeCase {
  std::optional<std::string> configured;
  std::optional<std::string> call;
  std::optional<std::string> merged;
};

class MergeBodyOverrides : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeBodyOverrides, MergesTheCallsOverridesOntoTheConfigured) {
  const auto& c = GetParam();
  CallOptions call = form_call_options(ModelPrompt(std::string("hi")), read_ok("{}"));
  if (c.call) call.body_overrides = parse(*c.call);
  std::optional<json::Value> configured;
  if (c.configured) configured = parse(*c.configured);

  std::optional<CallOptions> storage;
  // The function returns a reference, as the address comparison below relies on. `merged` is a
  // copy, so the second call with the same `storage` cannot disturb it and the test may change it.
  CallOptions merged = merge_body_overrides(call, configured, storage);
  // Nothing configured: the call's own options, not a copy of them.
  EXPECT_EQ(&merge_body_overrides(call, configured, storage) == &call, !c.configured);
  // Guards the dereference below when a merged value is expected but missing.
  ASSERT_EQ(merged.body_overrides.has_value(), c.merged.has_value());
  if (c.merged) {
    EXPECT_EQ(json::write(*merged.body_overrides), *c.merged);
  }
  // Everything else is the call's, and the inputs are left alone.
  merged.body_overrides = call.body_overrides;
  // With the overrides put back to the call's own, the whole texts must agree, so a change to
  // another written member would show up here.
  EXPECT_EQ(call_options_to_json(merged), call_options_to_json(call));
  if (c.configured) {
    EXPECT_EQ(json::write(*configured), json::write(parse(*c.configured)));
  }
}

// A null in the call's overrides deletes the configured member: `{"a":1,"b":2}` with
// `{"b":null,"c":3}` gives `{"a":1,"c":3}`. After a deletion the last member takes the gap, hence
// `{"c":3,"b":2}`. With nothing configured the call's nulls are passed on untouched, and a null
// inside a newly added object is kept as well. If either side is not an object there is nothing to
// merge and the call's value replaces the configured one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeBodyOverrides,
    ::testing::Values(MergeCase{std::nullopt, std::nullopt, std::nullopt},
                      MergeCase{std::nullopt, R"({"a":null,"b":{"c":null}})",
                                R"({"a":null,"b":{"c":null}})"},
                      MergeCase{R"({"a":1})", std::nullopt, R"({"a":1})"},
                      MergeCase{R"({"a":1,"b":2})", R"({"b":null,"c":3})", R"({"a":1,"c":3})"},
                      MergeCase{R"({"a":1,"b":2,"c":3})", R"({"a":null})", R"({"c":3,"b":2})"},
                      MergeCase{R"({"a":1})", R"({"b":null})", R"({"a":1})"},
                      MergeCase{R"({})", R"({"x":{"y":null}})", R"({"x":{"y":null}})"},
                      MergeCase{R"("s")", R"({"a":1})", R"({"a":1})"},
                      MergeCase{R"({"a":1})", "5", "5"}));

}  // namespace
}  // namespace qelvo::core
