/*
 * Runs the catalogue fetch against a loopback server and checks both the request that arrived and
 * the result that came back. Each test serves one document or status, waits for the asynchronous
 * fetch and inspects the outcome. Transport, status and size failures come back as an
 * ApiCallError, while a document that is not JSON or has the wrong shape gives a JSON parse error.
 */
#include <gtest/gtest.h>

#include <string>

#include "providers/catalogue/canned_server.hpp"

#include "core/runtime/runtime.hpp"
#include "providers/catalogue/fetch.hpp"

namespace qelvo::providers::catalogue {
namespace {

using testing::CannedServer;
using testing::http_response;

core::Result<std::string> fetch(std::optional<std::string> url, FetchSettings settings = {}) {
  return core::block_on(fetch_catalogue_json(std::move(url), settings));
}

TEST(CatalogueFetch, OneGetReadAndWritten) {
  CannedServer server(
      http_response(200, R"({"updated_at":"5","providers":{"p":{"models":[{"id":"m"}]}}})"));
  const auto out = fetch(server.url("/dist/all.json"));
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  // The date comes in as the string "5" and goes out as the number 5.
  EXPECT_EQ(*out,
            R"({"updated_at":5,"specs":{"p":{"m":{"type":"Chat","limits":{},"modalities":{},)"
            R"("capabilities":{"tool_call":false,"structured_output":false,"temperature":false,)"
            R"("attachment":false},"source":"Tovrel","raw":{"id":"m"}}}}})");
  EXPECT_TRUE(server.last_head().starts_with("GET /dist/all.json HTTP/1.1\r\n"))
      << server.last_head();
}

TEST(CatalogueFetch, StatusFailuresCarryStatusBodyAndRetryability) {
  struct Case {
    int status;
    const char* body;
    bool retryable;
  };
  // A 302 without a Location header is a failure like the others, and not retryable.
  for (const Case& c : {Case{404, "not found", false}, Case{503, "", true}, Case{429, "slow", true},
                        Case{302, "", false}}) {
    CannedServer server(http_response(c.status, c.body));
    const std::string url = server.url("/all.json");
    const auto out = fetch(url);
    ASSERT_FALSE(out) << c.status;
    const core::ApiCallError* e = out.error().api_call_error();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status_code, c.status);
    EXPECT_EQ(e->message, "get_model_specs: fetch " + url);
    EXPECT_EQ(e->is_retryable, c.retryable) << c.status;
    // An empty body is reported as no body, not as an empty string; the 503 and 302 cases show
    // this.
    if (*c.body)
      EXPECT_EQ(e->response_body, c.body);
    else
      EXPECT_EQ(e->response_body, std::nullopt);
    EXPECT_FALSE(e->provider_code || e->request_id || e->retry_after_ms);
    if (c.status == 404) {
      EXPECT_EQ(out.error().to_string(), "API call error: HTTP 404: get_model_specs: fetch " + url);
    }
  }
}

TEST(CatalogueFetch, TransportAndDocumentFailures) {
  {
    // An empty URL fails before there is a status, so the error has no status code and counts as
    // retryable. The message shows the empty URL as nothing between "fetch " and the colon.
    const auto out = fetch(std::string());
    ASSERT_FALSE(out);
    ASSERT_NE(out.error().api_call_error(), nullptr);
    EXPECT_TRUE(out.error().api_call_error()->message.starts_with("get_model_specs: fetch : "))
        << out.error().to_string();
    EXPECT_TRUE(out.error().api_call_error()->is_retryable);
    EXPECT_FALSE(out.error().api_call_error()->status_code);
  }
  {
    CannedServer server(http_response(200, "not json"));
    const auto out = fetch(server.url("/x"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().tag(), core::CoreErrorKind::JsonParse);
    EXPECT_TRUE(out.error().text()->starts_with("get_model_specs: invalid source JSON: "));
  }
  {
    CannedServer server(http_response(200, R"({"providers":[]})"));
    const auto out = fetch(server.url("/x"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(),
              "JSON parse error: tovrel all.json missing 'providers' object");
  }
  {
    // Invalid UTF-8 inside a string is replaced, not refused.
    CannedServer server(
        http_response(200, "{\"providers\":{\"p\":{\"models\":[{\"id\":\"a\xff\"}]}}}"));
    const auto out = fetch(server.url("/x"));
    ASSERT_TRUE(out.has_value()) << out.error().to_string();
    // EF BF BD is U+FFFD, the replacement character, here in place of the byte FF.
    EXPECT_NE(out->find("\"a\xEF\xBF\xBD\""), std::string::npos);
  }
}

TEST(CatalogueFetch, BodiesPastTheLimitFailClearly) {
  // A valid catalogue of just over 4000 bytes, so size is the only reason for it to fail; the last
  // check accepts it under the default limit.
  const std::string body = R"({"providers":{},"pad":")" + std::string(4000, 'x') + "\"}";
  FetchSettings small;
  small.max_body_bytes = 1000;
  // With a Content-Length the size can be known up front, without one only by reading. Both must
  // end in the same error.
  for (bool with_length : {true, false}) {
    CannedServer server(http_response(200, body, with_length));
    const auto out = fetch(server.url("/x"), small);
    ASSERT_FALSE(out) << with_length;
    ASSERT_NE(out.error().api_call_error(), nullptr);
    EXPECT_EQ(out.error().api_call_error()->message,
              "get_model_specs: read body: response body exceeds the limit of 1000 bytes");
    EXPECT_FALSE(out.error().api_call_error()->is_retryable);
  }
  CannedServer server(http_response(200, body));
  EXPECT_TRUE(fetch(server.url("/x")).has_value());
}

}  // namespace
}  // namespace qelvo::providers::catalogue
