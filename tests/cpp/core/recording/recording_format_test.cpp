#include <gtest/gtest.h>

#include <string>

#include "core/recording/clock_text.hpp"
#include "core/recording/recording.hpp"
#include "core/recording/redact.hpp"

namespace qelvo::core {
namespace {

Recording sample() {
  Recording r;
  r.call_id = "call-1-0";
  r.recorded_at = "2025-03-04T09:05:03.007Z";
  r.input.prompt = {
      LanguageModelPromptMessage{MessageRole::User, {ContentPart::text_part("hi")}, {}}};
  r.input.options = json::parse(R"({"temperature":0.7})").value();
  r.provider =
      ProviderRecord{"openai", "gpt-4o", std::nullopt, "explicit", std::nullopt, std::nullopt};
  HttpExchange failed;
  failed.request = HttpRecord{
      "post", "http://h/v1?a=1", {{"Authorization", "[REDACTED]"}, {"A", "1"}, {"A", "2"}}, "{}"};
  failed.timing.latency_ms = 5;
  failed.error = "line\nfeed \"quoted\"\ttab";
  HttpExchange streamed;
  streamed.attempt = 1;
  streamed.request = HttpRecord{"post", "http://h/v1", {}, std::nullopt};
  streamed.response =
      ResponseRecord{200, {{"content-type", "text/event-stream"}}, "data: x", 3, 12};
  r.exchanges = {failed, streamed};
  r.outcome = OutcomeRecord{OutcomeStatus::Success, "stop", std::nullopt, json::Value(nullptr)};
  r.complete = true;
  r.transport_closed = true;
  return r;
}

TEST(RecordingFormat, WritesTheKeysInOrderAndLeavesOutOnlyTheOmittableOnes) {
  Recording r = sample();
  r.outcome.usage.reset();
  EXPECT_EQ(
      serialize_recording(r),
      R"({"schema":1,"call_id":"call-1-0","recorded_at":"2025-03-04T09:05:03.007Z",)"
      R"("input":{"prompt":[{"role":"user","content":[{"type":"text","text":"hi"}],"provider_options":null}],)"
      R"("options":{"temperature":0.7}},"provider":{"provider":"openai","model_id":"gpt-4o","base_url":null,)"
      R"("api_key_source":"explicit","profile":null,"provider_options":null},"exchanges":[)"
      R"({"attempt":0,"request":{"method":"post","url":"http://h/v1?a=1","headers":[["Authorization","[REDACTED]"],["A","1"],["A","2"]],"body":"{}"},)"
      R"("response":null,"timing":{"latency_ms":5,"ttfb_ms":null},"error":"line\nfeed \"quoted\"\ttab","finalized":true},)"
      R"({"attempt":1,"request":{"method":"post","url":"http://h/v1","headers":[],"body":null},)"
      R"("response":{"status":200,"headers":[["content-type","text/event-stream"]],"body":"data: x","stream_chunks":3,"ttfb_ms":12},)"
      R"("timing":{"latency_ms":0,"ttfb_ms":null},"error":null,"finalized":true}],)"
      R"("outcome":{"status":"success","finish_reason":"stop","error":null,"usage":null},"complete":true,"transport_closed":true})");
  r.session_id = "s";
  r.step = 0;
  EXPECT_TRUE(
      serialize_recording(r).ends_with(R"("transport_closed":true,"session_id":"s","step":0})"));
}

TEST(RecordingFormat, ALineReadsBackToTheSameRecord) {
  Recording r = sample();
  r.session_id = "s";
  r.step = 4;
  json::Expected<Recording> back = read_recording(serialize_recording(r) + " \r\n");
  ASSERT_TRUE(back) << back.error().to_string();
  r.outcome.usage.reset();  // a JSON null reads back as absent
  EXPECT_EQ(*back, r);
}

TEST(RecordingFormat, ReadingAppliesDefaultsAndSkipsUnknownKeys) {
  const std::string line =
      R"({"extra":[1],"schema":2,"call_id":"c","recorded_at":"t","input":{"prompt":[],"options":null,"x":1},)"
      R"("provider":{"provider":"p","model_id":"m","api_key_source":"unknown","more":{}},)"
      R"("exchanges":[{"attempt":0,"request":{"method":"PATCH","url":"u","headers":[]},"timing":{"latency_ms":1}}],)"
      R"("outcome":{"status":{"error":null}}})";
  json::Expected<Recording> r = read_recording(line);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->schema, 2u);
  EXPECT_FALSE(r->complete);
  EXPECT_FALSE(r->transport_closed);
  EXPECT_TRUE(r->exchanges[0].finalized);
  EXPECT_EQ(r->outcome.status, OutcomeStatus::Error);
}

