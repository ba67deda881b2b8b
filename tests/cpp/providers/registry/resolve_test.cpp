/*
 * Follows a provider name to a usable config and on to a request. resolve_registry_config takes
 * the name, an optional key and optional options, finds a registered entry or a shipped row, and
 * settles the address, the key with a note of its source, and the remaining settings. Later tests
 * build providers and models by name, and the last one sends a request to a canned server. The
 * tests share two process-wide states: the environment, which ScopedEnv puts back, and the table
 * of registered entries, which nothing here clears.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/json/write.hpp"
#include "core/runtime/runtime.hpp"
#include "providers/catalogue/canned_server.hpp"
#include "providers/registry/entry_points.hpp"
#include "providers/registry/registry_provider.hpp"
#include "providers/registry/resolve.hpp"

namespace qelvo::providers::registry {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, as setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Scopes for one variable may nest: they end in reverse order, so the inner one puts back the
  // outer one's value before the outer restores the original.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept and the destructor uses it, so the name must outlive the object; the
  // tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

void register_ok(const std::string& doc) {
  const auto r = register_external_providers(doc);
  // A failed ASSERT in a helper returns from the helper only: the calling test is marked as failed
  // but runs on.
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
}

std::string error_text(const core::Result<openai::OpenAIConfig>& r) {
  return r ? std::string("<ok>") : r.error().to_string();
}

TEST(Resolve, BuiltinRowFromTheEnvironmentWithTheRowsProfile) {
  ScopedEnv key("GROQ_API_KEY", "gk");
  const auto config = resolve_registry_config("groq", std::nullopt, std::nullopt);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_EQ(config->api_key, "gk");
  EXPECT_EQ(config->api_key_source, "env:GROQ_API_KEY");
  EXPECT_EQ(config->name, "groq");
  EXPECT_EQ(config->base_url, find_builtin_entry("groq")->base_url);
  EXPECT_EQ(config->profile, find_builtin_entry("groq")->profile);
  EXPECT_EQ(config->retry_settings, core::default_retry_settings());
  EXPECT_FALSE(config->headers || config->organization || config->project ||
               config->body_overrides);
}

TEST(Resolve, KeyRulesAndTheirFailures) {
  ScopedEnv unset("MOONSHOT_API_KEY", nullptr);
  EXPECT_EQ(error_text(resolve_registry_config("kimi", std::nullopt, std::nullopt)),
            "invalid argument: No API key found for Kimi. Please provide it via the `api_key` "
            "parameter or set the `MOONSHOT_API_KEY` environment variable.");
  // An explicit key, even empty, is used without reading the environment.
  const auto empty = resolve_registry_config("kimi", std::string(), std::nullopt);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->api_key, "");
  EXPECT_EQ(empty->api_key_source, "explicit");
  {
    // Set but empty counts as set: the key is the empty text and the source still names the
    // variable.
    ScopedEnv blank("MOONSHOT_API_KEY", "");
    const auto from_env = resolve_registry_config("kimi", std::nullopt, std::nullopt);
    ASSERT_TRUE(from_env.has_value());
    EXPECT_EQ(from_env->api_key, "");
    EXPECT_EQ(from_env->api_key_source, "env:MOONSHOT_API_KEY");
  }
  {
    // The byte 0xff cannot occur in UTF-8; such a value is refused instead of being passed on as a
    // key.
    ScopedEnv invalid_utf8("MOONSHOT_API_KEY", "\xff");
    EXPECT_FALSE(resolve_registry_config("kimi", std::nullopt, std::nullopt).has_value());
  }

  // Five ways to give a key: a reference to a variable, a reference without a name, a literal, an
  // empty literal, and nothing at all. The first, third and fourth also name RES_OTHER, which
  // shows when env_var is consulted.
  register_ok(R"({"providers":[
    {"name":"res_envref","base_url":"https://e/v1","api_key":"env:RES_REF_VAR","env_var":"RES_OTHER"},
    {"name":"res_emptyref","base_url":"https://e/v1","api_key":"env:"},
    {"name":"res_literal","base_url":"https://e/v1","api_key":"lit","env_var":"RES_OTHER"},
    {"name":"res_blank_key","base_url":"https://e/v1","api_key":"","env_var":"RES_OTHER"},
    {"name":"res_nokey","base_url":"https://e/v1"}]})");
  ScopedEnv other("RES_OTHER", "from-other");
  {
    ScopedEnv ref("RES_REF_VAR", "from-ref");
    const auto c = resolve_registry_config("res_envref", std::nullopt, std::nullopt);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->api_key, "from-ref");
    EXPECT_EQ(c->api_key_source, "env:RES_REF_VAR");
  }
  {
    // RES_OTHER is still set here, yet a reference to an unset variable is an error and does not
    // fall back to env_var.
    ScopedEnv ref("RES_REF_VAR", nullptr);
    EXPECT_EQ(error_text(resolve_registry_config("res_envref", std::nullopt, std::nullopt)),
              "invalid argument: external provider 'res_envref' references env var `RES_REF_VAR` "
              "via api_key, but it is not set");
  }
  EXPECT_EQ(error_text(resolve_registry_config("res_emptyref", std::nullopt, std::nullopt)),
            "invalid argument: external provider 'res_emptyref' has malformed api_key reference "
            "\"env:\" (empty var name)");
  const auto literal = resolve_registry_config("res_literal", std::nullopt, std::nullopt);
  EXPECT_EQ(literal->api_key, "lit");
  EXPECT_EQ(literal->api_key_source, "explicit");
  // An empty api_key in the entry counts as none, so env_var is read; an empty key argument, by
  // contrast, was used as it stood.
  const auto blank = resolve_registry_config("res_blank_key", std::nullopt, std::nullopt);
  EXPECT_EQ(blank->api_key, "from-other");
  EXPECT_EQ(blank->api_key_source, "env:RES_OTHER");
  EXPECT_EQ(error_text(resolve_registry_config("res_nokey", std::nullopt, std::nullopt)),
            "invalid argument: provider 'res_nokey' has no api_key parameter, entry-level "
            "api_key, or env_var to read from");
  // A registered entry without a display label is shown by its name.
  register_ok(
      R"({"providers":[{"name":"res_named","base_url":"https://e","env_var":"RES_UNSET_Q"}]})");
  EXPECT_EQ(error_text(resolve_registry_config("res_named", std::nullopt, std::nullopt)),
            "invalid argument: No API key found for res_named. Please provide it via the "
            "`api_key` parameter or set the `RES_UNSET_Q` environment variable.");
}

TEST(Resolve, UnknownNamesAndTemplatedBaseUrls) {
  // Lookup is exact in case: "Groq" is not the shipped row "groq". A key is passed, so a missing
  // key cannot be the cause.
  const auto missing = resolve_registry_config("Groq", std::string("k"), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().tag(), core::CoreErrorKind::NoSuchProvider);
  EXPECT_EQ(missing.error().no_such_provider_error()->provider_id, "Groq");

  // Refused before the key is looked for, and with empty options too.
  ScopedEnv unset("CLOUDFLARE_API_KEY", nullptr);
  const std::string templated =
      "invalid argument: provider 'cloudflare' has a templated base_url " + std::string("\"") +
      find_builtin_entry("cloudflare")->base_url +
      "\" with an unexpanded placeholder; pass a concrete `base_url` via ProviderOptions to use it";
  EXPECT_EQ(error_text(resolve_registry_config("cloudflare", std::nullopt, std::nullopt)),
            templated);
  EXPECT_EQ(
      error_text(resolve_registry_config("cloudflare", std::string("k"), core::ProviderOptions{})),
      templated);
  // A concrete address in the options lifts the refusal, and it loses its trailing slash as a
  // row's address does.
  const auto concrete = resolve_registry_config(
      "cloudflare", std::string("k"), core::ProviderOptions{.base_url = "https://cf.example/v1/"});
  ASSERT_TRUE(concrete.has_value());
  EXPECT_EQ(concrete->base_url, "https://cf.example/v1");
}

TEST(Resolve, RegisteredEntriesShadowRowsAndOptionsReplaceWholeValues) {
  // The entry stays registered after this test, so a later test in the same process that resolves
  // hyperbolic gets it too.
  register_ok(R"({"providers":[{"name":"hyperbolic","base_url":"https://shadow.example/v1//",
    "api_key":"entry-key","headers":{"X-Entry":"e"},"organization":"eorg","max_retries":5,
    "body_overrides":{"a":1,"b":2}}]})");
  const auto entry_only = resolve_registry_config("hyperbolic", std::nullopt, std::nullopt);
  ASSERT_TRUE(entry_only.has_value());
  EXPECT_EQ(entry_only->base_url, "https://shadow.example/v1/");  // exactly one slash removed
  EXPECT_EQ(entry_only->api_key, "entry-key");
  // The default profile, reading the entry's settings under its own name.
  EXPECT_EQ(entry_only->profile, ProviderProfile{.provider_options_key = "hyperbolic"});
  EXPECT_EQ(entry_only->retry_settings.max_retries, 5u);
  EXPECT_EQ(entry_only->organization, "eorg");

  core::ProviderOptions options;
  options.headers = core::HeaderMap{{"X-Opt", "o"}};
  options.project = "oproj";
  // Zero is a set value: it replaces the entry's 5 and does not mean absent.
  options.max_retries = 0;
  options.body_overrides = json::Value(json::Object());
  // Replacement is by whole value: the result is {"c":3}, with the entry's a and b gone, and the
  // headers likewise keep only X-Opt. Members left out of the options, such as organization, keep
  // the entry's value.
  options.body_overrides->as_object().set("c", 3);
  const auto merged = resolve_registry_config("hyperbolic", std::string("arg"), options);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->api_key, "arg");
  EXPECT_EQ(merged->api_key_source, "explicit");
  EXPECT_EQ(merged->headers, (core::HeaderMap{{"X-Opt", "o"}}));
  EXPECT_EQ(merged->organization, "eorg");
  EXPECT_EQ(merged->project, "oproj");
  EXPECT_EQ(merged->retry_settings.max_retries, 0u);
  EXPECT_EQ(merged->retry_settings.base_delay, std::chrono::seconds(2));
  EXPECT_EQ(json::write(*merged->body_overrides), R"({"c":3})");
}

TEST(Resolve, TrailingSlashOfTheShippedRowsIsRemoved) {
  for (const char* name : {"cortecs", "llama"}) {
    const std::string& url = find_builtin_entry(name)->base_url;
    // Checked first because the expected value below cuts one character off the row's address;
    // without a slash there it would cut real text.
    ASSERT_TRUE(url.ends_with("/")) << name;
    const auto c = resolve_registry_config(name, std::string("k"), std::nullopt);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->base_url, url.substr(0, url.size() - 1));
  }
}

TEST(RegistryModel, ReportsTheRegistryNameWhileTheProviderAnswersOpenai) {
  const auto provider = build_registry_provider("deepseek", std::string("k"), std::nullopt);
  ASSERT_TRUE(provider.has_value());
  EXPECT_EQ((*provider)->provider(), "openai");
  const auto model = deepseek_model("sk", "deepseek-chat", std::nullopt);
  ASSERT_TRUE(model.has_value()) << model.error().to_string();
  EXPECT_EQ((*model)->provider(), "deepseek");
  EXPECT_EQ((*model)->model_id(), "deepseek-chat");
  const core::ProviderRecord record = (*model)->provider_record();
  EXPECT_EQ(record.provider, "deepseek");
  EXPECT_EQ(record.api_key_source, "explicit");
  EXPECT_EQ(record.base_url, find_builtin_entry("deepseek")->base_url);
  EXPECT_EQ(json::write(*record.profile),
            R"({"supports_top_k":false,"supports_tools":true,"supports_response_format":true,)"
            R"("stream_usage_key":null,"max_tokens_key":null})");
  // No options were given, yet max_retries is written as a number; the members without a value
  // show as null.
  EXPECT_EQ(json::write(*record.provider_options),
            R"({"base_url":null,"headers":null,"organization":null,"project":null,)"
            R"("max_retries":2,"body_overrides":null})");
  const auto empty_id = (*provider)->language_model("");
  ASSERT_TRUE(empty_id.has_value());
  EXPECT_EQ((*empty_id)->model_id(), "");
}

TEST(EntryPoints, OptionsFromArguments) {
  // The answer has two layers: the Result tells whether the arguments could be read, the optional
  // inside whether they gave options at all. With neither argument the call succeeds and holds
  // nothing.
  const auto none = provider_options_from_arguments(std::nullopt, std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // The separate address argument replaces the base_url of the JSON, while its other members stay.
  const auto url_wins = provider_options_from_arguments(
      R"({"base_url":"https://json","organization":"o"})", std::string("https://arg"));
  ASSERT_TRUE(url_wins.has_value());
  EXPECT_EQ((*url_wins)->base_url, "https://arg");
  EXPECT_EQ((*url_wins)->organization, "o");
  const auto only_url = provider_options_from_arguments(std::nullopt, std::string("https://u"));
  EXPECT_EQ(**only_url, core::ProviderOptions{.base_url = "https://u"});
  // Malformed text is bad JSON; a value the options do not take the caller's argument at fault.
  using core::CoreErrorKind;
  // An unclosed brace and text after a complete value are bad JSON. The other four are well-formed
  // but do not fit the options: a negative count, a number as a header value, a repeated member,
  // and an array for body_overrides.
  for (const auto& [bad, kind] : std::initializer_list<std::pair<const char*, CoreErrorKind>>{
           {"{", CoreErrorKind::JsonParse},
           {"{} x", CoreErrorKind::JsonParse},
           {R"({"max_retries":-1})", CoreErrorKind::InvalidArgument},
           {R"({"headers":{"a":1}})", CoreErrorKind::InvalidArgument},
           {R"({"project":"a","project":"b"})", CoreErrorKind::InvalidArgument},
           {R"({"body_overrides":[1]})", CoreErrorKind::InvalidArgument}}) {
    const auto r = provider_options_from_arguments(bad, std::nullopt);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().tag(), kind) << bad;
    EXPECT_TRUE(r.error().text()->starts_with("invalid config: ")) << *r.error().text();
  }
}

TEST(EntryPoints, RuntimeModelsLeaveOutAbsentMembers) {
  // The second model has neither an owner nor a time: both members are left out, not written as
  // null.
  std::vector<openai::ModelEntry> models{{"a", "org", 17}, {"b", std::nullopt, std::nullopt}};
  EXPECT_EQ(serialize_runtime_models(models),
            R"([{"id":"a","owned_by":"org","created":17},{"id":"b"}])");
  EXPECT_EQ(serialize_runtime_models({}), "[]");
}

TEST(EntryPoints, ListModelsGetsTheModelsPathWithTheKey) {
  providers::testing::CannedServer server(providers::testing::http_response(
      200, R"({"object":"list","data":[{"id":"m1","owned_by":"o","created":3},{"id":"m2"}]})"));
  // The address ends in "/v1/", yet the request line checked below has a single slash before
  // models, since resolving dropped the trailing one.
  const auto provider = create_provider("deepseek", std::string("sk-list"),
                                        core::ProviderOptions{.base_url = server.url("/v1/")});
  ASSERT_TRUE(provider.has_value());
  const auto listed = core::block_on(list_models_json(*provider));
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  // The server's wrapper object is gone: only the items of its data list are written, in their
  // order.
  EXPECT_EQ(*listed, R"([{"id":"m1","owned_by":"o","created":3},{"id":"m2"}])");
  const std::string head = server.last_head();
  EXPECT_TRUE(head.starts_with("GET /v1/models HTTP/1.1\r\n")) << head;
  // Only the value is searched for, so the check does not depend on how the header name is
  // spelled.
  EXPECT_NE(head.find("Bearer sk-list"), std::string::npos) << head;
}

}  // namespace
}  // namespace qelvo::providers::registry
