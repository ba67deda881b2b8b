#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applying_recorders.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/recording/call_events.hpp"
#include "core/recording/record_line.hpp"
#include "core/recording/redact.hpp"
#include "core/types/options.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::core {
namespace {

// The call options a user's prompt and options texts give.
CallOptions call_options(std::string_view prompt_json, std::string_view options_json) {
  json::Expected<ModelPrompt> prompt = read_model_prompt(json::parse(prompt_json).value());
  json::Expected<GenerateTextOptions> options = read_generate_text_options(options_json);
  if (!prompt || !options) {
    ADD_FAILURE() << (prompt ? options.error().to_string() : prompt.error().to_string());
    return {};
  }
  return form_call_options(std::move(*prompt), std::move(*options));
}

// The prompts and options of the table: credentials under every kind of member that can hold
// one (headers, provider options, body overrides, tool schemas, a prompt's tool input and
// provider options), their values objects, arrays and scalars, names that only mention tokens,
// text that needs escapes, and numbers of each kind.
struct OptionsCase {
  const char* prompt;
  const char* options;
};
const OptionsCase kOptionsCases[] = {
    {R"("hi")", "{}"},
    {R"([{"role":"user","content":"quote \" backslash \\ tab \t nl \n \u0001 \u00e9 \ud83d\ude00"}])",
     R"({"max_retries":0,"temperature":0.7,"top_k":1e-7,"top_p":-0.0,"seed":18446744073709551615,
         "stop_sequences":["\n\n","</s>"],"max_output_tokens":4096,"session_id":"s-1"})"},
    {R"("hi")", R"({"headers":{"Authorization":"Bearer sk-1","x-api-key":"k","X-Trace":"a\"b",
                   "Cookie":"c=1"}})"},
    {R"("hi")", R"({"provider_options":{"openai":{"api_key":"sk","max_tokens":5,
                   "max_tokens_key":"x","nested":[{"client_secret":{"a":[1,2]},"ok":true}],
                   "session_token":["t1","t2"],"password":null}}})"},
    {R"("hi")", R"({"body_overrides":{"auth":{"deep":{"deeper":[1,{"x":2}]}},"keep":{"n":1.5,
                   "list":[[],{},[{"signature":"s"}]]},"access_token":"t","prompt_tokens":3}})"},
    {R"("hi")", R"({"tools":[{"type":"function","name":"login","description":"Logs \"in\"",
                   "input_schema":{"type":"object","properties":{"password":{"type":"string"},
                   "user":{"type":"string"}},"required":["user","password"]}}],
                   "tool_choice":{"type":"tool","toolName":"login"}})"},
    {R"([{"role":"system","content":"be brief"},
         {"role":"assistant","content":[{"type":"text","text":"calling"},
          {"type":"tool_call","tool_call_id":"c1","tool_name":"lookup",
           "input":{"token":"t","q":"x","credentials":{"a":1}}}]},
         {"role":"tool","content":[{"type":"tool_result","tool_call_id":"c1",
          "tool_name":"lookup","result":{"api-key":"k","ok":true}}]},
         {"role":"user","content":"next"}])",
     R"({"instructions":"sys","reasoning":"high","timeout":{"total_ms":3000},
         "include_raw_chunks":true,"response_format":{"Json":{"schema":{"type":"object",
         "properties":{"secret":{"type":"string"}}},"name":"answer"}}})"},
};

// The options written straight are the options' value redacted and written, whatever they hold.
TEST(RecordLine, OptionsWrittenStraightAreTheRedactedValueWritten) {
  for (const OptionsCase& c : kOptionsCases) {
    SCOPED_TRACE(c.options);
    const CallOptions options = call_options(c.prompt, c.options);
    std::string straight;
    append_redacted_options(straight, options);
    EXPECT_EQ(straight, json::write(input_record_from_options(options).options));
  }
  // The table reaches what it is for: credentials redacted at any depth, top-level names kept.
  std::string text;
  append_redacted_options(text, call_options(kOptionsCases[3].prompt, kOptionsCases[3].options));
  EXPECT_NE(text.find(R"("client_secret":"[REDACTED]","ok":true)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("max_tokens":5)"), std::string::npos) << text;
  EXPECT_EQ(text.find("sk"), std::string::npos) << text;
}

