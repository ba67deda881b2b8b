/*
 * Pins how Google Vertex and Google Generative AI settings turn into request URLs, headers,
 * provider records and errors. The Vertex tests follow one path: a config is built, optionally
 * given another base URL or an API key, then passed through validate_vertex_model, whose record
 * feeds the URL, header and provider-record builders. Building a config refuses nothing; bad
 * projects, locations and model ids surface only at validation. The last test covers the
 * Generative AI side and the error parsing, which needs no config. Expected strings are compared
 * whole, so a changed error wording or header order fails here.
 */
#include "providers/google/vertex_config.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "providers/google/config.hpp"

namespace qelvo::providers::vertex {
namespace {

// Unwraps a validation that is expected to succeed. A refusal is reported as a non-fatal failure
// with its error text, and an empty record is returned so that the caller's own checks still run
// instead of reading a result that holds no value.
GoogleVertexModelRecord record(const VertexConfig& config, std::string model_id) {
  auto made = validate_vertex_model(config, std::move(model_id));
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().to_string());
  return made ? std::move(*made) : GoogleVertexModelRecord{};
}

// Three host shapes are covered: "global" uses the bare host, "us" and "eu" use the "rep" hosts,
// and other locations become a host prefix, as in "europe-west4-aiplatform". The match is
// case-sensitive, so "US" takes the prefix form and not the "rep" host.
TEST(VertexConfig, HostPerLocation) {
  struct Case {
    const char* location;
    const char* url;
  } cases[] = {
      {"global",
       "https://aiplatform.googleapis.com/v1beta1/projects/p-1/locations/global/publishers/google"},
      {"us",
       "https://aiplatform.us.rep.googleapis.com/v1beta1/projects/p-1/locations/us/publishers/"
       "google"},
      {"eu",
       "https://aiplatform.eu.rep.googleapis.com/v1beta1/projects/p-1/locations/eu/publishers/"
       "google"},
      {"europe-west4",
       "https://europe-west4-aiplatform.googleapis.com/v1beta1/projects/p-1/locations/europe-west4/"
       "publishers/google"},
      {"US",
       "https://US-aiplatform.googleapis.com/v1beta1/projects/p-1/locations/US/publishers/google"},
  };
  for (const Case& c : cases) {
    VertexConfig config = new_vertex_config("tok", "p-1", c.location);
    EXPECT_EQ(config.base_url, c.url);
    // Validation must carry the base URL into the record unchanged, since the method URLs are
    // built from the record and not from the config.
    EXPECT_EQ(record(config, "gemini-2.5-pro").base_url, c.url);
  }
}

TEST(VertexConfig, BaseUrlReplacementAndUrls) {
  VertexConfig config = vertex_config_with_base_url(new_vertex_config("t", "p", "global"),
                                                    "http://h/x/publishers/google/");
  EXPECT_EQ(config.base_url, "http://h/x/publishers/google");
  EXPECT_EQ(vertex_config_with_base_url(config, "http://h//").base_url, "http://h/");

  // A bare id gets a "models/" prefix before the method name is added.
  EXPECT_EQ(vertex_method_url(record(config, "gemini-2.5-pro"), false),
            "http://h/x/publishers/google/models/gemini-2.5-pro:generateContent");
  // An id that already holds a path is appended as it stands, without "models/", even when the
  // base ends in the same publisher path. Streaming changes the method name and adds "alt=sse" to
  // ask for server-sent events.
  EXPECT_EQ(
      vertex_method_url(record(config, "publishers/google/models/m"), true),
      "http://h/x/publishers/google/publishers/google/models/m:streamGenerateContent?alt=sse");
  // A tuned model is called under the location, without the publisher path.
  EXPECT_EQ(vertex_method_url(record(config, "endpoints/123"), false),
            "http://h/x/endpoints/123:generateContent");
  // This base does not end in "/publishers/google", so nothing is cut off and the endpoint follows
  // the whole base.
  VertexConfig other = vertex_config_with_base_url(config, "http://h/custom");
  EXPECT_EQ(vertex_method_url(record(other, "endpoints/123"), false),
            "http://h/custom/endpoints/123:generateContent");
}

TEST(VertexConfig, TunedModelsRefuseExpressModeKeys) {
  VertexConfig express = new_vertex_config("t", "p", "global");
  // Holding an ApiKey instead of a token is what puts the config in express mode; the project and
  // location stay as they were.
  express.auth = ApiKey{"k"};
  auto refused = validate_vertex_model(express, "endpoints/42");
  // Fatal on purpose: error() on the next line may be read only if the validation was refused.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "invalid argument: Google Vertex tuned models do not support Express Mode API keys. "
            "Use standard Google Cloud credentials instead.");
  // The word "endpoints" alone, with no slash and id after it, does not count as a tuned model, so
  // the key is accepted.
  EXPECT_TRUE(record(express, "endpoints").express_mode);
  EXPECT_EQ(record(express, "publishers/google/models/m").credential, "k");
  // The same tuned id passes with a bearer token, which shows that the refusal depends on the pair
  // of id and credential.
  EXPECT_FALSE(record(new_vertex_config("t", "p", "global"), "endpoints/42").express_mode);
}

