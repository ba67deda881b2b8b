/*
 * Checks which events a filter text lets through, how that text and the use of colour are chosen
 * from settings, and what a written line looks like. The table tests call the parsing and choosing
 * functions directly and need no subscriber. The fixture tests work on the one process-wide
 * subscriber, so the fixture resets it before and after each test. There an event passes the
 * filter, is formatted together with the entered span, and lands in a vector that the test reads
 * back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "provider_utils/logging/filter.hpp"
#include "provider_utils/logging/formatter.hpp"
#include "provider_utils/logging/log.hpp"
#include "provider_utils/logging/setup.hpp"

namespace qelvo::logging {
namespace {

// Starts with "qelvo", so a directive for qelvo covers this target, while one for qelvo_core does
// not.
constexpr std::string_view kHttp = "qelvo_provider_utils::http";

TEST(LogFilter, DirectivesTable) {
  struct Case {
    std::string filter;
    Level level;
    std::string target;
    bool enabled;
  };
  // The more specific directive decides. With "qelvo=trace,qelvo_provider_utils::http=off" the
  // http target loses even Error, while qelvo_core matches just the first directive and passes. A
  // lone level such as "warn" applies to targets that no other directive names. Targets match by
  // plain prefix: QELVO covers QELVO_x.
  const Case cases[] = {
      {"qelvo=debug", Level::Debug, std::string(kHttp), true},
      {"qelvo=debug", Level::Trace, std::string(kHttp), false},
      {"qelvo=debug", Level::Error, "hyper::client", false},  // only the module's own targets
      {"warn", Level::Warn, "anything", true},
      {"warn", Level::Info, std::string(kHttp), false},
      {"qelvo_core=debug", Level::Debug, "qelvo_core::generate", true},
      {"qelvo_core=debug", Level::Debug, std::string(kHttp), false},
      {"warn,qelvo_provider_utils=trace", Level::Trace, std::string(kHttp), true},
      {"warn,qelvo_provider_utils=trace", Level::Info, "qelvo_core::generate", false},
      {"qelvo=trace,qelvo_provider_utils::http=off", Level::Error, std::string(kHttp), false},
      {"qelvo=trace,qelvo_provider_utils::http=off", Level::Error, "qelvo_core", true},
      {"qelvo_core", Level::Trace, "qelvo_core::x", true},  // a bare target enables every level
      {"QELVO=DEBUG", Level::Debug, "QELVO_x", true},       // level names in any case
      {" qelvo = info , ", Level::Info, std::string(kHttp), true},
      {"qelvo=4", Level::Debug, std::string(kHttp), true},
      {"", Level::Error, std::string(kHttp), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + " / " + c.target);
    auto filter = EnvFilter::parse(c.filter);
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(filter.has_value()) << filter.error();
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled);
  }
  // One bad directive makes the whole parse fail; it is not skipped. An unknown level, an empty
  // side of "=", a second "=", an inner space and a span selector are all refused.
  for (const char* bad : {"qelvo=loud", "=debug", "qelvo=", "qelvo=debug=x", "a b", "x[span]=info",
                          "qelvo=verbose"}) {
    EXPECT_FALSE(EnvFilter::parse(bad).has_value()) << bad;
  }
}

TEST(LogSetup, FilterChoiceTable) {
  using O = std::optional<std::string_view>;
  struct Case {
    // In order of precedence. A log text that is not blank is taken whole; otherwise the first
    // usable level is appended to "qelvo=", and with none left the result is "qelvo=warn". So a
    // blank log with level_env "debug" gives "qelvo=debug", and arg is not consulted.
    O log, level_env, arg;
    std::string expected;
  };
  const Case cases[] = {
      {"qelvo_core=debug", "trace", "info", "qelvo_core=debug"},
      {" \t\xE3\x80\x80", "debug", {}, "qelvo=debug"},  // U+3000 is white space too
      {{}, {}, "info", "qelvo=info"},
      {{}, "trace", "error", "qelvo=trace"},
      {"", {}, {}, "qelvo=warn"},
      {"\xFF", " ", {}, "qelvo=warn"},     // not text, and blank
      {{}, " debug", {}, "qelvo= debug"},  // used untrimmed
      {{}, {}, " Info ", "qelvo= Info "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_filter_text(c.log, c.level_env, c.arg), c.expected);
  }
  // An unparsable choice falls back to "warn" for every target.
  const EnvFilter fallback = filter_or_fallback("qelvo=verbose");
  EXPECT_TRUE(fallback.enabled(Level::Warn, "libcurl"));
  EXPECT_FALSE(fallback.enabled(Level::Info, kHttp));
  // The untrimmed level that choose_filter_text passes on still parses, since spaces around a
  // level are ignored.
  EXPECT_TRUE(filter_or_fallback("qelvo= debug").enabled(Level::Debug, kHttp));
}

TEST(LogSetup, ColoursOnlyForATerminalUnlessTheEnvironmentSays) {
  using O = std::optional<std::string_view>;
  struct Case {
    // An unset variable (nullopt) and an empty one are separate inputs here, which is why the
    // trace below prints "<unset>".
    O no_color, force_color;
    bool terminal, expected;
  };
  const Case cases[] = {
      {{}, {}, true, true},   {{}, {}, false, false},    // a file or a pipe gets plain lines
      {"1", {}, true, false}, {"", {}, true, true},      // an empty NO_COLOR is no request
      {{}, "1", false, true}, {{}, "0", false, true},    // any value but the empty one forces
      {{}, "", false, false}, {"1", "1", false, false},  // NO_COLOR wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.no_color.value_or("<unset>") << " / "
                                      << c.force_color.value_or("<unset>") << " / " << c.terminal);
    EXPECT_EQ(colour_wanted(c.no_color, c.force_color, c.terminal), c.expected);
  }
}

// Collects the lines a subscriber writes.
struct Lines {
  // Held while a line is added, as a sink may be called from several threads. The tests read the
  // vector without it because they log from their own thread.
  std::mutex mutex;
  std::vector<std::string> lines;
  // The sink captures this, so the object must stay in place and outlive the subscriber that holds
  // the sink.
  LineSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
};

class InstalledSubscriber : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_logging_for_tests(); }
  // Runs before lines_ is destroyed, so no installed subscriber is left with a sink that points
  // into it.
  void TearDown() override { testing::reset_logging_for_tests(); }
  // The filter must be valid, since the parse result is dereferenced directly. A failed assertion
  // here returns from this helper, not from the calling test.
  void install(std::string_view filter, bool ansi) {
    ASSERT_TRUE(set_global_subscriber(
        std::make_shared<FmtSubscriber>(*EnvFilter::parse(filter), ansi, lines_.sink())));
  }
  Lines lines_;
};

TEST_F(InstalledSubscriber, PlainLinesShowSpansTargetMessageAndFields) {
  install("qelvo=debug", /*ansi=*/false);
  {
    Span span(Level::Debug, kHttp, "http_request",
              {{"method", "post"}, {"host", "api.example.com"}, {"attempt", 0u}}, nullptr);
    span.event(Level::Debug, kHttp, "request",
               {{"url", "https://api.example.com/v1"}, {"body_size", std::uint64_t{12}}});
    // Changes the field for later lines; the line already written keeps attempt=0.
    span.record("attempt", 1u);
    // Events logged while this guard lives carry the span. It ends with the block, so the "failed"
    // event below is printed without one.
    const auto entered = span.enter();
    event(Level::Warn, kHttp, "retry", {{"delay_ms", 15u}, {"reason", "api_call"}});
    event(Level::Trace, kHttp, "request_body", {{"body", "{}"}});  // filtered out
    event(Level::Error, "other_lib", "nope");                      // not a qelvo target
    // The line break and the escape byte must come out as visible text, so that one event stays on
    // one line.
    event(Level::Info, kHttp, "line\nbreak\x1b[31m");
  }
  event(Level::Error, "qelvo_core::generate", "failed", {{"status", 503u}});
  // Six events were logged; the Trace one and the other_lib one were filtered out.
  ASSERT_EQ(lines_.lines.size(), 4u);
  // 2026-01-02T03:04:05.123456Z DEBUG span{...}: target: message fields
  const std::string& first = lines_.lines[0];
  // The time stamp fills indexes 0 to 26 and a space follows at 27, so the level starts at 28.
  // Levels are padded on the left to five characters, as in " WARN".
  ASSERT_GT(first.size(), 28u);
  EXPECT_EQ(first[27], ' ');
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[26], 'Z');
  EXPECT_EQ(first.substr(28),
            "DEBUG http_request{method=post host=api.example.com attempt=0}: "
            "qelvo_provider_utils::http: request url=https://api.example.com/v1 body_size=12\n");
  EXPECT_EQ(lines_.lines[1].substr(28),
            " WARN http_request{method=post host=api.example.com attempt=1}: "
            "qelvo_provider_utils::http: retry delay_ms=15 reason=api_call\n");
  EXPECT_EQ(lines_.lines[2].substr(28),
            " INFO http_request{method=post host=api.example.com attempt=1}: "
            "qelvo_provider_utils::http: line\\nbreak\\x1b[31m\n");
  EXPECT_EQ(lines_.lines[3].substr(28), "ERROR qelvo_core::generate: failed status=503\n");
}

