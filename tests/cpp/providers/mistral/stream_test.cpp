// The Mistral protocol's stream handler fed scripted event data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "providers/mistral/protocol.hpp"
#include "testing/handler_run.hpp"

namespace qelvo::providers::mistral {
namespace {

using providers::testing::HandlerRun;
using Labels = std::vector<std::string>;

// Each string is the data of one server-sent event, handed to the handler directly with no
// connection. The protocol, headers and request are locals that stay alive until run_handler has
// returned.
HandlerRun run(const std::vector<std::string>& data) {
  const MistralProtocol protocol(core::model_from_settings("m", new_mistral_config("k")));
  adapter::BuiltRequest built;
  const core::HeaderMap headers;
  adapter::StreamHandlerPtr<http::SseEvent> handler =
      protocol.stream_handler(adapter::StreamReply{200, headers}, core::CallOptions{}, built);
  return providers::testing::run_handler(*handler, data);
}

// Reasoning ids carry the clock; the labels show only their prefix.
Labels masked(Labels labels) {
  for (std::string& label : labels) {
    const std::size_t at = label.find(" rc-");
    if (at == std::string::npos) continue;
    // The search starts behind the space that precedes the id; starting on it would find that same
    // space and the length would wrap round, erasing the rest of the label. "ReasoningStart rc-1"
    // has no later space, so there the id runs to the end.
    const std::size_t end = label.find(' ', at + 1);
    label.replace(at + 1, (end == std::string::npos ? label.size() : end) - at - 1, "rc");
  }
  return labels;
}

// Text and reasoning never overlap: a chunk of the other kind first closes the open block, and
// text reopens under id 0. A tool call leaves the text block open. The two entries for call x, the
// first with empty arguments, give a single call.
TEST(MistralStream, BlocksAlternateAndToolCallsComeWhole) {
  const HandlerRun r = run({
      R"({"id":"c","model":"m","created":0,"choices":[{"delta":{"content":[
          {"type":"text","text":"t"},{"type":"thinking","thinking":[{"type":"text","text":"r"}]}]}}]})",
      R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})",
      R"({"choices":[{"delta":{"content":[{"type":"thinking","thinking":[{"type":"text","text":"s"}]}]}}]})",
      R"({"choices":[{"delta":{"content":"c","tool_calls":[{"id":"x","function":{"name":"f","arguments":""}},
          {"id":"x","function":{"name":"f","arguments":" {\"a\":1} "}}]}}]})",
      R"({"choices":[],"usage":{"prompt_tokens":1}})",
      R"({"choices":[{"delta":{},"finish_reason":"length"}],"usage":{"prompt_tokens":9}})",
  });
  EXPECT_EQ(
      masked(r.labels),
      (Labels{
          R"({"ResponseMetadata":{"id":"c","timestamp":"1970-01-01T00:00:00+00:00","model_id":"m"}})",
          "ReasoningStart rc",
          "ReasoningDelta rc r",
          "ReasoningEnd rc",
          "TextStart 0",
          "TextDelta 0 t",
          "TextDelta 0 a",
          "TextDelta 0 b",
          "TextEnd 0",
          "ReasoningStart rc",
          "ReasoningDelta rc s",
          "ReasoningEnd rc",
          "TextStart 0",
          "TextDelta 0 c",
          "ToolInputStart x f",
          "ToolInputDelta x  {\"a\":1} ",
          "ToolInputEnd x",
          "ToolCall x f {\"a\":1}",
          "TextEnd 0",
          "Finish length length"}));
  // The total is the 9 sent with the finish reason, not the 1 from the earlier event without
  // choices.
  EXPECT_EQ(r.finish().usage.input_tokens.total, 9u);
  EXPECT_EQ(json::write(*r.finish().provider_metadata), R"({"mistral":{}})");
}

TEST(MistralStream, EndsAndFailures) {
  // An explicit [DONE] counts as a proper stop even when no finish reason came before it.
  const HandlerRun done = run({"[DONE]"});
  EXPECT_EQ(done.labels, Labels{"Finish stop -"});
  EXPECT_FALSE(done.finish().usage.input_tokens.total.has_value());

  // The first event has no id and yields no metadata; its created value is not carried over, so
  // the timestamp stays null.
  const HandlerRun metadata =
      run({R"({"created":5})", R"({"id":"i","choices":[{"finish_reason":"stop"}]})"});
  EXPECT_EQ(metadata.labels[0],
            R"({"ResponseMetadata":{"id":"i","timestamp":null,"model_id":null}})");

  struct Case {
    std::string data;
    std::string error;
  };
  // The HTTP status comes from the event itself: from code inside an error object, or from the
  // top-level status when the error is a plain string.
  const Case cases[] = {
      {"{bad", "Error json_parse "},
      {R"({"error":{"message":"slow down","code":429}})",
       "Error api_call API call error: HTTP 429: slow down"},
      {R"({"error":"slow down","status":503})",
       "Error api_call API call error: HTTP 503: slow down"},
      {R"({"choices":[{"delta":{"tool_calls":[{"id":"x"}]}}]})",
       "Error invalid_response_data invalid response data: missing field `function`"},
  };
  for (const Case& c : cases) {
    // The good event first sets a stop reason and a usage of 2. The failure must override both,
    // and the event after it must add no label.
    const HandlerRun r = run(
        {R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}],"usage":{"prompt_tokens":2}})",
         R"({"choices":[{"delta":{"content":"b"}}]})", c.data, R"({"choices":[]})"});
    ASSERT_EQ(r.labels.size(), 8u) << c.data << ::testing::PrintToString(r.labels);
    EXPECT_EQ(r.labels[5], "TextEnd 0");
    EXPECT_EQ(r.labels[6].substr(0, c.error.size()), c.error) << r.labels[6];
    EXPECT_EQ(r.labels[7], "Finish error -");
    EXPECT_FALSE(r.finish().usage.input_tokens.total.has_value());
  }
  // Cut off before a finish reason: an error, not a clean stop.
  const HandlerRun cut = run({R"({"choices":[{"delta":{"content":"a"}}]})"});
  EXPECT_EQ(cut.labels.back(), "Finish error -");
  // A finish reason is enough for a normal end; [DONE] is not required.
  const HandlerRun finished =
      run({R"({"choices":[{"delta":{"content":"a"},"finish_reason":"length"}]})"});
  EXPECT_EQ(finished.labels.back(), "Finish length length");
}

}  // namespace
}  // namespace qelvo::providers::mistral