TEST(VertexConfig, RefusesWhatWouldChangeTheHostOrPath) {
  struct Case {
    const char* project;
    const char* location;
    const char* model;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"p", "", "m",
       "invalid argument: Vertex AI location \"\" is not a host label (letters, digits and inner "
       "hyphens)"},
      {"p", "a.b", "m",
       "invalid argument: Vertex AI location \"a.b\" is not a host label (letters, digits and "
       "inner hyphens)"},
      {"p", "-x", "m",
       "invalid argument: Vertex AI location \"-x\" is not a host label (letters, digits and inner "
       "hyphens)"},
      {"p", "x@evil", "m",
       "invalid argument: Vertex AI location \"x@evil\" is not a host label (letters, digits and "
       "inner hyphens)"},
      {"a/b", "us", "m",
       "invalid argument: Vertex AI project \"a/b\" must not hold \"/\", \"?\", \"#\", white space "
       "or control characters"},
      {"..", "us", "m",
       "invalid argument: Vertex AI project \"..\" must not hold \"/\", \"?\", \"#\", white space "
       "or control characters"},
      {"p\t", "us", "m",
       "invalid argument: Vertex AI project \"p\\t\" must not hold \"/\", \"?\", \"#\", white "
       "space or control characters"},
      {"p", "us", "m?x",
       "invalid argument: Vertex AI model id \"m?x\" must not hold \"?\", \"#\", white space, "
       "control characters or a \"..\" segment"},
      {"p", "us", "a/../b",
       "invalid argument: Vertex AI model id \"a/../b\" must not hold \"?\", \"#\", white space, "
       "control characters or a \"..\" segment"},
      {"p", "us", "m#f",
       "invalid argument: Vertex AI model id \"m#f\" must not hold \"?\", \"#\", white space, "
       "control characters or a \"..\" segment"},
      {"p", "us", "m\x7f",
       "invalid argument: Vertex AI model id \"m\\u{7f}\" must not hold \"?\", \"#\", white space, "
       "control characters or a \"..\" segment"},
      {"my-proj.x", "us-central1", "publishers/google/models/gemini-2.5..pro", nullptr},
  };
  for (const Case& c : cases) {
    auto made = validate_vertex_model(new_vertex_config("t", c.project, c.location), c.model);
    // A null error stands for "ok", which also keeps a null pointer out of the string comparison.
    // The accepted row marks the limits: a dot inside a project is fine while ".." as the whole
    // project is not, and "gemini-2.5..pro" passes because its two dots are only part of a
    // segment.
    EXPECT_EQ(made ? std::string("ok") : made.error().to_string(), c.error ? c.error : "ok")
        << c.project << " " << c.location << " " << c.model;
  }
  // With the caller's own base URL, project and location reach no URL.
  VertexConfig own = vertex_config_with_base_url(new_vertex_config("t", "a/b", ""), "http://h");
  // Project "a/b" and an empty location are both refused in the table above, but pass once the
  // base URL is replaced.
  EXPECT_TRUE(validate_vertex_model(own, "m").has_value());
  // The model id still ends up in the URL, so its check stays in force with a custom base.
  EXPECT_FALSE(validate_vertex_model(own, "m q").has_value());
}

TEST(VertexConfig, HeadersAndProviderRecord) {
  core::HeaderMap call{{"Authorization", "mine"}, {"a", "1"}};
  GoogleVertexModelRecord bearer = record(new_vertex_config("tok", "p", "us"), "m");
  // The list keeps duplicates and order: the caller's Authorization is added after the config's
  // own and does not replace it.
  EXPECT_EQ(build_vertex_headers(bearer, call),
            (http::HeaderList{{"Content-Type", "application/json"},
                              {"Authorization", "Bearer tok"},
                              {"Authorization", "mine"},
                              {"a", "1"}}));
  VertexConfig express = new_vertex_config("t", "p", "us");
  express.auth = ApiKey{"key"};
  GoogleVertexModelRecord keyed = record(express, "m");
  // With an API key the credential moves to "x-goog-api-key" and no Authorization header is sent.
  EXPECT_EQ(build_vertex_headers(keyed, std::nullopt),
            (http::HeaderList{{"Content-Type", "application/json"}, {"x-goog-api-key", "key"}}));

  core::ProviderRecord r = vertex_provider_record(bearer);
  EXPECT_EQ(r.provider, "google.vertex");
  EXPECT_EQ(r.api_key_source, "explicit");
  // The options name the kind of credential and leave out its value.
  EXPECT_EQ(json::write(*r.provider_options), R"({"auth_kind":"bearer_token"})");
  EXPECT_EQ(json::write(*vertex_provider_record(keyed).provider_options),
            R"({"auth_kind":"api_key"})");
}