TEST(RecordingFormat, ReadingFailuresNameTheProblemAndThePosition) {
  const std::string good = serialize_recording(sample());
  auto with = [&](std::string from, std::string to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    std::string starts;
  };
  const Case cases[] = {
      {with(R"("call_id":"call-1-0")", R"("call_id":"a","call_id":"b")"),
       "duplicate field `call_id`"},
      {with(R"(,"outcome":{"status":"success","finish_reason":"stop","error":null,"usage":null})",
            ""),
       "missing field `outcome`"},
      {with(R"("status":"success")", R"("status":"done")"),
       "unknown variant `done`, expected one of `pending`, `success`, `error`, `incomplete`, "
       "`cancelled`"},
      {with(R"("status":"success")", R"("status":"Success")"), "unknown variant `Success`"},
      {with(R"("schema":1)", R"("schema":-1)"), "invalid value"},
      {with(R"("status":200)", R"("status":70000)"), "invalid value"},
      {with(R"("attempt":1)", R"("attempt":1.5)"), "invalid type"},
      {with(R"("complete":true)", R"("complete":null)"), "invalid type"},
      {with(R"(["A","1"])", R"(["A"])"), "invalid length 1"},
      {good + " {}", "trailing characters"},
  };
  for (const Case& c : cases) {
    json::Expected<Recording> r = read_recording(c.text);
    ASSERT_FALSE(r) << c.starts;
    const std::string message = r.error().to_string();
    EXPECT_TRUE(message.starts_with(c.starts)) << message;
    EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << message;
  }
  std::string deep = good;
  deep.replace(deep.find("{\"temperature\":0.7}"), 19,
               std::string(127, '[') + std::string(127, ']'));
  EXPECT_FALSE(read_recording(deep));
}

TEST(RecordingFormat, TimestampsTruncateMillisecondsAndClampBeforeTheEpoch) {
  using namespace std::chrono;
  const auto at = sys_days{2025y / 3 / 4} + 9h + 5min + 3s + 7ms + 900us;
  EXPECT_EQ(utc_timestamp_text(at), "2025-03-04T09:05:03.007Z");
  EXPECT_EQ(utc_timestamp_text(sys_days{1999y / 12 / 31} + 23h + 59min + 59s + 999900us),
            "1999-12-31T23:59:59.999Z");
  EXPECT_EQ(utc_timestamp_text(system_clock::time_point{} - 5s), "1970-01-01T00:00:00.000Z");
}

TEST(Redaction, CredentialKeysAreReplacedAtAnyDepth) {
  for (std::string_view name :
       {"Authorization", "apiKey", "X-Api-Key", "key", "access_token", "x-auth-token",
        "client_secret", "TOKEN", "token_secret", "x-amz-security-token", "tokens_password",
        "a_member_name_longer_than_sixty_four_bytes_that_ends_with_api_key"}) {
    EXPECT_TRUE(is_sensitive_json_key(name)) << name;
  }
  for (std::string_view name :
       {"", "max_output_tokens", "max_tokens_key", "keys", "Accept", "user", "tokens",
        "cache_read_input_tokens", "toke", "auc",
        "a_member_name_longer_than_sixty_four_bytes_that_counts_input_tokens"}) {
    EXPECT_FALSE(is_sensitive_json_key(name)) << name;
  }
  json::Value value =
      json::parse(R"({"headers":{"Authorization":"Bearer x","Accept":"a"},)"
                  R"("provider_options":{"o":{"apiKey":"k","n":[{"key":{"deep":1}},{"v":2}]}},)"
                  R"("max_output_tokens":9})")
          .value();
  EXPECT_EQ(
      json::write(redact_json_value(value)),
      R"({"headers":{"Authorization":"[REDACTED]","Accept":"a"},)"
      R"("provider_options":{"o":{"apiKey":"[REDACTED]","n":[{"key":"[REDACTED]"},{"v":2}]}},)"
      R"("max_output_tokens":9})");
}

