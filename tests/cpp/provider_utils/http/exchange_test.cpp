/*
 * Checks which parts of an HTTP exchange are kept and in what form. The early tests call the
 * snapshot helpers directly, comparing masked headers and URLs, cut or repaired bodies, and the
 * two shapes of response headers (ordered pairs and map). The later tests send reports to a
 * MemoryRecorder under a call id and an attempt number, then read the merged call back by field or
 * as JSON text. Masking happens before a report reaches the recorder, so the recorder tests expect
 * text that is already redacted.
 */
#include "provider_utils/http/exchange.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/recording/memory_recorder.hpp"

namespace qelvo::http {
namespace {

using core::HeaderPairs;

// Case does not matter, and both `x-api-key` and `api_key` count. `KEY` is sensitive while `keys`
// is not, so a plain prefix test on `key` would fail here.
TEST(SensitiveHeaders, NamesTable) {
  for (const char* name :
       {"Authorization", "Proxy-Authorization", "x-api-key", "X-Goog-Api-Key", "api_key", "KEY",
        "Cookie", "Set-Cookie", "X-Amz-Security-Token", "x-auth-token", "token", "X-Client-Secret",
        "password", "cookie2", "x-amz-signature", "x-credential"}) {
    EXPECT_TRUE(core::is_sensitive_header(name)) << name;
  }
  for (const char* name :
       {"", "content-type", "anthropic-version", "keys", "accept", "x-request-id", "user-agent"}) {
    EXPECT_FALSE(core::is_sensitive_header(name)) << name;
  }
}

TEST(ExchangeSnapshots, RequestRecordMasksHeadersAndQuery) {
  const HeaderPairs headers = {{"Authorization", "Bearer sk"},
                               {"x-api-key", "k"},
                               {"X-Goog-Api-Key", "g"},
                               {"Cookie", "c=1"},
                               {"x-amz-security-token", "t"},
                               {"anthropic-version", "2023-06-01"},
                               {"content-type", "application/json"}};
  // `api%5Fkey` decodes to `api_key`, so a query name has to be decoded before it is judged, yet
  // the recorded URL keeps the spelling it came with. `alt=sse` and the fragment pass through
  // untouched.
  const core::HttpRecord post =
      snapshot_request({"post", "https://h.example/v1/m:stream?alt=sse&key=AIza&api%5Fkey=x#frag",
                        headers, std::string_view(R"({"a":1})")});
  EXPECT_EQ(post.method, "post");
  EXPECT_EQ(post.url,
            "https://h.example/v1/m:stream?alt=sse&key=[REDACTED]&api%5Fkey=[REDACTED]#frag");
  EXPECT_EQ(post.headers, (HeaderPairs{{"Authorization", "[REDACTED]"},
                                       {"x-api-key", "[REDACTED]"},
                                       {"X-Goog-Api-Key", "[REDACTED]"},
                                       {"Cookie", "[REDACTED]"},
                                       {"x-amz-security-token", "[REDACTED]"},
                                       {"anthropic-version", "2023-06-01"},
                                       {"content-type", "application/json"}}));
  EXPECT_EQ(post.body, R"({"a":1})");

  const HeaderPairs none;
  const core::HttpRecord get = snapshot_request({"get", "https://h.example/x?q=1", none, {}});
  EXPECT_EQ(get.url, "https://h.example/x?q=1");
  // User info is masked in the authority only. The `@` in the next URL belongs to the query value
  // `a@b`, and taking it for the end of user info would swallow the host.
  EXPECT_EQ(snapshot_request({"get", "http://u:PW@h.example/x?key=k", none, {}}).url,
            "http://***@h.example/x?key=[REDACTED]");
  EXPECT_EQ(snapshot_request({"get", "http://h.example/x?at=a@b", none, {}}).url,
            "http://h.example/x?at=a@b");
  EXPECT_FALSE(get.body);
  // The byte 0xFF can't occur in UTF-8, so it is replaced by U+FFFD, written EF BF BD. An empty
  // body, by contrast, is recorded as no body.
  EXPECT_EQ(snapshot_request({"post", "u", none, std::string_view("\xFF")}).body, "\xEF\xBF\xBD");
  EXPECT_FALSE(snapshot_request({"post", "u", none, std::string_view("")}).body);
}

TEST(ExchangeSnapshots, RecordedBodyLimit) {
  const std::size_t limit = kRecordedBodyLimit;
  // Exactly the limit is kept whole; one byte more is cut back to it.
  EXPECT_EQ(recorded_body(std::string(limit, 'a'))->size(), limit);
  EXPECT_EQ(recorded_body(std::string(limit + 1, 'a'))->size(), limit);
  // Byte 1048576 is the second byte of a two-byte character: that character is left out.
  EXPECT_EQ(recorded_body(std::string(limit - 1, 'a') + "\xC3\xA9")->size(), limit - 1);
  // Empty input has two outcomes: as a response body it is absent, while `recorded_text` returns
  // it as an empty string.
  EXPECT_FALSE(snapshot_response(500, {}, "").body);
  EXPECT_EQ(recorded_text(""), "");
  EXPECT_EQ(recorded_text("ok\xFF"), "ok\xEF\xBF\xBD");
}

TEST(ExchangeSnapshots, ResponseHeaders) {
  const HeaderPairs wire = {{"set-cookie", "a=1"},
                            {"Content-Type", "text/plain"},
                            {"set-cookie", "b=2"},
                            {"x-note", "caf\xC3\xA9"},
                            {"x-request-id", "r1"}};
  // Order and repeated lines survive and names become lower case. The non-ASCII value of `x-note`
  // comes out empty instead of being repaired as a body would be.
  EXPECT_EQ(redacted_response_headers(wire), (HeaderPairs{{"set-cookie", "[REDACTED]"},
                                                          {"content-type", "text/plain"},
                                                          {"set-cookie", "[REDACTED]"},
                                                          {"x-note", ""},
                                                          {"x-request-id", "r1"}}));
  // Five lines give four keys because the two `set-cookie` lines share one. The map holds that
  // cookie in clear, so `redacted_header_map` has to run before its content may be recorded.
  const auto map = response_header_map(wire);
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at("set-cookie"), "b=2");  // unmasked, last value wins
  EXPECT_EQ(map.at("content-type"), "text/plain");
  HeaderPairs masked = redacted_header_map(map);
  // Sorting keeps the comparison independent of the order in which the map yields its entries.
  std::sort(masked.begin(), masked.end());
  EXPECT_EQ(masked, (HeaderPairs{{"content-type", "text/plain"},
                                 {"set-cookie", "[REDACTED]"},
                                 {"x-note", ""},
                                 {"x-request-id", "r1"}}));
}

TEST(ExchangeReports, ReachTheRecorderOnlyWithAContext) {
  auto recorder = std::make_shared<core::MemoryRecorder>();
  const std::optional<core::RecordingContext> ctx = core::RecordingContext{"call-1", recorder};
  const HeaderPairs headers = {{"Authorization", "Bearer sk"}};
  const RequestView request{"post", "https://h/x", headers, std::string_view("{}")};

  // Without a context there is no recorder to report to, and the call has to be harmless: the
  // count below stays 0.
  record_exchange(std::nullopt, request, 0, 5, "API call error: HTTP 503", std::nullopt);
  finalize_exchanges(std::nullopt);
  EXPECT_EQ(recorder->event_count(), 0u);

  record_exchange(ctx, request, 0, 12, "API call error: HTTP 503",
                  snapshot_response(503, {{"x-request-id", "r"}}, "busy"));
  record_exchange(ctx, request, 1, 3, "", std::nullopt);
  finalize_exchanges(ctx);
  const auto call = recorder->call("call-1");
  ASSERT_TRUE(call);
  ASSERT_EQ(call->exchanges.size(), 2u);
  const core::HttpExchange& first = call->exchanges[0];
  // Comparing the whole text pins the order of the keys and shows that absent values such as
  // `stream_chunks` and `ttfb_ms` are written as null, not left out.
  EXPECT_EQ(core::to_json_text(first),
            R"({"attempt":0,"request":{"method":"post","url":"https://h/x",)"
            R"("headers":[["Authorization","[REDACTED]"]],"body":"{}"},)"
            R"("response":{"status":503,"headers":[["x-request-id","r"]],"body":"busy",)"
            R"("stream_chunks":null},"timing":{"latency_ms":12,"ttfb_ms":null},)"
            R"("error":"API call error: HTTP 503","finalized":true})");
  EXPECT_EQ(call->exchanges[1].error, "");  // present even when empty
  EXPECT_FALSE(call->exchanges[1].response);
  EXPECT_TRUE(call->transport_closed);
}

// Call id and attempt number together identify an exchange, so a second report for attempt 1
// updates the stored entry and the size stays 1.
TEST(MemoryRecorder, MergesReportsOfOneAttempt) {
  core::MemoryRecorder recorder;
  core::HttpExchange connected;
  connected.attempt = 1;
  connected.response = core::ResponseRecord{200, {}, std::nullopt, std::nullopt, std::nullopt};
  // This report leaves the exchange open; the later one, with `finalized` at its default, closes
  // it.
  connected.finalized = false;
  recorder.exchange("c", connected);
  core::HttpExchange later;
  later.attempt = 1;
  later.timing.latency_ms = 9;
  recorder.exchange("c", later);  // no response: the earlier one stays
  // Attempt 7 was not reported before, so its data is dropped: no exchange is created and attempt
  // 1 gets no error.
  recorder.response_data("c", 7, core::ResponseRecord{}, "abandoned");  // no such attempt
  auto call = recorder.call("c");
  ASSERT_EQ(call->exchanges.size(), 1u);
  EXPECT_TRUE(call->exchanges[0].response);
  EXPECT_EQ(call->exchanges[0].timing.latency_ms, 9u);
  EXPECT_TRUE(call->exchanges[0].finalized);
  EXPECT_FALSE(call->exchanges[0].error);

  core::ResponseRecord streamed{200, {}, "data", 3, 4};
  // For a known attempt the response is replaced as a whole and the error set, even though the
  // exchange was already finalized.
  recorder.response_data("c", 1, streamed, "abandoned");
  call = recorder.call("c");
  EXPECT_EQ(call->exchanges[0].response, streamed);
  EXPECT_EQ(call->exchanges[0].error, "abandoned");
  EXPECT_EQ(core::to_json_text(streamed),
            R"({"status":200,"headers":[],"body":"data","stream_chunks":3,"ttfb_ms":4})");
}

}  // namespace
}  // namespace qelvo::http