TEST_F(InstalledSubscriber, DisabledSpanLeavesEventsAtTheirOwnLevels) {
  install("qelvo=warn", /*ansi=*/false);
  Span span(Level::Debug, kHttp, "http_request", {{"attempt", 0u}}, nullptr);
  EXPECT_FALSE(span.is_enabled());
  // The event is judged by its own level, not by that of the disabled span, and is printed without
  // the span prefix.
  span.event(Level::Warn, kHttp, "retry");
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_EQ(lines_.lines[0].substr(28), " WARN qelvo_provider_utils::http: retry\n");
}

TEST_F(InstalledSubscriber, ColoursOnlyWhenAsked) {
  install("qelvo=info", /*ansi=*/true);
  event(Level::Info, kHttp, "hello", {{"n", 1}});
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_NE(lines_.lines[0].find('\x1b'), std::string::npos);
}

TEST_F(InstalledSubscriber, SetUpRunsOnceAndRespectsOtherSubscribers) {
  // Variables inherited from the caller's environment would make the set-up install a subscriber.
  unsetenv("QELVO_LOG");
  unsetenv("QELVO_LOG_LEVEL");
  // Nothing asked for: the first request installs nothing and leaves the set-up unrun.
  auto_init_logging();
  EXPECT_FALSE(subscriber_installed());
  EXPECT_FALSE(enabled(Level::Error, kHttp));

  // Another component's subscriber wins; the set-up then never installs its own.
  install("off", false);
  init_logging_with_level("debug");
  EXPECT_FALSE(enabled(Level::Debug, kHttp));
  // Also lets the set-up run again, which the auto_init_logging call below depends on.
  testing::reset_logging_for_tests();

  // Being present is enough to request logging; the empty value then selects the default
  // "qelvo=warn", which leaves out libcurl.
  setenv("QELVO_LOG", "", 1);  // present, though empty
  setenv("NO_COLOR", "1", 1);
  auto_init_logging();
  EXPECT_TRUE(subscriber_installed());
  EXPECT_TRUE(enabled(Level::Warn, kHttp));
  EXPECT_FALSE(enabled(Level::Info, kHttp));
  EXPECT_FALSE(enabled(Level::Warn, "libcurl"));
  // Later calls change nothing.
  init_logging_with_level("trace");
  EXPECT_FALSE(enabled(Level::Info, kHttp));
  // The environment belongs to the process and would otherwise leak into later tests.
  unsetenv("QELVO_LOG");
  unsetenv("NO_COLOR");
}

}  // namespace
}  // namespace qelvo::logging
