// The Azure OpenAI model: URL rules, authentication and headers, its record, and one call of
// each kind against the mock server.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "core/runtime/runtime.hpp"
#include "providers/azure/config.hpp"
#include "providers/azure/model.hpp"
#include "providers/azure/protocol.hpp"
#include "providers/azure/user_agent.hpp"
#include "testing/openai_mock.hpp"
#include "testing/openai_request_fixture.hpp"

namespace qelvo::providers::azure {
namespace {

using providers::testing::header;
using providers::testing::header_count;

// Both arguments come in by value and are moved on, so a test can build a model, change its own
// config and build the next one without touching the first.
AzureChatProtocol model_of(AzureConfig config, std::string deployment = "dep") {
  return AzureChatProtocol(std::move(deployment), std::move(config));
}

// Folds the result into one string, so a table row states a URL or a refusal in the same column;
// the "ERR " prefix keeps an error from passing for a URL.
std::string url_of(AzureConfig config, std::string deployment = "dep") {
  auto url = build_azure_chat_url(model_of(std::move(config), std::move(deployment)));
  return url ? *url : "ERR " + url.error().to_string();
}

TEST(AzureUrl, DeploymentAndV1Forms) {
  // An unset `resource` or `base` is written `{}`, which is not the same as an empty string.
  struct Case {
    std::optional<std::string> resource;
    std::optional<std::string> base;
    bool deployments;
    std::string deployment;
    std::string api_version;
    std::string url;
  };
  // The `deployments` flag picks the path: `/deployments/d/chat/completions` with the api-version,
  // or `/v1/chat/completions`. In the second form the query depends on the host:
  // `r.openai.azure.com` gets `?api-version=v`, `proxy.example` gets none. A slash at the end of
  // the base is dropped, so the join does not double it.
  const Case cases[] = {
      {"res",
       {},
       true,
       "gpt-4o",
       "2024-10-21",
       "https://res.openai.azure.com/openai/deployments/gpt-4o/chat/completions"
       "?api-version=2024-10-21"},
      {{}, "https://proxy.example/", false, "d", "v", "https://proxy.example/v1/chat/completions"},
      {{},
       "https://proxy.example/",
       true,
       "d",
       "v",
       "https://proxy.example/deployments/d/chat/completions?api-version=v"},
      {{},
       "https://r.openai.azure.com/openai",
       false,
       "d",
       "v",
       "https://r.openai.azure.com/openai/v1/chat/completions?api-version=v"},
      // The domain counts only behind a dot.
      {{},
       "https://openai.azure.com",
       false,
       "d",
       "v",
       "https://openai.azure.com/v1/chat/completions"},
      // base_url wins over the resource name.
      {"res", "https://b.example", true, "d", "v",
       "https://b.example/deployments/d/chat/completions?api-version=v"},
      // Values from outside cannot change the path or the query.
      {"res",
       {},
       true,
       "../../x?y=1#",
       "1&admin=true",
       "https://res.openai.azure.com/openai/deployments/..%2F..%2Fx%3Fy%3D1%23/chat/completions"
       "?api-version=1%26admin%3Dtrue"},
      {"evil.example/x?",
       {},
       true,
       "d",
       "v",
       "ERR invalid argument: Azure OpenAI `resource_name` may hold only letters, digits and "
       "hyphens."},
  };
  // Each row starts from a new config, so no setting of an earlier row carries over.
  for (const Case& c : cases) {
    AzureConfig config = new_azure_config();
    config.resource_name = c.resource;
    config.base_url = c.base;
    config.use_deployment_based_urls = c.deployments;
    config.api_version = c.api_version;
    EXPECT_EQ(url_of(config, c.deployment), c.url) << c.url;
  }
}

TEST(AzureConfigTest, ValidationAndTheBindingsConstructor) {
  AzureConfig config = new_azure_config();
  EXPECT_EQ(config.api_version, "2024-10-21");
  EXPECT_TRUE(config.use_deployment_based_urls);
  EXPECT_EQ(validate_azure_config(config).error().to_string(),
            "invalid argument: Azure OpenAI requires either `resource_name` or `base_url` to be "
            "set.");
  // Validation asks whether the name is set, not whether it holds text, so an empty string passes
  // here; the constructor below is stricter.
  config.resource_name = "";
  EXPECT_TRUE(validate_azure_config(config));

  // An empty resource name is not set, so without a base URL the constructor refuses.
  EXPECT_FALSE(azure_config_from_arguments("k", "", {}, {}));
  // The arguments are key, resource name, API version and base URL. The empty version falls back
  // to the default, which is why the record below shows 2024-10-21.
  auto built = azure_config_from_arguments("k", "res", "", "https://b.example/");
  ASSERT_TRUE(built);
  const core::LanguageModel model = create_azure_model(std::move(*built), "d");
  EXPECT_EQ(model->provider(), "azure");
  EXPECT_EQ(model->model_id(), "d");
  // The record keeps the base URL without its last slash and says where the key came from, not the
  // key itself. The resource name stays among the options although the base URL decides the
  // address.
  const core::ProviderRecord record = model->provider_record();
  EXPECT_EQ(record.base_url, "https://b.example");
  EXPECT_EQ(record.api_key_source, "explicit");
  EXPECT_FALSE(record.profile);
  EXPECT_EQ(
      json::write(*record.provider_options),
      R"({"resource_name":"res","api_version":"2024-10-21","use_deployment_based_urls":true})");
}

// Gives the same stored result on each call, a token or an error, and counts the calls.
class FixedToken final : public AzureTokenProvider {
 public:
  explicit FixedToken(core::Result<std::string> token) : token_(std::move(token)) {}
  core::Task<core::Result<std::string>> get_token() const override {
    ++calls;
    co_return token_;
  }
  // Mutable because `get_token` is const in the interface and still has to count.
  mutable int calls = 0;

