/*
 * Checks what generate and stream calls report to the installed log sink, and in which order.
 * LogLines turns the spans, ends and warnings it is given into lines of text, and InstalledSink
 * keeps it in the process-wide slot while a test runs. The sink has to be installed before the
 * call, and the test then compares the lines the call left behind. The lines pile up across calls,
 * so a test that makes several clears them in between.
 */
#include "core/generate/generate_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/generate/fake_model.hpp"
#include "core/generate/generate.hpp"

namespace qelvo::core {
namespace {

using testing::run;

// All kinds of event go into one list, so comparing the list checks their order against each other
// and not just that they happened.
class LogLines final : public GenerateLogSink {
 public:
  explicit LogLines(bool enabled) : enabled_(enabled) {}

  // The end of a span is seen only through this destructor. It writes into the sink's own list, so
  // a span must not outlive the LogLines that opened it.
  class Closer final : public Span {
   public:
    explicit Closer(std::vector<std::string>& lines) : lines_(lines) {}
    ~Closer() override { lines_.push_back("close"); }

   private:
    std::vector<std::string>& lines_;
  };

  bool enabled() const override { return enabled_; }
  std::unique_ptr<Span> open_span(std::string_view provider, std::string_view model,
                                  std::string_view modality) override {
    lines.push_back("span " + std::string(provider) + " " + std::string(model) + " " +
                    std::string(modality));
    return std::make_unique<Closer>(lines);
  }
  // The number in the middle is left out of the line, so the expected text does not depend on it.
  void generate_end(bool ok, std::uint64_t, std::string_view finish_reason) override {
    lines.push_back(std::string("end ") + (ok ? "true " : "false ") + std::string(finish_reason));
  }
  bool warnings_enabled() const override { return enabled_; }
  void warning(std::string_view call, std::string_view provider, std::string_view model,
               const Warning& warning) override {
    // The message is read only from a Warning::Other; for another kind get_if gives null and the
    // line ends in "?".
    const auto* other = std::get_if<Warning::Other>(&warning);
    lines.push_back("warning " + std::string(call) + " " + std::string(provider) + " " +
                    std::string(model) + " " + (other != nullptr ? other->message : "?"));
  }

  std::vector<std::string> lines;

 private:
  bool enabled_;
};

// Holds its own shared pointer, so the test can read the lines while the sink is installed. The
// destructor empties the slot, so the next test does not log into this sink.
struct InstalledSink {
  std::shared_ptr<LogLines> sink;
  explicit InstalledSink(bool enabled) : sink(std::make_shared<LogLines>(enabled)) {
    set_generate_log_sink(sink);
  }
  ~InstalledSink() { set_generate_log_sink(nullptr); }
};

TEST(GenerateLog, EndsOnlyASuccessfulGenerateAfterItsSpan) {
  InstalledSink installed(true);
  auto model = std::make_shared<testing::FakeModel>();
  model->generate->finish_reason.unified = UnifiedFinishReason::ContentFilter;
  ASSERT_TRUE(run(run_generate_text(model, ModelPrompt("q"), {})));
  // "close" stands before the end line: the span is already destroyed when the end is reported.
  // The reason is the enumerator's name, not the protocol word "content_filter".
  EXPECT_EQ(installed.sink->lines, (std::vector<std::string>{"span fake.chat fake-1 text", "close",
                                                             "end true ContentFilter"}));

  installed.sink->lines.clear();
  model->generate = std::unexpected(testing::api_error("x"));
  ASSERT_FALSE(run(run_generate_text(model, ModelPrompt("q"), {})));
  // A failed call still opens and closes its span but reports no end, not even one with false.
  EXPECT_EQ(installed.sink->lines,
            (std::vector<std::string>{"span fake.chat fake-1 text", "close"}));

  installed.sink->lines.clear();
  // The error still set in generate does not matter here, as streaming reads only stream_error and
  // items. A consumed stream gets a span but no end line, even when it succeeds.
  ASSERT_TRUE(run(consume_stream(model, ModelPrompt("q"), {})));
  EXPECT_EQ(installed.sink->lines,
            (std::vector<std::string>{"span fake.chat fake-1 text", "close"}));
}

TEST(GenerateLog, ADisabledTargetLogsNothing) {
  InstalledSink installed(false);
  auto model = std::make_shared<testing::FakeModel>();
  ASSERT_TRUE(run(run_generate_text(model, ModelPrompt("q"), {})));
  EXPECT_TRUE(installed.sink->lines.empty());
}

}  // namespace
}  // namespace qelvo::core

