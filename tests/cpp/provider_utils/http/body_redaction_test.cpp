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
  // Bodies without credentials, and bodies that are no JSON, stay byte for byte.
  EXPECT_EQ(redact_body_credentials(R"({ "max_tokens" : 1 })"), R"({ "max_tokens" : 1 })");
  EXPECT_EQ(redact_body_credentials("token=abc"), "token=abc");
  EXPECT_FALSE(is_credential_member("budget_tokens"));
}

}  // namespace
}  // namespace qelvo::http
