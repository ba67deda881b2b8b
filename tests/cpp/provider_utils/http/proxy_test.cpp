// The proxy setting: its JSON form, the choice between the setting and the environment, and
// requests through a real forward proxy (tinyproxy), plain and tunnelled.

#include "provider_utils/http/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/runtime/runtime.hpp"
#include "provider_utils/http/client.hpp"
#include "testing/mock_server.hpp"

namespace qelvo::http {
namespace {

using testing::ForwardProxy;
using testing::MockServer;

// The array form is read by position as `http_url`, `https_url`, `all_url`, `no_proxy` and needs
// exactly four entries. In the object form null counts as unset and an unknown key such as `other`
// is skipped, but a repeated key is an error.
TEST(ProxyConfigJson, ObjectAndArrayForms) {
  struct Case {
    const char* text;
    // Absent means that the text has to be refused. `error` then holds the start of the message,
    // or null where only the error kind and the common prefix are checked.
    std::optional<ProxyConfig> expect;
    const char* error;
  } cases[] = {
      {"{}", ProxyConfig{}, nullptr},
      {R"({"http_url":null,"all_url":"http://p:1","other":5})",
       ProxyConfig{.all_url = "http://p:1"}, nullptr},
      {R"(["a","b",null,"localhost"])",
       ProxyConfig{.http_url = "a", .https_url = "b", .no_proxy = "localhost"}, nullptr},
      {R"({"all_url":"a","all_url":"b"})", std::nullopt,
       "invalid argument: invalid proxy config JSON: duplicate field `all_url`"},
      {R"(["a","b",null])", std::nullopt,
       "invalid argument: invalid proxy config JSON: invalid length 3, expected struct ProxyConfig "
       "with 4 elements"},
      {R"({"http_url":5})", std::nullopt, nullptr},
      {R"(["a","b","c","d","e"])", std::nullopt, nullptr},
      {R"("http://p")", std::nullopt, nullptr},
      {R"({} x)", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto got = read_proxy_config(c.text);
    if (c.expect) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.expect) << c.text;
      continue;
    }
    ASSERT_FALSE(got) << c.text;
    EXPECT_TRUE(got.error().is(core::CoreErrorKind::InvalidArgument));
    EXPECT_TRUE(
        got.error().to_string().starts_with("invalid argument: invalid proxy config JSON: "));
    if (c.error) {
      EXPECT_TRUE(got.error().to_string().starts_with(c.error)) << got.error();
    }
  }
}

// A URL that makes no proxy would send the requests of its kind direct without a word.
TEST(ProxyConfigJson, AUrlThatMakesNoProxyIsRefusedByItsKey) {
  // Each of the three URL keys gets a bad value, and the array form gets one in its third place.
  // The valid first URL of that array does not excuse the bad one.
  for (const char* text :
       {R"({"http_url":"not a url"})", R"({"https_url":"ftp://p:21"})", R"({"all_url":""})",
        R"({"all_url":"http://"})", R"(["http://p:1",null,"gopher://x",null])"}) {
    auto got = read_proxy_config(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().is(core::CoreErrorKind::InvalidArgument));
    EXPECT_TRUE(
        got.error().to_string().starts_with("invalid argument: invalid proxy config: "
                                            "invalid value for `"))
        << got.error();
  }
  EXPECT_EQ(read_proxy_config(R"({"https_url":"ftp://p:21"})").error().to_string(),
            "invalid argument: invalid proxy config: invalid value for `https_url`: string "
            "\"ftp://p:21\", expected a proxy URL with a host, of the scheme http, https, socks4, "
            "socks4a, socks5 or socks5h (none: http)");
  // Accepted forms: host and port without a scheme, a SOCKS scheme, credentials inside the URL,
  // and an empty `no_proxy`.
  for (const char* text : {R"({"http_url":"p.local:3128"})", R"({"all_url":"socks5h://p:1"})",
                           R"({"https_url":"https://user:pw@p:443","no_proxy":""})"})
    EXPECT_TRUE(read_proxy_config(text)) << text;
}

// The stored setting belongs to the process and can be set once. The second and third calls return
// false and leave `first` in place, so a test that needs another setting has to pass its own
// config, as `ThroughProxy::get` does.
TEST(ProxyConfigJson, FirstStoredSettingWins) {
  // A setting that adds no proxy, so that clients built later in this process are unaffected.
  ASSERT_TRUE(set_proxy_config(*read_proxy_config(R"({"no_proxy":"first"})")));
  EXPECT_FALSE(set_proxy_config(*read_proxy_config(R"({"no_proxy":"second"})")));
  EXPECT_FALSE(set_proxy_config(ProxyConfig{.no_proxy = "third"}));
  EXPECT_EQ(current_proxy_config().no_proxy, "first");
  EXPECT_FALSE(read_proxy_config("{"));
}

TEST(ProxyRoutes, SettingFirstThenTheEnvironment) {
  const std::map<std::string, std::string> env = {{"HTTP_PROXY", "http://env-http:1"},
                                                  {"HTTPS_PROXY", "env-https:2"},
                                                  {"NO_PROXY", "internal"}};
  // Reads the map above in place of the process environment, so the outcome does not depend on the
  // machine running the test.
  const EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  const EnvLookup only_all = [](std::string_view name) -> std::optional<std::string> {
    if (name == "ALL_PROXY") return "socks5h://env-all:3";
    return std::nullopt;
  };
  using R = ProxyRoute;
  struct Case {
    const char* what;
    ProxyConfig config;
    const EnvLookup* env;
    ProxyRoutes expect;
  } cases[] = {
      {"only all_url: both schemes, no_proxy on both",
       {.all_url = "http://all:8", .no_proxy = "a.com"},
       &lookup,
       {R{"http://all:8/", "a.com"}, R{"http://all:8/", "a.com"}}},
      {"http_url and all_url",
       {.http_url = "http://h:1", .all_url = "http://all:8"},
       &lookup,
       {R{"http://h:1/", std::nullopt}, R{"http://all:8/", std::nullopt}}},
      {"only https_url: http goes direct, environment ignored",
       {.https_url = "http://s:2"},
       &lookup,
       {std::nullopt, R{"http://s:2/", std::nullopt}}},
      {"a set but unusable http_url never falls back to all_url",
       {.http_url = "", .all_url = "http://all:8"},
       &lookup,
       {std::nullopt, R{"http://all:8/", std::nullopt}}},
      {"address and port without scheme read as http",
       {.all_url = "127.0.0.1:3128"},
       &lookup,
       {R{"http://127.0.0.1:3128/", std::nullopt}, R{"http://127.0.0.1:3128/", std::nullopt}}},
      {"nothing usable: the environment decides",
       {.http_url = "ftp://x:1", .no_proxy = "ignored"},
       &lookup,
       {R{"http://env-http:1/", "internal"}, R{"http://env-https:2/", "internal"}}},
      {"no setting, ALL_PROXY for both",
       {},
       &only_all,
       {R{"socks5h://env-all:3/", std::nullopt}, R{"socks5h://env-all:3/", std::nullopt}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_proxy_routes(c.config, *c.env), c.expect) << c.what;
}

// One forward proxy and two mock servers, one of them with TLS, serve all tests of the suite.
// Their logs and counts therefore carry over from test to test, and each test uses a path of its
// own (`/via`, `/direct`) to tell its requests apart.
class ThroughProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    proxy_ = new ForwardProxy();
    plain_ = new MockServer();
    const auto& cert = testing::test_certificate();
    tls_ = new MockServer(cert.cert_path, cert.key_path);
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete plain_;
    delete proxy_;
  }

  // Builds a client for this config, sends one GET and blocks until the body is read. A failure
  // comes back as text starting with `error: `, so a failed comparison shows its cause.
  static std::string get(const ProxyConfig& config, const std::string& url) {
    // The client is given the test certificate because the TLS mock presents that same one.
    auto client =
        build_shared_client(ClientPoolSettings{}, kConnectTimeoutMs, kRequestClientTimeoutMs,
                            config, testing::test_certificate().cert_pem);
    EXPECT_TRUE(client);
    // The lambda captures nothing and takes its arguments by value: parameters are copied into the
    // coroutine frame, while captures would stay in the closure object and could be gone when the
    // coroutine resumes.
    auto task = [](std::shared_ptr<CurlClient> c, std::string url) -> core::Task<std::string> {
      WireRequest request{.method = "GET", .url = url};
      auto resp = co_await c->send(std::move(request));
      if (!resp) co_return "error: " + resp.error();
      auto body = co_await resp->read_all();
      co_return body ? *body : "error: " + body.error();
    };
    return core::block_on(task(*client, url));
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static ForwardProxy* proxy_;
  static MockServer* plain_;
  static MockServer* tls_;
};
ForwardProxy* ThroughProxy::proxy_ = nullptr;
MockServer* ThroughProxy::plain_ = nullptr;
MockServer* ThroughProxy::tls_ = nullptr;

TEST_F(ThroughProxy, HttpIsForwardedAndHttpsTunnelled) {
  plain_->script("/via", R"([{"body":"plain"}])");
  tls_->script("/via", R"([{"body":"tunnelled"}])");
  const ProxyConfig config{.all_url = proxy_->url()};
  EXPECT_EQ(get(config, plain_->url("/via")), "plain");
  EXPECT_EQ(get(config, tls_->url("/via")), "tunnelled");
  const std::string log = proxy_->log();
  // A plain request reaches the proxy with its full URL. For https the proxy sees only CONNECT
  // with host and port, as the path travels encrypted inside the tunnel.
  EXPECT_NE(log.find("GET " + plain_->url("/via")), std::string::npos) << log;
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(tls_->port())), std::string::npos)
      << log;
}

// The first request goes direct because `no_proxy` names its host, the second because the config
// has a proxy for https only. An answer alone would not prove this, as the proxy could have
// fetched it too; hence the look into the proxy's log. The count of 2 shows that both requests
// reached the server.
TEST_F(ThroughProxy, ExcludedHostsAndSchemesWithoutProxyGoDirect) {
  plain_->script("/direct", R"([{"body":"direct"}])");
  EXPECT_EQ(get({.all_url = proxy_->url(), .no_proxy = "127.0.0.1"}, plain_->url("/direct")),
            "direct");
  EXPECT_EQ(get({.https_url = proxy_->url()}, plain_->url("/direct")), "direct");
  EXPECT_EQ(proxy_->log().find("/direct"), std::string::npos) << proxy_->log();
  EXPECT_EQ(plain_->request_count("/direct"), 2u);
}

}  // namespace
}  // namespace qelvo::http
