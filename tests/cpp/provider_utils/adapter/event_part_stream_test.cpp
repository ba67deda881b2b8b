// The shared stream state machine, block tracker and tool-call accumulator, driven by a toy
// protocol without a server: each frame is one command such as "text a hi" or "tool 1 x {".

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "provider_utils/adapter/block_tracker.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/tool_call_accumulator.hpp"
#include "testing/scripted_chunks.hpp"

namespace qelvo::adapter {
namespace {

using core::StreamPart;
using Frame = std::string;

// "text <id> <delta>", "reason <id> <delta>", "end-text <id>", "end-reason <id>",
// "tool <index> <id> <fragment>",
// "whole" (the answer is whole: the body may end), "fail", "done", "read-error" (the source
// fails), anything else is ignored.
class ToyHandler final : public StreamHandler<Frame> {
 public:
  void on_frame(Frame& frame, PartEmitter& out) override {
    std::istringstream in(frame);
    std::string verb, a, b, c;
    in >> verb >> a >> b >> c;
    if (verb == "text") blocks_.text_delta(out, a, b);
    if (verb == "reason") blocks_.reasoning_delta(out, a, b);
    if (verb == "end-text") blocks_.end_text(out, a);
    if (verb == "end-reason") blocks_.end_reasoning(out, a);
    if (verb == "tool") {
      const std::uint64_t index = std::stoull(a);
      ToolCallAccumulator::Call* call = tools_.find(index);
      if (call == nullptr) call = &tools_.start(out, index, b, "fn" + a);
      if (!c.empty()) tools_.append(out, *call, c);
    }
    if (verb == "fail") out.fail(core::CoreError::invalid_response_data("bad frame"));
    if (verb == "done") out.complete();
    if (verb == "whole") out.allow_body_end();
  }
  void on_body_end(PartEmitter& out) override {
    if (end_ == BodyEnd::Kit) StreamHandler::on_body_end(out);
    if (end_ == BodyEnd::Strict) out.fail(core::CoreError::invalid_response_data("cut"));
  }
  void close_blocks(PartEmitter& out) override {
    ++closings;
    blocks_.end_all(out);
    tools_.flush(out,
                 [](const ToolCallAccumulator::Call& call) { return json::Value(call.arguments); });
  }
  StreamPart::Finish finish(bool errored) override {
    StreamPart::Finish f;
    f.finish_reason.unified =
        errored ? core::UnifiedFinishReason::Error : core::UnifiedFinishReason::Stop;
    return f;
  }

  // What the end of the body means: nothing (the stream completes), a failure of the handler's
  // own, or the kit's rule.
  enum class BodyEnd { Lenient, Strict, Kit };
  BodyEnd end_ = BodyEnd::Lenient;
  int closings = 0;

 private:
  BlockTracker blocks_;
  ToolCallAccumulator tools_;
};

class ScriptedFrames final : public FrameSource<Frame> {
 public:
  explicit ScriptedFrames(std::deque<Frame> frames) : frames_(std::move(frames)) {}
  core::Task<std::optional<core::Result<Frame>>> next() override {
    ++pulls;
    if (frames_.empty()) co_return std::nullopt;
    Frame f = std::move(frames_.front());
    frames_.pop_front();
    if (f == "read-error")
      co_return core::Result<Frame>(std::unexpected(core::CoreError::invalid_response_data("io")));
    co_return core::Result<Frame>(std::move(f));
  }
  int pulls = 0;

 private:
  std::deque<Frame> frames_;
};

std::string label(const StreamPart& part) {
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        std::string out(T::tag);
        if constexpr (requires { out += p.id; }) out += " " + p.id;
        if constexpr (requires { out += p.delta; }) out += " " + p.delta;
        if constexpr (std::is_same_v<T, StreamPart::ToolCall>)
          out += " " + p.tool_call_id + " " + p.tool_name + " " + json::write(p.input);
        if constexpr (std::is_same_v<T, StreamPart::Finish>)
          out += " " + std::string(core::finish_reason_name(p.finish_reason.unified));
        if constexpr (std::is_same_v<T, StreamPart::Error>) out += " " + p.error.to_string();
        return out;
      },
      static_cast<const StreamPart::variant_type&>(part));
}

struct Outcome {
  std::vector<std::string> labels;
  int closings = 0;
  int pulls = 0;
};

// The first frame is pulled ahead, as the call runners do, and handed over.
using BodyEnd = ToyHandler::BodyEnd;

Outcome run(std::deque<Frame> frames, BodyEnd end = BodyEnd::Lenient) {
  return http::testing::run_task([&]() -> core::Task<Outcome> {
    auto source = std::make_unique<ScriptedFrames>(std::move(frames));
    ScriptedFrames* raw_source = source.get();
    std::optional<core::Result<Frame>> first = co_await source->next();
    auto handler = std::make_unique<ToyHandler>();
    handler->end_ = end;
    ToyHandler* raw_handler = handler.get();
    core::PartStreamPtr stream =
        make_event_part_stream<Frame>(std::move(first), std::move(source), std::move(handler), {});
    Outcome out;
    while (std::optional<core::StreamItem> item = co_await stream->next()) {
      EXPECT_TRUE(item->has_value());
      out.labels.push_back(label(**item));
    }
    EXPECT_FALSE(co_await stream->next()) << "an ended stream stays ended";
    out.closings = raw_handler->closings;
    out.pulls = raw_source->pulls;
    co_return out;
  }());
}

