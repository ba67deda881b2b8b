// Base URLs of both models, the direct model's headers, and the AWS model's request in its API-key
// and signed forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "provider_utils/aws/sigv4.hpp"
#include "providers/anthropic/aws_config.hpp"
#include "providers/anthropic/aws_model.hpp"
#include "providers/anthropic/config.hpp"
#include "providers/anthropic/model.hpp"

namespace qelvo::providers {
namespace {

TEST(AnthropicConfig, BaseUrlNormalisation) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"", "https://api.anthropic.com"},
      {"https://h/p/v1/", "https://h/p"},
      {"https://h//", "https://h"},
      {"https://h/v1/v1", "https://h/v1"},
      {"https://h/V1/", "https://h/V1"},
      {"https://h/v1beta", "https://h/v1beta"},
      {"///", ""},
      {"/v1", ""},
      {"/", ""},
  };
  for (const auto& [given, stored] : cases)
    EXPECT_EQ(anthropic::normalize_anthropic_base_url(given), stored) << given;
}

TEST(AnthropicConfig, DirectHeaders) {
  anthropic::AnthropicConfig config = anthropic::new_anthropic_config("");
  config.headers = core::HeaderMap{{"anthropic-beta", "mine"}, {"x-a", "config"}};
  const core::HeaderMap call{{"x-a", "call"}, {"Anthropic-Version", "v2"}};
  auto headers = anthropic::build_anthropic_headers(
      config, call, {"computer-use-2025-01-24", "code-execution-2025-05-22"});
  // The call's `x-a` wins over the config's, and the betas replace the configured `anthropic-beta`
  // and come out sorted, not in the order passed. Names are compared with their case, so the
  // call's `Anthropic-Version` stands beside the builder's own `anthropic-version`. An empty key
  // is still sent, as an empty `x-api-key`.
  EXPECT_EQ(headers, (core::HeaderMap{
                         {"Anthropic-Version", "v2"},
                         {"anthropic-beta", "code-execution-2025-05-22,computer-use-2025-01-24"},
                         {"anthropic-version", "2023-06-01"},
                         {"x-a", "call"},
                         {"x-api-key", ""}}));
  // A bearer token takes the place of the key header, which is then absent and not merely empty.
  // With no betas to send, the configured `anthropic-beta` survives.
  config.bearer_token = "tok";
  headers = anthropic::build_anthropic_headers(config, std::nullopt, {});
  EXPECT_EQ(headers.at("authorization"), "Bearer tok");
  EXPECT_FALSE(headers.contains("x-api-key"));
  EXPECT_EQ(headers.at("anthropic-beta"), "mine");
  auto record = anthropic::create_anthropic_model(anthropic::new_anthropic_config("k"), "m")
                    ->provider_record();
  EXPECT_EQ(json::write(*record.provider_options),
            R"({"headers":null,"api_version":"2023-06-01","max_retries":2,"body_overrides":null})");
}

TEST(AnthropicAwsConfig, RegionAndBaseUrl) {
  auto config = anthropic_aws::new_anthropic_aws_config("k", "us-east-1");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->base_url, "https://aws-external-anthropic.us-east-1.api.aws/v1");
  // Unlike the direct model's, this base URL keeps `/v1` and loses a single trailing slash:
  // `/v1//` becomes `/v1/`.
  EXPECT_EQ(anthropic_aws::anthropic_aws_config_with_base_url(*config, "https://h/v1//").base_url,
            "https://h/v1/");
  EXPECT_EQ(anthropic_aws::anthropic_aws_config_with_base_url(*config, "/").base_url, "");
  // The region is written into the host name, as the URL above shows, so a dot, colon, slash or
  // capital in it, or no region at all, is refused when the config is made.
  for (std::string_view bad : {"", "us-east-1.evil", "EU", "a:1", "x/y"}) {
    auto refused = anthropic_aws::new_anthropic_aws_config("k", bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().kind(), "invalid_argument");
  }
  auto record = anthropic_aws::create_anthropic_aws_model(*config, "m")->provider_record();
  EXPECT_EQ(record.provider, "anthropic-aws");
  EXPECT_EQ(json::write(*record.provider_options),
            R"({"auth_kind":"api_key","api_version":"2023-06-01","workspace_id":null})");
}

std::vector<std::string> names(const http::HeaderList& headers) {
  std::vector<std::string> out;
  for (const auto& header : headers)
    out.push_back(header.first);
  return out;
}

TEST(AnthropicAwsRequest, ApiKeyAndSignedForms) {
  const json::Value body = *json::parse(R"({"model":"m","stream":false})");
  anthropic_aws::AnthropicAwsRequestContext context{
      "2023-06-01", "ws_1", anthropic_aws::ApiKey{"key"},
      core::HeaderMap{{"Content-Type", "text/plain"}, {"content-type", "x"}}};
  auto keyed =
      anthropic_aws::build_anthropic_aws_http_request("https://h/v1/messages", body, context);
  EXPECT_EQ(keyed.body, R"({"model":"m","stream":false})");
  // The builder's own headers come first, then the caller's in their given order, then the key.
  // Nothing is merged, so the content type appears three times.
  EXPECT_EQ(names(keyed.headers),
            (std::vector<std::string>{"Content-Type", "anthropic-version", "anthropic-workspace-id",
                                      "Content-Type", "content-type", "x-api-key"}));

  context.auth = aws::AwsCredentials{"AKID", "secret", "us-east-1", "session"};
  auto signed_form =
      anthropic_aws::build_anthropic_aws_http_request("https://h/v1/messages", body, context);
  EXPECT_EQ(signed_form.body, keyed.body);
  const std::vector<std::string> signed_names = names(signed_form.headers);
  EXPECT_EQ(signed_names.front(), "Content-Type");
  // The signature is computed from other headers of the request, so it can only be added after
  // them.
  EXPECT_EQ(signed_names.back(), "Authorization");
  // The keyed form holds this spelling twice; the signed form holds it once, matching the single
  // `content-type` among the signed names below.
  EXPECT_EQ(std::count(signed_names.begin(), signed_names.end(), "Content-Type"), 1);
  EXPECT_EQ(std::count(signed_names.begin(), signed_names.end(), "x-api-key"), 0);
  std::string authorization, content_hash;
  // A header that is missing leaves its string empty, and the checks below then fail.
  for (const auto& [name, value] : signed_form.headers) {
    if (name == "Authorization") authorization = value;
    if (name == "x-amz-content-sha256") content_hash = value;
  }
  EXPECT_EQ(content_hash, aws::sha256_hex(signed_form.body));
  // The credential scope is matched from the region on, because the date before it depends on when
  // the request is signed.
  EXPECT_NE(authorization.find("/us-east-1/aws-external-anthropic/aws4_request"),
            std::string::npos);
  // SigV4 lists the signed names in lower case, sorted and joined by semicolons. The security
  // token is among them because the credentials carry a session.
  EXPECT_NE(authorization.find("SignedHeaders=anthropic-version;anthropic-workspace-id;"
                               "content-type;host;x-amz-content-sha256;x-amz-date;"
                               "x-amz-security-token"),
            std::string::npos);
}

}  // namespace
}  // namespace qelvo::providers
