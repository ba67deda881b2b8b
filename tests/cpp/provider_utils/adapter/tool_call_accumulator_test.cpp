// Tool calls streamed as indexed deltas: one start per index, fragments as they come, and one
// end and complete call per index at the flush, in first-seen order.

#include "provider_utils/adapter/tool_call_accumulator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "testing/handler_run.hpp"

namespace qelvo::adapter {
namespace {

using Labels = std::vector<std::string>;

// Takes the parts out of the emitter as well as labelling them, so a second drain shows just what
// was written since the first.
Labels drain(PartEmitter& out) {
  // With tool_call_json the finished call is labelled with its whole JSON, which lets the tests
  // compare its input and its provider_executed mark and not just its id.
  return qelvo::testing::drain_labels(out, {.tool_call_json = true});
}

// The provider rule most chat APIs share: the arguments text parsed, an empty object when empty.
json::Value parsed_arguments(const ToolCallAccumulator::Call& call) {
  // Empty text is no JSON, so without this check a call that takes no arguments would get the
  // string "" as its input.
  if (call.arguments.empty()) return json::Value(json::Object{});
  auto value = json::parse(call.arguments);
  // Text that does not parse is kept as a JSON string, so a malformed call still reaches the
  // caller with what was written.
  return value ? std::move(*value) : json::Value(call.arguments);
}

// Index 7 starts before index 2, so an order by index would put call-a first at the flush and fail
// here.
TEST(ToolCallAccumulator, FlushEndsCallsInFirstSeenOrderWithTheirWholeInput) {
  PartEmitter out;
  ToolCallAccumulator tools;
  EXPECT_TRUE(tools.empty());
  tools.start(out, 7, "call-b", "lookup");
  // The last argument marks the call as run by the provider; it shows up in the finished ToolCall,
  // not in the start label.
  tools.start(out, 2, "call-a", "search", true);
  // A later start may move the calls: each delta looks its call up by index.
  tools.append(out, *tools.find(7), R"({"q":)");
  // append writes a delta even for an empty fragment, hence the "ToolInputDelta call-a " label
  // with nothing after the id. The call's arguments stay empty and become {} at the flush.
  tools.append(out, *tools.find(2), "");
  tools.append(out, *tools.find(7), R"("x"})");
  // Neither fragment is JSON alone: {"q": and "x"} parse once joined, which is why parsing waits
  // for the flush.
  EXPECT_EQ(tools.find(7)->arguments, R"({"q":"x"})");
  EXPECT_FALSE(tools.empty());
  tools.flush(out, parsed_arguments);
  EXPECT_TRUE(tools.empty());
  EXPECT_EQ(
      drain(out),
      (Labels{
          "ToolInputStart call-b lookup", "ToolInputStart call-a search",
          R"(ToolInputDelta call-b {"q":)", "ToolInputDelta call-a ",
          R"(ToolInputDelta call-b "x"})", "ToolInputEnd call-b",
          R"({"ToolCall":{"tool_call_id":"call-b","tool_name":"lookup","input":{"q":"x"}}})",
          "ToolInputEnd call-a",
          R"({"ToolCall":{"tool_call_id":"call-a","tool_name":"search","input":{},"provider_executed":true}})"}));
}

TEST(ToolCallAccumulator, ARepeatedStartKeepsTheFirstCallAndWritesNothing) {
  PartEmitter out;
  ToolCallAccumulator tools;
  // This reference may be kept across the second start because index 0 is already known and no
  // call is added; starting a new index could leave it dangling.
  ToolCallAccumulator::Call& call = tools.start(out, 0, "call-1", "f");
  tools.append(out, call, "{");
  ToolCallAccumulator::Call& again = tools.start(out, 0, "call-other", "g");
  // The address is compared, not just the fields, to show that the repeated start returns the
  // stored call and no copy of it.
  EXPECT_EQ(&again, &call);
  EXPECT_EQ(again.id, "call-1");
  EXPECT_EQ(again.name, "f");
  EXPECT_EQ(again.arguments, "{");
  EXPECT_EQ(tools.find(0), &call);
  EXPECT_EQ(tools.find(1), nullptr);
  EXPECT_EQ(drain(out), (Labels{"ToolInputStart call-1 f", "ToolInputDelta call-1 {"}));
}

TEST(ToolCallAccumulator, FlushForgetsSoAnIndexCanStartAgain) {
  PartEmitter out;
  ToolCallAccumulator tools;
  tools.flush(out, parsed_arguments);
  EXPECT_TRUE(out.empty()) << "nothing started, nothing ended";
  tools.start(out, 0, "call-1", "f");
  tools.flush(out, parsed_arguments);
  // The flush drops the call itself, so the next start on index 0 writes a new start part instead
  // of being taken as a repeat.
  EXPECT_EQ(tools.find(0), nullptr);
  tools.start(out, 0, "call-2", "g");
  // The rule belongs to the flush, not to the accumulator: this one passes the raw text on, so the
  // same empty arguments give "" here and {} in the flush before.
  tools.flush(out, [](const ToolCallAccumulator::Call& c) { return json::Value(c.arguments); });
  EXPECT_EQ(drain(out),
            (Labels{"ToolInputStart call-1 f", "ToolInputEnd call-1",
                    R"({"ToolCall":{"tool_call_id":"call-1","tool_name":"f","input":{}}})",
                    "ToolInputStart call-2 g", "ToolInputEnd call-2",
                    R"({"ToolCall":{"tool_call_id":"call-2","tool_name":"g","input":""}})"}));
}

TEST(ToolCallAccumulator, TextArgumentsFlushParsesEachCallsText) {
  PartEmitter out;
  ToolCallAccumulator tools;
  tools.start(out, 0, "none", "f");
  // The reference from start is used at once, before the start of index 2 can move the calls.
  tools.append(out, tools.start(out, 1, "object", "g"), R"({"a":[1]})");
  tools.append(out, tools.start(out, 2, "broken", "h"), "{oops");
  (void)drain(out);
  // Without a rule the flush treats the text as parsed_arguments does: none gives {}, JSON is
  // parsed, and {oops stays a string.
  tools.flush(out);
  EXPECT_TRUE(tools.empty());
  EXPECT_EQ(drain(out),
            (Labels{"ToolInputEnd none",
                    R"({"ToolCall":{"tool_call_id":"none","tool_name":"f","input":{}}})",
                    "ToolInputEnd object",
                    R"({"ToolCall":{"tool_call_id":"object","tool_name":"g","input":{"a":[1]}}})",
                    "ToolInputEnd broken",
                    R"({"ToolCall":{"tool_call_id":"broken","tool_name":"h","input":"{oops"}})"}));
}

TEST(ToolCallAccumulator, ChatDeltasStartOnceAndAnEmptyOpeningFragmentIsNoInput) {
  PartEmitter out;
  ToolCallAccumulator tools;
  // The empty fragment that comes with the opening writes no delta, unlike the empty one sent
  // later for index 1.
  tools.delta(out, 0, "call-a", "search", "");            // opens, no input yet
  tools.delta(out, 1, "call-b", "lookup", R"({"k")");     // opens with input
  tools.delta(out, 0, "renamed", "other", R"({"q":1})");  // a later delta renames nothing
  tools.delta(out, 1, "", "", std::nullopt);              // nothing to append
  tools.delta(out, 1, "", "", "");                        // a later empty fragment is kept
  tools.delta(out, 2, "call-c", "f", std::nullopt);       // opens without arguments
  tools.delta(out, 1, "", "", ":2}");
  // The missing and the empty fragment add no text, so {"k" and :2} join to {"k":2}.
  EXPECT_EQ(tools.find(1)->arguments, R"({"k":2})");
  tools.flush(out, parsed_arguments);
  EXPECT_EQ(
      drain(out),
      (Labels{"ToolInputStart call-a search", "ToolInputStart call-b lookup",
              R"(ToolInputDelta call-b {"k")", R"(ToolInputDelta call-a {"q":1})",
              "ToolInputDelta call-b ", "ToolInputStart call-c f", "ToolInputDelta call-b :2}",
              "ToolInputEnd call-a",
              R"({"ToolCall":{"tool_call_id":"call-a","tool_name":"search","input":{"q":1}}})",
              "ToolInputEnd call-b",
              R"({"ToolCall":{"tool_call_id":"call-b","tool_name":"lookup","input":{"k":2}}})",
              "ToolInputEnd call-c",
              R"({"ToolCall":{"tool_call_id":"call-c","tool_name":"f","input":{}}})"}));
}

TEST(ToolCallAccumulator, AWholeCallGoesOutAsTheSamePartsAtOnce) {
  PartEmitter out;
  core::StreamPart::ToolCall call;
  call.tool_call_id = "call-1";
  call.tool_name = "f";
  call.input = *json::parse(R"({"a":1})");
  // The input text is passed beside the call, and the delta carries that text while the ToolCall
  // carries call.input.
  emit_whole_tool_call(out, call, R"({"a":1})");
  call.tool_call_id = "call-2";
  call.input = json::Value(json::Object{});
  call.provider_executed = true;
  emit_whole_tool_call(out, call, "");  // no input text: no delta
  EXPECT_EQ(
      drain(out),
      (Labels{
          "ToolInputStart call-1 f", R"(ToolInputDelta call-1 {"a":1})", "ToolInputEnd call-1",
          R"({"ToolCall":{"tool_call_id":"call-1","tool_name":"f","input":{"a":1}}})",
          "ToolInputStart call-2 f", "ToolInputEnd call-2",
          R"({"ToolCall":{"tool_call_id":"call-2","tool_name":"f","input":{},"provider_executed":true}})"}));
}

}  // namespace
}  // namespace qelvo::adapter