using Labels = std::vector<std::string>;

TEST(EventPartStream, ClosingSequenceAndExactlyOneFinish) {
  struct Case {
    const char* name;
    std::deque<Frame> frames;
    BodyEnd end;
    Labels expected;
  };
  const std::vector<Case> cases = {
      {"empty body", {}, BodyEnd::Lenient, {"StreamStart", "Finish stop"}},
      {"cut body of a strict protocol",
       {"text 0 a"},
       BodyEnd::Strict,
       {"StreamStart", "TextStart 0", "TextDelta 0 a", "TextEnd 0",
        "Error invalid response data: cut", "Finish error"}},
      {"error mid-stream closes open blocks, then stops reading",
       {"reason r x", "text 0 a", "fail", "text 0 never"},
       BodyEnd::Lenient,
       {"StreamStart", "ReasoningStart r", "ReasoningDelta r x", "TextStart 0", "TextDelta 0 a",
        "ReasoningEnd r", "TextEnd 0", "Error invalid response data: bad frame", "Finish error"}},
      {"first frame is an error",
       {"fail", "text 0 never"},
       BodyEnd::Lenient,
       {"StreamStart", "Error invalid response data: bad frame", "Finish error"}},
      {"source error",
       {"text 0 a", "read-error", "text 0 never"},
       BodyEnd::Lenient,
       {"StreamStart", "TextStart 0", "TextDelta 0 a", "TextEnd 0",
        "Error invalid response data: io", "Finish error"}},
      {"terminal event ends the stream before the body does",
       {"text 0 a", "end-text 0", "end-text 0", "done", "text 0 never"},
       BodyEnd::Strict,
       {"StreamStart", "TextStart 0", "TextDelta 0 a", "TextEnd 0", "Finish stop"}},
      {"the kit's rule: a body that ends before the answer is whole was cut",
       {"text 0 a"},
       BodyEnd::Kit,
       {"StreamStart", "TextStart 0", "TextDelta 0 a", "TextEnd 0",
        "Error API call error: connection closed before the stream completed", "Finish error"}},
      {"the kit's rule on an empty body",
       {},
       BodyEnd::Kit,
       {"StreamStart", "Error API call error: connection closed before the stream completed",
        "Finish error"}},
      {"the kit's rule once the answer is whole: frames are still read, the end is clean",
       {"text 0 a", "whole", "text 0 b"},
       BodyEnd::Kit,
       {"StreamStart", "TextStart 0", "TextDelta 0 a", "TextDelta 0 b", "TextEnd 0",
        "Finish stop"}},
      {"the kit's rule: the terminal event needs no allowance",
       {"text 0 a", "done"},
       BodyEnd::Kit,
       {"StreamStart", "TextStart 0", "TextDelta 0 a", "TextEnd 0", "Finish stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.frames, c.end);
    EXPECT_EQ(r.labels, c.expected);
    EXPECT_EQ(r.closings, 1);
  }
}

TEST(EventPartStream, ADeltaForAnEndedBlockOpensItAgain) {
  // No consumer ever sees a delta outside a Start ... End pair, whatever order the provider's
  // events come in; an end for a block that is not open writes nothing.
  const Outcome r = run({"reason r x", "end-reason r", "reason r y", "text 0 a", "end-text 0",
                         "end-text 0", "text 0 b", "end-reason r", "done"});
  EXPECT_EQ(r.labels, (Labels{"StreamStart", "ReasoningStart r", "ReasoningDelta r x",
                              "ReasoningEnd r", "ReasoningStart r", "ReasoningDelta r y",
                              "TextStart 0", "TextDelta 0 a", "TextEnd 0", "TextStart 0",
                              "TextDelta 0 b", "ReasoningEnd r", "TextEnd 0", "Finish stop"}));
}

TEST(EventPartStream, InterleavedToolDeltasAccumulateByIndexInFirstSeenOrder) {
  const Outcome r = run({"tool 2 b [", "tool 0 a {", "tool 2 b 1]", "tool 0 a }", "done"});
  EXPECT_EQ(r.labels, (Labels{"StreamStart", "ToolInputStart b", "ToolInputDelta b [",
                              "ToolInputStart a", "ToolInputDelta a {", "ToolInputDelta b 1]",
                              "ToolInputDelta a }", "ToolInputEnd b", R"(ToolCall b fn2 "[1]")",
                              "ToolInputEnd a", R"(ToolCall a fn0 "{}")", "Finish stop"}));
}

TEST(EventPartStream, HandsOverTheFirstFrameAndReadsPastTheTerminalEventOnlyToTheBodyEnd) {
  // The first frame was pulled by the caller. After the terminal event the rest of the body is
  // read to its end (so that the transport sees the stream end), and nothing of it is handled.
  const Outcome r = run({"text 0 a", "done", "text 0 never", "text 0 never"});
  EXPECT_EQ(r.labels,
            (Labels{"StreamStart", "TextStart 0", "TextDelta 0 a", "TextEnd 0", "Finish stop"}));
  EXPECT_EQ(r.pulls, 5);
}

}  // namespace
}  // namespace qelvo::adapter
