// The chat model against the OpenAI-compatible mock server: what goes on the wire and what the
// caller gets back, for generate, stream and the model listing.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/runtime/runtime.hpp"
#include "core/types/model.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/model.hpp"
#include "providers/openai/models_list.hpp"
#include "testing/openai_mock.hpp"
#include "testing/openai_request_fixture.hpp"

namespace qelvo::providers::openai {
namespace {

using providers::testing::header;
using providers::testing::header_count;
using providers::testing::OpenAIMock;

// Used both to script the mock's replies and to look up what it received, so it has to match the
// path the model posts to.
constexpr std::string_view kChat = "/v1/chat/completions";

// One server is shared by the tests, created on first use. It is never deleted, so no destructor
// runs for it during static teardown at exit.
OpenAIMock& mock() {
  static OpenAIMock* server = new OpenAIMock();
  return *server;
}

OpenAIConfig config() {
  OpenAIConfig c = openai_config_with_base_url(new_openai_config("sk-test"), mock().base_url());
  // The default base delay is two seconds; one millisecond keeps a test that triggers retries
  // fast.
  c.retry_settings.base_delay = std::chrono::milliseconds(1);
  return c;
}

// Drives the coroutine to completion on the calling thread, so the references passed in stay valid
// for the whole call.
core::Result<core::LanguageModelGenerateResult> generate(const core::LanguageModel& model,
                                                         const core::CallOptions& options) {
  return core::block_on(model->do_generate(options));
}

// Runs a stream call and renders every item as JSON ("ERR <text>" for an error item).
struct StreamRun {
  // Starts out as success and holds the error when the call fails before a stream exists; `parts`
  // is then empty. Failures after that point show up in `parts` instead.
  core::Result<void> opened;
  std::vector<std::string> parts;
};
StreamRun stream(const core::LanguageModel& model, const core::CallOptions& options) {
  // The lambda is a coroutine that captures by reference. Its temporary lives until the full
  // expression ends, which is after block_on has returned, so the captures hold across each
  // suspension.
  return core::block_on([&]() -> core::Task<StreamRun> {
    StreamRun run;
    auto result = co_await model->do_stream(options);
    if (!result) {
      run.opened = std::unexpected(result.error());
      co_return run;
    }
    // Two layers are unwrapped here: an empty `item` means the stream has ended, while a present
    // one holds either a part or an error. An error item does not stop the loop.
    while (auto item = co_await result->stream->next())
      run.parts.push_back(*item ? core::stream_part_to_json(**item)
                                : "ERR " + item->error().to_string());
    co_return run;
  }());
}

class ChatHttp : public ::testing::Test {
 protected:
  // The server outlives each test, so scripts and recorded requests have to be cleared or the
  // request counts below would include those of earlier tests.
  void SetUp() override { mock().reset(); }
};

// Follows one call from end to end: the scripted reply is mapped to a result, then the request
// recorded by the mock is checked for its headers and exact body.
TEST_F(ChatHttp, GenerateSendsOnePostAndMapsTheReply) {
  mock().script(kChat, R"([{"json":{"id":"chatcmpl-1","model":"gpt-4o-2024","created":1714564800,
      "choices":[{"index":0,"message":{"role":"assistant","content":"Hi there"},
      "finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":2}},
      "headers":[["x-request-id","req-1"]]}])");
  OpenAIConfig c = config();
  c.organization = "org-1";
  c.headers = core::HeaderMap{{"X-Extra", "1"}, {"Authorization", "Bearer configured"}};
  // Set at model level so that the call's own overrides can act on it: user is untouched and
  // survives, while seed is removed by the null given in the call.
  c.body_overrides = *json::parse(R"({"user":"model-level","seed":1})");
  core::LanguageModel model = create_openai_model(c, "gpt-4o");
  EXPECT_EQ(model->provider(), "openai");
  core::CallOptions options =
      testing::call_options(R"("Hello")",
                            R"({"headers":{"authorization":"lower","Content-Type":"text/plain"},
          "body_overrides":{"seed":null,"metadata":{"k":"v"}}})");

  auto result = generate(model, options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(json::write(json::to_value(result->content)), R"([{"Text":{"text":"Hi there"}}])");
  EXPECT_EQ(result->response.id, "chatcmpl-1");
  EXPECT_EQ(result->usage.input_tokens.total, 9u);
  EXPECT_EQ(result->response_headers->at("x-request-id"), "req-1");

  json::Array sent = mock().requests(kChat);
  // Exactly one request also shows that the successful reply caused no retry.
  ASSERT_EQ(sent.size(), 1u);
  const json::Value& request = sent[0];
  EXPECT_EQ(request.find("method")->as_string(), "POST");
  EXPECT_EQ(header(request, "OpenAI-Organization"), "org-1");
  EXPECT_EQ(header(request, "X-Extra"), "1");
  // The transport sends one line per singleton field; the JSON type, appended last, wins.
  EXPECT_EQ(header(request, "Content-Type"), "application/json");
  // The body exactly as sent is kept, model-level overrides merged under the call's.
  EXPECT_EQ(request.find("body")->as_string(), json::write(*result->request_body));
  // The expected body shows the merge: user comes from the model, metadata from the call, and
  // seed:1 overridden with null is gone instead of being sent as null.
  EXPECT_EQ(request.find("body")->as_string(),
            R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hello"}],)"
            R"("user":"model-level","metadata":{"k":"v"}})");
}