 private:
  core::Result<std::string> token_;
};

TEST(AzureHeaders, AuthenticationThenConfiguredThenCallThenUserAgent) {
  AzureConfig config = new_azure_config();
  config.resource_name = "r";
  EXPECT_EQ(core::block_on(build_azure_headers(model_of(config), {})).error().to_string(),
            "invalid argument: Azure OpenAI has no authentication configured. Provide an "
            "`api_key` or a `token_provider`.");

  config.auth = AzureApiKey{"key-1"};
  // The two names differ only in case and stay separate entries in the map. The library's own
  // value replaces the one spelled `User-Agent`, while `user-agent` goes through as configured.
  config.headers = {{"User-Agent", "mine"}, {"user-agent", "mine too"}};
  // The call's `api-key` replaces `key-1` from the authentication, which shows that call headers
  // are laid on after it.
  auto headers = core::block_on(build_azure_headers(
      model_of(config), core::HeaderMap{{"api-key", "from-call"}, {"X-Call", "1"}}));
  ASSERT_TRUE(headers);
  EXPECT_EQ(*headers, (core::HeaderMap{{"api-key", "from-call"},
                                       {"User-Agent", "orbkit/azure/0.3.0"},
                                       {"user-agent", "mine too"},
                                       {"X-Call", "1"}}));

  // The test keeps its own pointer to the provider, to read the count after the config and the
  // model have been copied.
  auto token = std::make_shared<FixedToken>(std::string("tok"));
  config.auth = AzureTokenSource(token);
  const AzureChatProtocol model = model_of(config);
  headers = core::block_on(build_azure_headers(model, {}));
  EXPECT_EQ(headers->at("Authorization"), "Bearer tok");
  core::block_on(build_azure_headers(model, {}));
  EXPECT_EQ(token->calls, 2);  // asked anew for every call, shared by copies

  // An error from the token provider comes back unchanged, with its own kind and text, and no
  // headers are built.
  config.auth = AzureTokenSource(
      std::make_shared<FixedToken>(std::unexpected(core::CoreError::token_expired("stale"))));
  EXPECT_EQ(core::block_on(build_azure_headers(model_of(config), {})).error().to_string(),
            "token expired: stale");

  // An empty provider name is not replaced or skipped: the two slashes stay side by side.
  core::HeaderMap empty;
  add_user_agent_header(empty, "");
  EXPECT_EQ(empty, (core::HeaderMap{{"User-Agent", "orbkit//0.3.0"}}));
}

TEST(AzureHttp, GenerateAndStreamThroughTheDeploymentUrl) {
  providers::testing::OpenAIMock mock;
  // The base URL ends in `/openai`, so the deployment path is appended to it and the requests
  // arrive under `/openai/deployments/gpt-4o/`.
  auto config = azure_config_from_arguments("az-key", {}, "2024-06-01", mock.url() + "/openai");
  ASSERT_TRUE(config);
  const core::LanguageModel made = create_azure_model(std::move(*config), "gpt-4o");
  const core::CallOptions options = openai::testing::call_options(R"("Hello Azure")");
  auto result = core::block_on(made->do_generate(options));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(json::write(json::to_value(result->content)), R"([{"Text":{"text":"Hello Azure"}}])");
  EXPECT_EQ(json::write(*result->provider_metadata), R"({"openai":{}})");

  // The lambda captures by reference, and its closure must outlive the coroutine. It does, because
  // `block_on` runs the task to its end within this one expression.
  auto streamed = core::block_on([&]() -> core::Task<std::string> {
    auto r = co_await made->do_stream(options);
    if (!r) co_return "ERR " + r.error().to_string();
    std::string text;
    // An empty item ends the stream. A present one holds a part or an error, and text is gathered
    // from the text deltas alone.
    while (auto item = co_await r->stream->next()) {
      if (*item) {
        if (auto* delta = std::get_if<core::StreamPart::TextDelta>(&**item)) text += delta->delta;
      }
    }
    co_return text;
  }());
  EXPECT_EQ(streamed, "Hello Azure");

  json::Array sent = mock.requests("/openai/deployments/gpt-4o/chat/completions");
  // Must stop the test on failure, since `sent[1]` is read below; the first entry is the plain
  // call, the second the streamed one.
  ASSERT_EQ(sent.size(), 2u);
  for (const json::Value& request : sent) {
    EXPECT_EQ(request.find("query")->as_string(), "api-version=2024-06-01");
    EXPECT_EQ(header(request, "api-key"), "az-key");
    EXPECT_EQ(header(request, "User-Agent"), "orbkit/azure/0.3.0");
    // With an API key there is no bearer header, and an organization that was not configured sends
    // no empty header.
    EXPECT_EQ(header_count(request, "Authorization"), 0u);
    EXPECT_EQ(header_count(request, "OpenAI-Organization"), 0u);
  }
  // The mock hands the body back as a string, so the streaming option is looked for as text.
  EXPECT_NE(sent[1].find("body")->as_string().find(R"("stream_options":{"include_usage":true})"),
            std::string::npos);
}

}  // namespace
}  // namespace qelvo::providers::azure
