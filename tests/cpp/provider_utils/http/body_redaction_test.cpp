#include "provider_utils/http/body_redaction.hpp"

#include <gtest/gtest.h>

#include "provider_utils/http/exchange.hpp"

namespace qelvo::http {
namespace {

TEST(BodyRedaction, CredentialMembersAreMaskedInRecordedBodies) {
  const std::string body =
      R"({"max_tokens":10,"mcp_servers":[{"url":"u","authorization_token":"secret-1"}],"auth":{"accessToken":"a","client_secret":"s"}})";
  const core::HttpRecord record =
      snapshot_request({"post", "https://h/v1/messages", {}, std::string_view(body)});
  EXPECT_EQ(
      record.body,
      R"({"max_tokens":10,"mcp_servers":[{"url":"u","authorization_token":"[REDACTED]"}],"auth":{"accessToken":"[REDACTED]","client_secret":"[REDACTED]"}})");
  EXPECT_FALSE(is_credential_member("budget_tokens"));
}

struct BodyCase {
  const char* body;
  const char* masked;  // nullptr: the body is recorded as it is
};

// Most bodies are let through without a parse: each credential spelling below, however it is
// written, must still reach the parser, and the look-alikes that are no member names must not
// change the body.
TEST(BodyRedaction, EverySpellingOfACredentialNameIsMasked) {
  const BodyCase cases[] = {
      // Each needle, in other cases.
      {R"({"API_KEY":"k","n":1})", R"({"API_KEY":"[REDACTED]","n":1})"},
      {R"({"x-Api-Key":"k"})", R"({"x-Api-Key":"[REDACTED]"})"},
      {R"({"apiKey":"k"})", R"({"apiKey":"[REDACTED]"})"},
      {R"({"Authorization":"Bearer b"})", R"({"Authorization":"[REDACTED]"})"},
      {R"({"clientSECRET":"s"})", R"({"clientSECRET":"[REDACTED]"})"},
      {R"({"Password":"p"})", R"({"Password":"[REDACTED]"})"},
      {R"({"userCredentials":{"a":1}})", R"({"userCredentials":"[REDACTED]"})"},
      {R"({"refresh_TOKEN":"t"})", R"({"refresh_TOKEN":"[REDACTED]"})"},
      // White space between the name and its colon.
      {"{\"api_key\" \n\t: \"k\"}", R"({"api_key":"[REDACTED]"})"},
      // Names spelled with escapes.
      {R"({"api\u005fkey":"k"})", R"({"api_key":"[REDACTED]"})"},
      {R"({"\u0041PIKEY":"k"})", R"({"APIKEY":"[REDACTED]"})"},
      {R"({"access_to\u006Ben":"t"})", R"({"access_token":"[REDACTED]"})"},
      {R"({"sec\/ret\"password":"p"})", R"({"sec/ret\"password":"[REDACTED]"})"},
      // Deep inside arrays and objects, after values that end in escaped backslashes.
      {R"({"a":"x\\","b":[{"c":[1,{"secret":"s"}]}]})",
       R"({"a":"x\\","b":[{"c":[1,{"secret":"[REDACTED]"}]}]})"},
      // No credential member: names that only look alike, credentials in values and strings.
      {R"({"max_tokens":1,"budget_tokens":2,"tokenizer":"t","api":"key"})", nullptr},
      {R"({"messages":[{"role":"user","content":"my \"api_key\": is secret, my password too"}]})",
       nullptr},
      {R"({"a":"x\\\"secret\":1"})", nullptr},
      {R"(["api_key","password"])", nullptr},
      {R"({"content":"\u0061pi_key"})", nullptr},
      // No JSON.
      {"token=abc&api_key=1", nullptr},
      {R"({"api_key":"k")", nullptr},
      {R"({"api_key":"k"} x)", nullptr},
      {"", nullptr},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.body);
    const std::optional<std::string> masked = redact_body_credentials(c.body);
    if (c.masked == nullptr) {
      EXPECT_EQ(masked, std::nullopt);
    } else {
      EXPECT_EQ(masked, c.masked);
    }
  }
}

}  // namespace
}  // namespace qelvo::http
