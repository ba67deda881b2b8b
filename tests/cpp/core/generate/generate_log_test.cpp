#include "core/generate/generate_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/generate/fake_model.hpp"
#include "core/generate/generate.hpp"

namespace qelvo::core {
namespace {

using testing::run;

class LogLines final : public GenerateLogSink {
 public:
  explicit LogLines(bool enabled) : enabled_(enabled) {}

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
  void generate_end(bool ok, std::uint64_t, std::string_view finish_reason) override {
    lines.push_back(std::string("end ") + (ok ? "true " : "false ") + std::string(finish_reason));
  }

  std::vector<std::string> lines;

 private:
  bool enabled_;
};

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
  EXPECT_EQ(installed.sink->lines, (std::vector<std::string>{"span fake.chat fake-1 text", "close",
                                                             "end true ContentFilter"}));

  installed.sink->lines.clear();
  model->generate = std::unexpected(testing::api_error("x"));
  ASSERT_FALSE(run(run_generate_text(model, ModelPrompt("q"), {})));
  EXPECT_EQ(installed.sink->lines,
            (std::vector<std::string>{"span fake.chat fake-1 text", "close"}));

  installed.sink->lines.clear();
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