// Needs no server, since it checks the header list before the transport sees it. The caller's
// Content-Type stays in the list and the JSON one is appended after it.
TEST(ChatHeaders, NamesCompareExactlyAndContentTypeComesLast) {
  OpenAIConfig c = new_openai_config("k");
  c.project = "p";
  c.headers = core::HeaderMap{{"Authorization", "Bearer configured"}, {"X-Extra", "1"}};
  const http::HeaderList list = adapter::json_header_list(build_openai_headers(
      c, core::HeaderMap{{"authorization", "lower"}, {"Content-Type", "text/plain"}}));
  // Configured Authorization replaces the "Bearer k" built from the key, but the call's lowercase
  // authorization is a different name and is kept beside it. Names are in byte order, which puts
  // capitals before lowercase letters.
  EXPECT_EQ(list, (http::HeaderList{{"Authorization", "Bearer configured"},
                                    {"Content-Type", "text/plain"},
                                    {"OpenAI-Project", "p"},
                                    {"X-Extra", "1"},
                                    {"authorization", "lower"},
                                    {"Content-Type", "application/json"}}));
  // An empty key still produces an Authorization header, with nothing after "Bearer ".
  EXPECT_EQ(adapter::json_header_list(build_openai_headers(new_openai_config(""))),
            (http::HeaderList{{"Authorization", "Bearer "}, {"Content-Type", "application/json"}}));
}

TEST_F(ChatHttp, GenerateFailuresKeepTheirKinds) {
  core::LanguageModel model = create_openai_model(config(), "gpt-4o");
  // With no retries allowed, the one scripted reply decides the result of each call.
  const core::CallOptions options = testing::call_options(R"("Hello")", R"({"max_retries":0})");

  mock().script(kChat, R"([{"status":401,"json":{"error":{"message":"bad key",
      "type":"invalid_request_error"}}}])");
  auto result = generate(model, options);
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().api_call_error());
  EXPECT_EQ(result.error().api_call_error()->status_code, 401);
  EXPECT_EQ(result.error().api_call_error()->message, "bad key");
  // The type member of the error object ends up as the provider code.
  EXPECT_EQ(result.error().api_call_error()->provider_code, "invalid_request_error");

  // A reply with a good status and valid JSON still fails when it offers no choice to map.
  mock().script(kChat, R"([{"json":{"id":"c","model":"m","choices":[]}}])");
  result = generate(model, options);
  EXPECT_EQ(result.error().to_string(), "invalid response data: no choices in response");

  // A prompt the builder refuses is refused before anything is sent.
  mock().reset();
  // The reset just before this clears the requests of the failed calls above, so a count of zero
  // can only refer to this one.
  core::CallOptions bad = testing::call_options(
      R"([{"role":"user","content":[{"type":"file_url","url":"https://x","media_type":"x/y"}]}])");
  result = generate(model, bad);
  EXPECT_FALSE(result);
  EXPECT_EQ(mock().requests(kChat).size(), 0u);
}

