// The request description's translation to the wire, the log forms of URLs, and the back-off
// arithmetic of the retry loop.

#include "provider_utils/http/request.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "provider_utils/http/body.hpp"
#include "provider_utils/http/retry.hpp"

namespace qelvo::http {
namespace {

// For requests that are expected to be valid. A refusal is reported as a test failure and gives an
// empty list, so the caller's comparison still runs.
WireHeaders wire_headers(HeaderList headers, RequestBody body = EmptyBody{}) {
  HttpRequest r;
  r.url = "https://api.example.com/v1";
  r.headers = std::move(headers);
  r.body = std::move(body);
  auto wire = build_client_request(r);
  EXPECT_TRUE(wire) << wire.error();
  return wire ? wire->headers : WireHeaders{};
}

TEST(BuildClientRequest, RefusesInvalidHeaderNamesAndValues) {
  struct Case {
    // `error` is the whole message. It quotes the offending value for ordinary names, but for
    // `Authorization` and `x-api-key` it shows [REDACTED], since a malformed secret is still a
    // secret.
    std::string name, value, error;
  } cases[] = {
      {"bad name", "v", "invalid argument: invalid header name: bad name"},
      {"x:y", "v", "invalid argument: invalid header name: x:y"},
      {"", "v", "invalid argument: invalid header name: "},
      {"X-Note", "line\n", "invalid argument: invalid header value for X-Note: line\n"},
      {"X-Del", "a\x7f", "invalid argument: invalid header value for X-Del: a\x7f"},
      {"Authorization", "Bearer s\r",
       "invalid argument: invalid header value for Authorization: [REDACTED]"},
      {"x-api-key", "k\x01", "invalid argument: invalid header value for x-api-key: [REDACTED]"},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    // The header under test stands between a good one and another bad one, and the error has to
    // speak of the middle one: headers are examined in order and the first bad one ends the check.
    r.headers = {{"ok", "fine"}, {c.name, c.value}, {"bad name", "never examined"}};
    auto wire = build_client_request(r);
    ASSERT_FALSE(wire) << c.name;
    EXPECT_EQ(wire.error().to_string(), c.error);
  }
}

// These headers describe the framing or the connection, which the transport decides. A caller's
// Content-Length of 5 would contradict the 11 bytes of `hello world` sent here. Names are matched
// without regard to case, and the message repeats the caller's spelling.
TEST(BuildClientRequest, RefusesFramingAndConnectionHeadersFromCallers) {
  for (const char* name :
       {"Content-Length", "transfer-encoding", "Host", "Connection", "Keep-Alive", "Upgrade", "TE",
        "Trailer", "Expect", "Proxy-Connection"}) {
    HttpRequest r;
    r.url = "https://api.example.com/v1";
    r.headers = {{"x-ok", "1"}, {name, "5"}};
    r.body = RawBody{"hello world", "text/plain"};
    auto wire = build_client_request(r);
    ASSERT_FALSE(wire) << name;
    EXPECT_EQ(wire.error().to_string(), std::string("invalid argument: header not allowed: ") +
                                            name + " (the transport sets it)");
  }
}

TEST(BuildClientRequest, AcceptsTabsUtf8AndEmptyValuesAndLowerCasesNames) {
  // Only the names change. The tab is the one control character that these tests let through, and
  // the two bytes of `é` are passed on as they are.
  const auto h = wire_headers({{"X-Tab", "a\tb"}, {"X-Utf8", "caf\xC3\xA9"}, {"X-Empty", ""}});
  EXPECT_EQ(h, (WireHeaders{{"x-tab", "a\tb"}, {"x-utf8", "caf\xC3\xA9"}, {"x-empty", ""}}));
}

// Names go out in lower case, so `X-Trace` and `x-trace` would end up as two lines of one name;
// the later value takes the place of the first. Lines spelled alike are all kept, except for
// `authorization`. A JSON body adds its Content-Type only if the caller gave none, whereas a raw
// body always brings its own, because a multipart body can't be read without the matching
// boundary.
TEST(BuildClientRequest, SendsOneLinePerAmbiguousName) {
  struct Case {
    const char* what;
    HeaderList headers;
    RequestBody body;
    WireHeaders expect;
  } cases[] = {
      {"two spellings, later wins at the first place",
       {{"X-Trace", "1"}, {"accept", "a"}, {"x-trace", "2"}},
       EmptyBody{},
       {{"x-trace", "2"}, {"accept", "a"}}},
      {"same spelling of an ordinary name: every line",
       {{"x-tag", "1"}, {"x-tag", "2"}},
       EmptyBody{},
       {{"x-tag", "1"}, {"x-tag", "2"}}},
      {"two Authorization lines never go out",
       {{"authorization", "a"}, {"authorization", "b"}},
       EmptyBody{},
       {{"authorization", "b"}}},
      {"JSON body keeps the caller's Content-Type",
       {{"Content-Type", "application/vnd+json"}},
       JsonBody{json::Value(1)},
       {{"content-type", "application/vnd+json"}}},
      {"JSON body adds its Content-Type",
       {{"x", "1"}},
       JsonBody{json::Value(1)},
       {{"x", "1"}, {"content-type", "application/json"}}},
      {"raw body's Content-Type replaces the caller's and comes last",
       {{"Content-Type", "text/plain"}, {"x", "1"}},
       RawBody{"--b--", "multipart/form-data; boundary=b"},
       {{"x", "1"}, {"content-type", "multipart/form-data; boundary=b"}}},
  };
  for (auto& c : cases)
    EXPECT_EQ(wire_headers(c.headers, c.body), c.expect) << c.what;
}

TEST(BuildClientRequest, SerialisesTheBodyAsCompactJson) {
  HttpRequest r;
  r.method = HttpMethod::Patch;
  json::Object o;
  o.set("model", json::Value("m"));
  o.set("n", json::Value(2));
  r.body = JsonBody{json::Value(std::move(o))};
  auto wire = build_client_request(r);
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->method, "PATCH");
  EXPECT_EQ(wire->body, "{\"model\":\"m\",\"n\":2}");
  // The size worked out from the description has to agree with the bytes sent;
  // `{"model":"m","n":2}` makes 19.
  EXPECT_EQ(request_body_size(r), wire->body->size());
  // The explicit length 3 keeps the zero byte and the `z`; without it the string would end after
  // the first byte.
  r.body = RawBody{std::string("\xff\x00z", 3), "application/octet-stream"};
  EXPECT_EQ(request_body_size(r), 3u);
  r.body = EmptyBody{};
  EXPECT_EQ(request_body_size(r), 0u);
}

TEST(LogForms, UrlWithoutQueryAndHost) {
  struct Case {
    const char* url;
    // The query is dropped and the fragment kept. A URL that parses is also normalised: lower-case
    // host, `/` for an empty path, percent-encoding, outer white space trimmed, and the scheme's
    // own port removed. Port 443 therefore vanishes from an https URL but stays in an http one.
    const char* logged;
    const char* host;
  } cases[] = {
      {"https://API.example.com:8443/v1/x?key=secret#frag",
       "https://api.example.com:8443/v1/x#frag", "api.example.com"},
      {"http://127.0.0.1:9/p?q=1", "http://127.0.0.1:9/p", "127.0.0.1"},
      {"http://[::1]:8080/a?b", "http://[::1]:8080/a", "[::1]"},
      {"https://example.com", "https://example.com/", "example.com"},
      {"not a url?key=secret", "not a url", "unknown"},
      {"", "", "unknown"},
      {"http://example.com:80/a", "http://example.com/a", "example.com"},
      {"https://example.com:443/a", "https://example.com/a", "example.com"},
      {"http://example.com:443/a", "http://example.com:443/a", "example.com"},
      {"https://example.com/caf\xC3\xA9", "https://example.com/caf%C3%A9", "example.com"},
      {"https://example.com/a b?q", "https://example.com/a%20b", "example.com"},
      {"  \thttps://example.com/x \n", "https://example.com/x", "example.com"},
      {"http://user:PW@example.com/v1?k", "http://***@example.com/v1", "example.com"},
      {"http://user@example.com/v1", "http://***@example.com/v1", "example.com"},
      {"http://u:PW@exa mple.com/v1?k", "http://***@exa mple.com/v1", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_for_log(c.url), c.logged) << c.url;
    EXPECT_EQ(host_for_log(c.url), c.host) << c.url;
  }
}

// A hint counts if it is under 60000 ms or shorter than the back-off, and the result is capped at
// 60000. With hint 120000 a back-off of 2000 wins; against a back-off of 240000 the hint is the
// shorter one and is then cut to 60000.
TEST(Backoff, DelayFollowsHintsAndIsCapped) {
  struct Case {
    // Unsigned, unlike the back-off. The largest hint would turn into -1 if it were converted to
    // signed before the comparison and would then look shorter than the back-off of 5.
    std::optional<std::uint64_t> hint;
    std::int64_t backoff;
    std::int64_t delay;
  } cases[] = {
      {std::nullopt, 2000, 2000},
      {1500, 2000, 1500},
      {59999, 2000, 59999},
      {120000, 2000, 2000},
      {120000, 240000, 60000},
      {0, 2000, 0},
      {std::nullopt, 0, 0},
      {std::nullopt, std::numeric_limits<std::int64_t>::max(), 60000},
      {std::numeric_limits<std::uint64_t>::max(), 5, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retry_delay_ms(c.hint, c.backoff), c.delay)
        << (c.hint ? std::to_string(*c.hint) : "none") << " " << c.backoff;
}

TEST(Backoff, GrowsBySaturatingMultiplication) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(grow_backoff(2000, 2), 4000);
  EXPECT_EQ(grow_backoff(2000, 1), 2000);
  EXPECT_EQ(grow_backoff(2000, 0), 0);
  EXPECT_EQ(grow_backoff(0, 2), 0);
  // `kMax / 2 + 1` is 2^62, and doubling it gives 2^63, one more than the type can hold. The
  // result stays at kMax, as a signed overflow would be undefined behaviour.
  EXPECT_EQ(grow_backoff(kMax / 2 + 1, 2), kMax);
  EXPECT_EQ(grow_backoff(kMax, 4294967295u), kMax);
}

TEST(Timeouts, AttemptsAreCutAt30SecondsUnlessTheCallAllowsMore) {
  using std::chrono::milliseconds;
  // An absent result means that the call needs no bound of its own. 30000 still belongs to that
  // side; 45000 is returned as it is.
  EXPECT_EQ(attempt_bound_for(std::nullopt), std::nullopt);
  EXPECT_EQ(attempt_bound_for(5000), std::nullopt);
  EXPECT_EQ(attempt_bound_for(30000), std::nullopt);
  EXPECT_EQ(attempt_bound_for(45000), milliseconds(45000));
  // This value does not fit the signed count of milliseconds, and the answer is 0, which is not
  // the same as absent.
  EXPECT_EQ(attempt_bound_for(std::numeric_limits<std::uint64_t>::max()), milliseconds(0));
}

}  // namespace
}  // namespace qelvo::http