namespace qelvo::core {
namespace {

// Each call logs every warning it hands back once, the options reader's and the model's, named by
// its call kind; a stream does so as it hands out its StreamStart.
TEST(GenerateLog, EveryWarningOfACallIsLoggedOnceUnderItsCallKind) {
  InstalledSink installed(true);
  auto model = std::make_shared<testing::FakeModel>();
  model->generate->warnings = {Warning::other("from the model")};
  model->items = {StreamItem(StreamPart(StreamPart::StreamStart{{Warning::other("streamed")}})),
                  StreamItem(testing::text_delta("hi"))};
  const auto options = [] {
    GenerateTextOptions o;
    o.warnings = {Warning::other("noticed")};
    return o;
  };
  // Keeps only the warning lines, cut after the 8 characters of "warning ", and so hides the span
  // and end lines. It also clears the list, so each check sees only what was logged since the one
  // before.
  const auto warnings_only = [&] {
    std::vector<std::string> out;
    for (const std::string& line : installed.sink->lines)
      if (line.starts_with("warning ")) out.push_back(line.substr(8));
    installed.sink->lines.clear();
    return out;
  };
  using Lines = std::vector<std::string>;

  ASSERT_TRUE(run(run_generate_text(model, ModelPrompt("q"), options())));
  EXPECT_EQ(warnings_only(), (Lines{"generate_text fake.chat fake-1 noticed",
                                    "generate_text fake.chat fake-1 from the model"}));
  ASSERT_TRUE(run(generate_chat_completion(model, ModelPrompt("q"), options())));
  // The log names the call the user made: a chat completion reports generate_text_as_openai and
  // not generate_text. The options' warning comes before the model's.
  EXPECT_EQ(warnings_only(), (Lines{"generate_text_as_openai fake.chat fake-1 noticed",
                                    "generate_text_as_openai fake.chat fake-1 from the model"}));
  ASSERT_TRUE(run(consume_stream(model, ModelPrompt("q"), options())));
  EXPECT_EQ(warnings_only(), (Lines{"consume_stream_text fake.chat fake-1 noticed",
                                    "consume_stream_text fake.chat fake-1 streamed"}));
  // A call that fails hands back no result: its own warnings are in the log alone.
  model->generate = std::unexpected(testing::api_error("x"));
  ASSERT_FALSE(run(generate_chat_completion(model, ModelPrompt("q"), options())));
  EXPECT_EQ(warnings_only(), (Lines{"generate_text_as_openai fake.chat fake-1 noticed"}));
  // A stream with no warnings of the call's own is wrapped for the log alone.
  auto stream = run(run_stream_text(model, ModelPrompt("q"), {}));
  ASSERT_TRUE(stream);
  EXPECT_EQ(warnings_only(), Lines{});  // not before its StreamStart is handed out
  // Pulling the items is what hands out the StreamStart, and with it the warning. The loop needs
  // no body, as next() returns an empty optional at the end.
  while (run(stream->stream->next())) {
  }
  EXPECT_EQ(warnings_only(), (Lines{"stream_text fake.chat fake-1 streamed"}));
}

// Turning the log off must not swallow the warning: it still reaches the caller in the result.
TEST(GenerateLog, WarningsOfACallWithTheLogOffAreOnlyInItsResult) {
  InstalledSink installed(false);
  auto model = std::make_shared<testing::FakeModel>();
  model->generate->warnings = {Warning::other("from the model")};
  auto result = run(run_generate_text(model, ModelPrompt("q"), {}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->warnings.size(), 1u);
  EXPECT_TRUE(installed.sink->lines.empty());
}

}  // namespace
}  // namespace qelvo::core