TEST_F(ChatHttp, StreamDecodesEventsAndFailsOnAFirstEventError) {
  core::LanguageModel model = create_openai_model(config(), "gpt-4o");
  const core::CallOptions options = testing::call_options(R"("one two")");
  // No script is set after the reset, so the mock answers with its built-in stream.
  StreamRun run = stream(model, options);
  ASSERT_TRUE(run.opened) << run.opened.error();
  ASSERT_FALSE(run.parts.empty());
  EXPECT_EQ(run.parts.front(), R"({"StreamStart":{"warnings":[]}})");
  EXPECT_EQ(run.parts[2], R"({"TextStart":{"id":"0"}})");
  // The prefix is cut inside the key that follows unified, so only the unified reason is compared.
  // It is 48 characters long for "stop" and 49 for "error" further down.
  EXPECT_EQ(run.parts.back().substr(0, 48), R"({"Finish":{"finish_reason":{"unified":"stop","ra)");
  const std::string sent = mock().requests(kChat).at(0).find("body")->as_string();
  EXPECT_NE(sent.find(R"("stream":true,"stream_options":{"include_usage":true})"),
            std::string::npos)
      << sent;

  // An error object as the first event fails the call itself.
  mock().script(
      kChat, R"([{"sse":[{"error":{"message":"quota","type":"insufficient_quota","code":429}}]}])");
  // The event's code 429 becomes the status code of the call's error, although the script sets no
  // HTTP status of its own.
  run = stream(model, options);
  ASSERT_FALSE(run.opened);
  EXPECT_EQ(run.opened.error().api_call_error()->message, "quota");
  EXPECT_EQ(run.opened.error().api_call_error()->status_code, 429);

  // A later one surfaces inside the stream.
  mock().script(kChat, R"([{"sse":[{"choices":[{"delta":{"content":"a"}}]},
      {"error":{"message":"overloaded"}}]}])");
  run = stream(model, options);
  ASSERT_TRUE(run.opened);
  // The count is asserted before indexing. The open text block is closed first, then the error
  // appears, and Finish with reason error is the last part.
  ASSERT_EQ(run.parts.size(), 6u);
  EXPECT_EQ(run.parts[3], R"({"TextEnd":{"id":"0"}})");
  EXPECT_NE(run.parts[4].find("overloaded"), std::string::npos) << run.parts[4];
  EXPECT_EQ(run.parts[5].substr(0, 49), R"({"Finish":{"finish_reason":{"unified":"error","ra)");
}

TEST_F(ChatHttp, ACutConnectionEndsTheStreamWithAnError) {
  core::LanguageModel model = create_openai_model(config(), "gpt-4o");
  // Neither a finish reason nor the closing marker is sent before the connection drops, so the
  // client has nothing that says the answer is complete.
  mock().script(kChat, R"([{"sse":[{"choices":[{"delta":{"content":"partial"}}]}],
      "done":false,"cut":true}])");
  StreamRun run = stream(model, testing::call_options(R"("x")", R"({"max_retries":0})"));
  ASSERT_TRUE(run.opened) << run.opened.error();
  // Guards the size() - 2 index below. The failure is expected as an Error part followed by
  // Finish, not as a failed item, which would start with ERR.
  ASSERT_GE(run.parts.size(), 3u);
  EXPECT_NE(run.parts[run.parts.size() - 2].find(R"({"Error":)"), std::string::npos)
      << run.parts[run.parts.size() - 2];
  EXPECT_NE(run.parts.back().find(R"("unified":"error")"), std::string::npos);
}

TEST_F(ChatHttp, ModelListingGetsTheModelsResource) {
  OpenAIConfig c = config();
  // Appended to the field directly, past the function that trims one slash. The request still has
  // to arrive at /v1/models, so the listing drops the extra slashes itself.
  c.base_url += "//";
  c.headers = core::HeaderMap{{"X-Extra", "1"}};
  auto models = core::block_on(openai_list_models(c));
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ((*models)[0].id, "gpt-4o");
  json::Array sent = mock().requests("/v1/models");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("method")->as_string(), "GET");
  EXPECT_EQ(header(sent[0], "Authorization"), "Bearer sk-test");
  EXPECT_EQ(header(sent[0], "X-Extra"), "1");
  EXPECT_EQ(header(sent[0], "Content-Type"), "application/json");

  // Valid JSON of the wrong shape, such as null data or an entry without an id, is
  // invalid_response_data. Text that is no single JSON document is json_parse, which includes a
  // good object followed by a second one.
  const std::pair<std::string_view, std::string_view> failures[] = {
      {R"([{"json":{"data":null}}])", "invalid_response_data"},
      {R"([{"json":{"data":[{"owned_by":"x"}]}}])", "invalid_response_data"},
      {R"([{"body":"{\"data\":[]} {}"}])", "json_parse"},
      {R"([{"body":"not json"}])", "json_parse"},
  };
  for (const auto& [reply, kind] : failures) {
    mock().script("/v1/models", reply);
    models = core::block_on(openai_list_models(config()));
    ASSERT_FALSE(models) << reply;
    EXPECT_EQ(models.error().kind(), kind) << reply;
  }
  mock().script("/v1/models", R"([{"status":401,"json":{"error":{"message":"no"}}}])");
  OpenAIConfig once = config();
  // Turned off so that the single scripted 401 is the answer the call ends with.
  once.retry_settings.max_retries = 0;
  models = core::block_on(openai_list_models(once));
  EXPECT_EQ(models.error().api_call_error()->status_code, 401);
  EXPECT_EQ(models_list_url(""), "/models");
}

}  // namespace
}  // namespace qelvo::providers::openai
