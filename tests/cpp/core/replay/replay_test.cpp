/*
 * Checks how a recorded call is matched to a new one, which of its HTTP exchanges supplies the
 * replayed answer, and how recordings are read back from JSONL. Small builders make prompts,
 * recordings and call options, and the tests change single fields of these to move one decision at
 * a time. Matching picks a recording by prompt and temperature; selection then yields a successful
 * body, or the error status that ended a failed call. Everything runs in memory, with no network
 * or files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/replay/replay.hpp"

namespace qelvo::core {
namespace {

LanguageModelPromptMessage message(MessageRole role, std::string text) {
  return LanguageModelPromptMessage{role, {ContentPart::text_part(std::move(text))}, {}};
}

// Builds a recording with one finished 200 exchange. The provider "p" and model "m" must stay
// equal to those given to the matcher below, or scoring rejects the recording. An Error status
// changes only the outcome and its text, so the exchange still looks successful.
Recording recorded(std::vector<LanguageModelPromptMessage> prompt, std::string body,
                   OutcomeStatus status = OutcomeStatus::Success) {
  Recording r;
  r.input.prompt = std::move(prompt);
  r.provider = ProviderRecord{"p", "m", std::nullopt, "unknown", std::nullopt, std::nullopt};
  HttpExchange e;
  e.response = ResponseRecord{200, {}, std::move(body), std::nullopt, std::nullopt};
  r.exchanges = {e};
  r.outcome.status = status;
  if (status == OutcomeStatus::Error) r.outcome.error = "API call error: overloaded";
  return r;
}

CallOptions asking(std::vector<LanguageModelPromptMessage> prompt) {
  CallOptions o;
  o.prompt = std::move(prompt);
  return o;
}

TEST(ScoringMatcher, ScoresEqualMessagesThenTheCommonPrefixThenTemperature) {
  const ScoringMatcher matcher("p", "m");
  const auto S = message(MessageRole::System, "S");
  const CallOptions call = asking({S, message(MessageRole::User, "hello world")});
  // One equal leading message gives 100, the shared "hello " of the next gives 6, and the
  // temperature, unset on both sides, gives the last 1.
  EXPECT_EQ(matcher.score(call, recorded({S, message(MessageRole::User, "hello there")}, "")),
            106u + 1);
  // "S" and "S2" share one character, and scoring stops at that first differing message: the equal
  // user message after it adds nothing.
  EXPECT_EQ(matcher.score(call, recorded({message(MessageRole::System, "S2"),
                                          message(MessageRole::User, "hello world")},
                                         "")),
            1u + 1);
  // No score at all, as opposed to a low one: a different model or an empty prompt rules the
  // recording out.
  Recording other_model = recorded({S}, "");
  other_model.provider.model_id = "x";
  EXPECT_FALSE(matcher.score(call, other_model));
  EXPECT_FALSE(matcher.score(asking({}), recorded({S}, "")));

  Recording hot = recorded({S}, "hot");
  // The recording keeps its temperature in the options JSON while the call has a field for it, so
  // the match has to compare across the two forms.
  hot.input.options = json::parse(R"({"temperature":0.7})").value();
  const std::vector<Recording> both = {recorded({S}, "plain"), hot};
  CallOptions warm = asking({S});
  warm.temperature = 0.7;
  // Both prompts match equally and "hot" stands second, so only the temperature can make it win.
  EXPECT_EQ((*matcher.find_best_recording(warm, both))->exchanges[0].response->body, "hot");
  EXPECT_EQ((*matcher.find_best_recording(asking({S}), both))->exchanges[0].response->body,
            "plain");
  // On equal scores the earlier recording wins, which keeps the choice deterministic.
  const std::vector<Recording> twins = {recorded({S}, "first"), recorded({S}, "second")};
  EXPECT_EQ((*matcher.find_best_recording(asking({S}), twins))->exchanges[0].response->body,
            "first");
}

TEST(ReplaySelection, TakesTheLatestSuccessfulExchange) {
  Recording r = recorded({}, "ok");
  HttpExchange retry_failed;
  retry_failed.response = ResponseRecord{429, {}, "slow", std::nullopt, std::nullopt};
  retry_failed.error = "HTTP 429";
  // The failed attempt goes in front, so the good exchange moves to index 1, which the steps below
  // change.
  r.exchanges.insert(r.exchanges.begin(), retry_failed);
  EXPECT_EQ(*select_replay_exchange(r), "ok");
  r.exchanges[1].finalized = false;
  EXPECT_EQ(select_replay_exchange(r).error().to_string(),
            "invalid argument: mock replay: recording has no successful (2xx, finalized, "
            "error-free) response");
  // A fresh exchange drops the finalized = false set above. It now counts as successful but has no
  // body, which is reported as an error of its own.
  r.exchanges[1] = HttpExchange{};
  r.exchanges[1].response = ResponseRecord{200, {}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(select_replay_exchange(r).error().to_string(),
            "invalid argument: mock replay: response has no body");
  // A stream its consumer dropped before any finish is never replayed.
  Recording dropped = recorded({}, "data: {}", OutcomeStatus::Cancelled);
  // The exchange still has status 200 and a body, so neither of these is enough to make it
  // replayable.
  dropped.exchanges[0].error = "abandoned";
  EXPECT_FALSE(select_replay_exchange(dropped));
}

// A call that an error status failed replays as that answer: its last attempt's. Any other end
// leaves the recording to the selection of its successful answer.
TEST(ReplaySelection, FindsTheErrorStatusThatFailedTheCall) {
  const auto refused = [](std::uint16_t status) {
    HttpExchange e;
    e.response = ResponseRecord{status, {}, "slow", std::nullopt, std::nullopt};
    e.error = "HTTP " + std::to_string(status);
    return e;
  };
  Recording failed = recorded({}, "", OutcomeStatus::Error);
  // Two refusals with different statuses show which attempt is taken: 503, the last.
  failed.exchanges = {refused(429), refused(503)};
  ASSERT_NE(failed_call_answer(failed), nullptr);
  EXPECT_EQ(failed_call_answer(failed)->status, 503);

  // Each row breaks one condition for replaying the failure, and the result must then be null.
  const struct {
    const char* what;
    void (*change)(Recording&);
  } others[] = {
      {"a retry got its answer",
       [](Recording& r) {
         r.exchanges.push_back(recorded({}, "ok").exchanges[0]);
         r.outcome = OutcomeRecord{OutcomeStatus::Success, "stop", std::nullopt, std::nullopt};
       }},
      {"the last attempt got no response",
       [](Recording& r) {
         HttpExchange lost;
         lost.error = "connection refused";
         r.exchanges.push_back(lost);
       }},
      {"the last exchange is not over", [](Recording& r) { r.exchanges.back().finalized = false; }},
      {"the call ended otherwise",
       [](Recording& r) {
         // The exchanges stay as they were, so the outcome alone decides here.
         r.outcome = OutcomeRecord{OutcomeStatus::Incomplete, {}, {}, {}};
       }},
      {"no attempt was made", [](Recording& r) { r.exchanges.clear(); }},
  };
  for (const auto& other : others) {
    // A fresh copy for each row, so that changes do not add up.
    Recording r = failed;
    other.change(r);
    EXPECT_EQ(failed_call_answer(r), nullptr) << other.what;
  }
}

TEST(RecordingsJsonl, CountsEveryLineAndRefusesEmptyText) {
  // Lines holding only whitespace or a carriage return count as blank, so this text has no
  // recordings.
  EXPECT_EQ(read_recordings_jsonl(" \n\r\n").error().to_string(),
            "invalid argument: no recordings");
  auto bad = read_recordings_jsonl("\n\n{\"schema\":\n[]");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("invalid argument: recordings line 3: "))
      << bad.error();
}

TEST(RecordingsJsonl, SkipsAndCountsLinesThatDoNotParse) {
  const std::string good = serialize_recording(recorded({message(MessageRole::User, "a")}, "x"));
  const std::string torn = good.substr(0, good.size() / 2);
  SkippedLines skipped;
  auto read =
      read_recordings_jsonl(good + "\n\n" + torn + good + "\n" + torn + "\n" + good, &skipped);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), 2u);
  EXPECT_EQ(skipped.count, 2u);
  EXPECT_EQ(skipped.first_line, 3u);
  EXPECT_NE(skipped.first_error.find(" at line 1 column "), std::string::npos)
      << skipped.first_error;
}

}  // namespace
}  // namespace qelvo::core