TEST(GoogleConfig, HeadersUrlsAndProviderRecord) {
  // Names are matched by exact spelling. The caller's "x-goog-api-key" overwrites the configured
  // "key" with "call", while "X-Goog-Api-Key" stays as a second entry.
  core::HeaderMap headers = google::build_google_headers(
      "key", core::HeaderMap{{"x-goog-api-key", "call"}, {"X-Goog-Api-Key", "b"}});
  EXPECT_EQ(headers, (core::HeaderMap{{"X-Goog-Api-Key", "b"}, {"x-goog-api-key", "call"}}));
  // An empty key still produces the header, with an empty value.
  EXPECT_EQ(google::build_google_headers("", std::nullopt),
            (core::HeaderMap{{"x-goog-api-key", ""}}));

  google::GoogleConfig config =
      core::settings_with_base_url(google::new_google_config("k"), "http://h/v1beta/");
  const google::GoogleConfig defaults = google::new_google_config("k");
  EXPECT_EQ(defaults.base_url, "https://generativelanguage.googleapis.com/v1beta");
  EXPECT_FALSE(defaults.api_key_source.has_value());
  EXPECT_EQ(defaults.retry, core::default_retry_settings());
  EXPECT_EQ(google::google_method_url(config.base_url, "gemini-2.5-pro", false),
            "http://h/v1beta/models/gemini-2.5-pro:generateContent");
  // An id that already starts with "models/" does not get the prefix twice.
  EXPECT_EQ(google::google_method_url(config.base_url, "models/x", true),
            "http://h/v1beta/models/x:streamGenerateContent?alt=sse");
  core::ProviderRecord r = google::google_provider_record("m", config);
  EXPECT_EQ(r.provider, "google.generative-ai");
  EXPECT_EQ(r.api_key_source, "explicit");
  EXPECT_FALSE(r.provider_options);
  EXPECT_EQ(r.base_url, "http://h/v1beta");

  // Gemini, Vertex AI and the multimodal models report errors as {"error":{"message","status"}}.
  const std::string body = R"({"error":{"message":"slow","status":"RESOURCE_EXHAUSTED"}})";
  // The message is read from error.message and the provider code from error.status, while the
  // status code comes from the caller's 429.
  const core::CoreError error = http::api_error_from_response(429, body, google::kGoogleErrorPaths);
  // Fatal on purpose, because the checks below dereference api_call_error(), which is meaningful
  // only for this kind of error.
  ASSERT_TRUE(error.is(core::CoreErrorKind::ApiCall));
  EXPECT_EQ(error.api_call_error()->status_code, 429);
  EXPECT_EQ(error.api_call_error()->message, "slow");
  EXPECT_EQ(error.api_call_error()->provider_code, "RESOURCE_EXHAUSTED");
  EXPECT_EQ(error.api_call_error()->response_body, body);
  // A list of one report reads as the report; any other list is no report.
  struct Case {
    std::string body;
    std::string message;
    std::optional<std::string> code;
  };
  // Where no report is found, the raw body becomes the message and the code stays empty. That
  // holds for two reports, for an empty list and for a single element whose "error" is a string
  // instead of an object.
  const Case lists[] = {
      {"[" + body + "]", "slow", "RESOURCE_EXHAUSTED"},
      {"[" + body + "," + body + "]", "[" + body + "," + body + "]", std::nullopt},
      {R"([{"error":"slow"}])", R"([{"error":"slow"}])", std::nullopt},
      {"[]", "[]", std::nullopt},
  };
  for (const Case& c : lists) {
    const core::CoreError listed =
        http::api_error_from_response(429, c.body, google::kGoogleErrorPaths);
    EXPECT_EQ(listed.api_call_error()->message, c.message) << c.body;
    EXPECT_EQ(listed.api_call_error()->provider_code, c.code) << c.body;
    // The body is kept as received, brackets included, even when the single report inside was
    // unwrapped.
    EXPECT_EQ(listed.api_call_error()->response_body, c.body);
  }
}

}  // namespace
}  // namespace qelvo::providers::vertex