// A recorded URL shows neither the user information of its authority nor the values of
// credential query parameters; one that has neither, or whose '@' is past the authority, is
// recorded as it is.
TEST(Redaction, AUrlLosesItsUserInformationAndItsCredentialQueryValues) {
  const struct {
    std::string_view url;
    std::string_view recorded;
  } cases[] = {
      {"https://h.example/v1", "https://h.example/v1"},
      {"https://u:p@h.example/v1", "https://***@h.example/v1"},
      {"https://h.example/v1?key=k&a=1#key=f",
       "https://h.example/v1?key=[REDACTED]&a=1#key=[REDACTED]"},
      {"https://u:p@h.example/v1?api%5Fkey=x&alt=sse",
       "https://***@h.example/v1?api%5Fkey=[REDACTED]&alt=sse"},
      {"https://h.example/p@x?q=a@b", "https://h.example/p@x?q=a@b"},
      {"no scheme u@h ?token=t", "no scheme u@h ?token=[REDACTED]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(redact_url_query(c.url), c.recorded) << c.url;
}

// The credentials a file URL can carry: user information of any scheme, and the members of
// presigned and token-bearing URLs under any case. Each redacted form stays as it is when
// redacted again, so a text that passes two writers shows the same.
TEST(Redaction, AFileUrlShowsNoCredentialOfAnyKind) {
  const struct {
    std::string_view url;
    std::string_view shown;
  } cases[] = {
      {"https://alice:S3CRET@files.example.com/r.pdf", "https://***@files.example.com/r.pdf"},
      {"ftp://bob:S3CRET@files.example.com/r.pdf", "ftp://***@files.example.com/r.pdf"},
      {"https://alice@files.example.com/r.pdf", "https://***@files.example.com/r.pdf"},
      {"https://b.s3.amazonaws.com/r.pdf?X-Amz-Algorithm=AWS4-HMAC-SHA256"
       "&X-Amz-Credential=AKIA%2F20250101%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20250101T0"
       "&X-Amz-Expires=60&X-Amz-SignedHeaders=host&X-Amz-Security-Token=S3CRET"
       "&X-Amz-Signature=S3CRET",
       "https://b.s3.amazonaws.com/r.pdf?X-Amz-Algorithm=AWS4-HMAC-SHA256"
       "&X-Amz-Credential=[REDACTED]&X-Amz-Date=20250101T0&X-Amz-Expires=60"
       "&X-Amz-SignedHeaders=host&X-Amz-Security-Token=[REDACTED]&X-Amz-Signature=[REDACTED]"},
      {"https://storage.googleapis.com/b/r.pdf?X-Goog-Credential=sa%40p&X-Goog-Signature=ab",
       "https://storage.googleapis.com/b/r.pdf?X-Goog-Credential=[REDACTED]"
       "&X-Goog-Signature=[REDACTED]"},
      {"https://b.s3.amazonaws.com/r.pdf?AWSAccessKeyId=AKIA&Expires=1&Signature=S3CRET",
       "https://b.s3.amazonaws.com/r.pdf?AWSAccessKeyId=[REDACTED]&Expires=1"
       "&Signature=[REDACTED]"},
      {"https://a.blob.core.windows.net/c/r.pdf?sv=2022-11-02&sp=r&SIG=S3CRET",
       "https://a.blob.core.windows.net/c/r.pdf?sv=2022-11-02&sp=r&SIG=[REDACTED]"},
      {"https://x.example/r.pdf?ACCESS_TOKEN=a&Token=b&KEY=c&size=1",
       "https://x.example/r.pdf?ACCESS_TOKEN=[REDACTED]&Token=[REDACTED]&KEY=[REDACTED]&size=1"},
      {"https://x.example/cb#access_token=S3CRET&state=s",
       "https://x.example/cb#access_token=[REDACTED]&state=s"},
      {"https://x.example/r.pdf#page=2", "https://x.example/r.pdf#page=2"},
      {"https://x.example/r.pdf?signed=1&keys=2&sigma=3",
       "https://x.example/r.pdf?signed=1&keys=2&sigma=3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
    EXPECT_EQ(redact_url(c.shown), c.shown) << c.url;
  }
}

TEST(Redaction, EveryUrlQuotedInATextIsRedactedAndTheRestKept) {
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"no url here: a://", "no url here: a://"},
      {"://x?token=t", "://x?token=[REDACTED]"},
      {R"(reads files by s3://, not "https://u:p@h.example/a?sig=s&b=1": give one)",
       R"(reads files by s3://, not "https://***@h.example/a?sig=[REDACTED]&b=1": give one)"},
      {"first https://h/a?key=1 then 'ftp://u:p@f/x' and <gs://b/o?token=2>",
       "first https://h/a?key=[REDACTED] then 'ftp://***@f/x' and "
       "<gs://b/o?token=[REDACTED]>"},
      {"ends with http://u:p@h", "ends with http://***@h"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(redact_urls_in_text(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace qelvo::core