// A call's recorded copy of its options holds every option the call has, and neither its
// recording pair (a share of the recorder itself) nor its abort state; and the one opening
// report records what its three reports do.
TEST(RecordLine, TheOpeningReportRecordsWhatItsThreeReportsDoWithTheOptionsAlone) {
  const auto provider = std::make_shared<const ProviderRecord>(
      ProviderRecord{"openai", "gpt-4o", "https://h/v1", "explicit", std::nullopt, std::nullopt});
  for (const OptionsCase& c : kOptionsCases) {
    SCOPED_TRACE(c.options);
    CallOptions options = call_options(c.prompt, c.options);
    auto recorder = std::make_shared<AtOnceRecorder>();
    attach_recording(options, "call-1-0", recorder);
    options.abort_signal = AbortSignal();
    const CallOptions copy = recordable_copy(options);
    EXPECT_EQ(json::write(call_options_to_value(copy)),
              json::write(call_options_to_value(options)));
    EXPECT_FALSE(copy.call_id || copy.recorder || copy.abort_signal);

    const Recording start = new_recording("call-1-0");
    AtOnceRecorder three(start);
    three.start_call("call-1-0", options, "openai.chat", "gpt-4o");
    three.set_recorded_provider("call-1-0", provider);
    three.close_transport("call-1-0");
    AtOnceRecorder one(start);
    one.open_call("call-1-0", options, "openai.chat", "gpt-4o", provider);
    EXPECT_EQ(one.record, three.record);
    UnbuiltRecorder unbuilt(start);
    unbuilt.open_call("call-1-0", options, "openai.chat", "gpt-4o", provider);
    build_unbuilt(unbuilt.held.record, unbuilt.held.unbuilt);
    EXPECT_EQ(unbuilt.held.record, three.record);
  }
}

Usage usage_with_raw() {
  Usage usage;
  usage.input_tokens.total = 5;
  usage.input_tokens.cache_read = 2;
  usage.output_tokens.total = 7;
  usage.output_tokens.reasoning = 0;
  usage.raw = json::parse(R"({"prompt_tokens":5,"details":{"api_key":"not judged"}})").value();
  return usage;
}

enum class Ending { Success, BuiltOutcome, ErrorOutcome, Unfinished };

// One call's events: each options case, ended each way, with and without a session and the
// model's shared identity, under an id longer than any the system makes.
void report_call(Recorder& r, std::string_view id, const OptionsCase& c, Ending ending,
                 bool shared_identity, bool session) {
  const CallOptions options = call_options(c.prompt, c.options);
  if (shared_identity) {
    // As the generation core opens a call.
    r.open_call(
        id, options, "openai.chat", "gpt-4o",
        std::make_shared<const ProviderRecord>(redacted_provider_record(ProviderRecord{
            "openai", "gpt-4o", "https://u:p@h/v1?key=k&a=1", "explicit",
            json::parse(R"({"max_tokens_key":"max_tokens","token":"t"})").value(),
            json::parse(R"({"organization":"o","headers":{"Authorization":"B"}})").value()})));
  } else {
    r.start_call(id, options, "openai.chat", "gpt-4o");
    r.close_transport(id);
  }
  if (session) r.tag_session(id, "session-\"1\"", 3);
  HttpExchange exchange;
  exchange.request = HttpRecord{"post",
                                "https://h/v1/chat",
                                {{"Authorization", "[REDACTED]"}},
                                R"({"model":"gpt-4o","messages":[]})"};
  exchange.response = ResponseRecord{200, {{"content-type", "application/json"}}, "{}", {}, 3};
  exchange.timing.latency_ms = 12;
  r.exchange(id, exchange);
  switch (ending) {
    case Ending::Success:
      r.set_success(id, FinishReason{UnifiedFinishReason::Length, "max_tokens"}, usage_with_raw());
      break;
    case Ending::BuiltOutcome:
      r.set_outcome_built_later(id, OutcomeStatus::Success, [] {
        return OutcomeRecord{OutcomeStatus::Success, "stop", std::nullopt,
                             json::parse(R"({"n":1})").value()};
      });
      break;
    case Ending::ErrorOutcome:
      r.set_outcome(id, OutcomeRecord{OutcomeStatus::Error, std::nullopt, "bad \"thing\"\n", {}});
      break;
    case Ending::Unfinished:
      break;
  }
}

// The file recorder's lines, written from parts left unbuilt, are the lines of the records built
// at once, byte for byte: for every options case, ending, identity and session, finished or
// forced out unfinished.
TEST(RecordLine, ALineWrittenFromUnbuiltPartsIsTheLineOfTheBuiltRecord) {
  const std::string id = "call-" + std::string(80, '7') + "-\"q\"";
  const Recording start = new_recording(id);
  for (const OptionsCase& c : kOptionsCases) {
    for (Ending ending :
         {Ending::Success, Ending::BuiltOutcome, Ending::ErrorOutcome, Ending::Unfinished}) {
      for (bool shared_identity : {false, true}) {
        for (bool session : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << c.options << " ending " << static_cast<int>(ending) << " shared "
                       << shared_identity << " session " << session);
          AtOnceRecorder built(start);
          UnbuiltRecorder unbuilt(start);
          report_call(built, id, c, ending, shared_identity, session);
          report_call(unbuilt, id, c, ending, shared_identity, session);
          const bool finished = passes_completion_test(built.record);
          ASSERT_EQ(passes_completion_test(unbuilt.held.record), finished);
          ASSERT_EQ(finished, ending != Ending::Unfinished);
          finished ? mark_complete(built.record) : mark_forced_out(built.record);
          finished ? mark_complete(unbuilt.held.record) : mark_forced_out(unbuilt.held.record);
          std::string expected;
          append_recording_line(expected, built.record);
          std::string line;
          append_recording_line(line, unbuilt.held.record, unbuilt.held.unbuilt);
          EXPECT_EQ(line, expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qelvo::core
