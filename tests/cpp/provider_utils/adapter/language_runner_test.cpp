// The one language-model runner driven by a toy protocol against the scriptable local server:
// what the runner adds to every result, where a call fails before any part reaches the caller
// (the body builder, the status, a JSON answer to a stream call, a refusing first frame), and what
// a recorded call that sends again records of each attempt.

#include "provider_utils/adapter/language_runner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/recording/memory_recorder.hpp"
#include "core/runtime/runtime.hpp"
#include "provider_utils/adapter/block_tracker.hpp"
#include "testing/call_options.hpp"
#include "testing/mock_server_suite.hpp"
#include "testing/part_label.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::adapter {
namespace {

using core::StreamPart;

// Each frame's data is one text delta; "whole" marks the answer whole, "[DONE]" ends it.
class ToyHandler final : public StreamHandler<http::SseEvent> {
 public:
  // All text goes to block "0". The tracker opens it at the first delta, so the frames "a" and "b"
  // give TextStart, two TextDelta parts and, at the close, one TextEnd. "whole" and "[DONE]" emit
  // no text themselves.
  void on_frame(http::SseEvent& event, PartEmitter& out) override {
    if (event.data == "[DONE]")
      out.complete();
    else if (event.data == "whole")
      out.allow_body_end();
    else
      blocks_.text_delta(out, "0", event.data);
  }
  // Ends whatever block is still open, so a TextEnd precedes the Finish even when the body is cut
  // short.
  void close_blocks(PartEmitter& out) override { blocks_.end_all(out); }
  // A stream that failed midway still gets a Finish; `errored` turns its reason from Stop to
  // Error.
  StreamPart::Finish finish(bool errored) override {
    StreamPart::Finish finish;
    finish.finish_reason.unified =
        errored ? core::UnifiedFinishReason::Error : core::UnifiedFinishReason::Stop;
    return finish;
  }

 private:
  BlockTracker blocks_;
};

// The body {"stream":<bool>} with one warning; a call with a seed fails to build. It sends again
// at once, as often as the call's max_retries allow (none by default), after a retryable error
// that an answer reports in an "error" member.
struct ToyProtocol {
  // The server's root without a path; endpoint() appends "/stream" or "/generate", which is how
  // the tests script and count the two kinds of call apart.
  std::string base_url;

  std::string_view provider() const { return "toy"; }
  std::string_view model_id() const { return "toy-1"; }
  core::ProviderRecord provider_record() const { return {}; }

  // The seed check comes first, so a refused call has neither body nor warnings. Every other build
  // leaves one warning, which the tests look for in the generate result and in the first stream
  // part.
  core::Result<BuiltRequest> build(const core::CallOptions& options, bool stream) const {
    if (options.seed)
      return std::unexpected(core::CoreError::invalid_argument("toy takes no seed"));
    BuiltRequest built;
    json::Object body;
    body.set("stream", json::Value(stream));
    built.body = json::Value(std::move(body));
    built.warnings.push_back(core::Warning::unsupported("topK", "toy has none"));
    return built;
  }
  core::Result<ProviderRequest> endpoint(const core::CallOptions& options,
                                         const BuiltRequest& built, bool stream) const {
    ProviderRequest request;
    request.url = base_url + (stream ? "/stream" : "/generate");
    request.headers = json_header_list({});
    // The body is copied, so `built` still holds its own for the result's request_body.
    request.body = http::JsonBody{built.body};
    // Without max_retries in the options a request is sent once. The zero base delay below keeps
    // re-sends from waiting.
    request.retry.max_retries = options.max_retries.value_or(0);
    request.retry.base_delay = std::chrono::milliseconds(0);
    return request;
  }
  // Reads a generate answer and also a JSON answer to a stream call. The whole body becomes the
  // response id, so a test can tell which reply it got, and the reason Length sets such a reply
  // apart from ToyHandler's Stop. A body that begins with an "oops" or "error" member is refused,
  // with its status and text in the error.
  core::Result<core::LanguageModelGenerateResult> read_reply(const Reply& reply,
                                                             const core::CallOptions&,
                                                             BuiltRequest&) const {
    if (reply.body.starts_with(R"({"oops")") || reply.body.starts_with(R"({"error")"))
      return std::unexpected(core::CoreError::invalid_response_data(
          "reply " + std::to_string(reply.status) + ": " + std::string(reply.body)));
    core::LanguageModelGenerateResult result;
    result.response.id = std::string(reply.body);
    result.content.emplace_back(core::OutputContentPart::Text{"whole", std::nullopt});
    result.finish_reason.unified = core::UnifiedFinishReason::Length;
    return result;
  }
  // Each stream gets a handler of its own, because the block tracker inside keeps the state of one
  // stream's open blocks.
  StreamHandlerPtr<http::SseEvent> stream_handler(const StreamReply&, const core::CallOptions&,
                                                  BuiltRequest&) const {
    return std::make_unique<ToyHandler>();
  }
  // Looks at the first frame before any part is handed out. An error the frame reports itself
  // comes first, as it may be one that is worth sending again; the text "refused" gives a plain
  // failure, and nullopt lets the frame go on to the handler.
  std::optional<core::CoreError> first_frame_error(const http::SseEvent& frame,
                                                   const StreamReply&) const {
    if (std::optional<core::CoreError> reported = reported_error_in(frame.data)) return reported;
    if (frame.data != "refused") return std::nullopt;
    return core::CoreError::invalid_response_data("refused in the first frame");
  }
};

// A hosted variant: the same protocol behind an endpoint that has to wait (for a token, say).
struct WaitingEndpointProtocol : ToyProtocol {
  // Hides the base's endpoint rather than overriding it, as nothing here is virtual: the runner
  // has to be made from this concrete type. The return type is a Task instead of a plain Result,
  // and the runner takes either.
  core::Task<core::Result<ProviderRequest>> endpoint(const core::CallOptions& options,
                                                     const BuiltRequest& built, bool stream) const {
    core::Result<ProviderRequest> request = ToyProtocol::endpoint(options, built, stream);
    if (request) request->headers.emplace_back("Authorization", "Bearer waited-for");
    co_return request;
  }
};

// A hosted variant whose wire body is the built body with one more member (as a version field).
struct PatchedBodyProtocol : ToyProtocol {
  core::Result<ProviderRequest> endpoint(const core::CallOptions& options,
                                         const BuiltRequest& built, bool stream) const {
    core::Result<ProviderRequest> request = ToyProtocol::endpoint(options, built, stream);
    // Only this copy gets the new member. `built.body` stays {"stream":false} while the wire
    // carries {"stream":false,"version":2}.
    json::Value patched = built.body;
    patched.as_object().set("version", json::Value(2));
    if (request) request->body = http::JsonBody{patched};
    return request;
  }
};

// Its body is the prompt it was handed; `Sends` says whether its request has a form for the tool
// calls and results a provider ran itself.
template <bool Sends>
struct PromptProtocol : ToyProtocol {
  // A compile-time switch that ToyProtocol itself does not declare; both values are tried below.
  static constexpr bool sends_provider_executed_parts = Sends;
  // Keeps the warning and the seed check of the base build and replaces only the body, so what the
  // server receives is the prompt as the runner passed it on.
  core::Result<BuiltRequest> build(const core::CallOptions& options, bool stream) const {
    core::Result<BuiltRequest> built = ToyProtocol::build(options, stream);
    if (built) built->body = core::prompt_messages_to_value(options.prompt);
    return built;
  }
};

// What came of one stream call: either `failed` is set and the labels are empty, or the labels
// hold every item in order and `result` keeps the headers and request body.
struct StreamRun {
  std::optional<core::CoreError> failed;  // the call failed before handing out a stream
  std::vector<std::string> labels;
  core::LanguageModelStreamResult result;
};

// Runs a stream call to its end before returning, so the tests can compare plain lists. The lambda
// may capture by reference because block_on does not return until the coroutine is done.
StreamRun stream(const core::LanguageModel& model, const core::CallOptions& options) {
  return core::block_on([&]() -> core::Task<StreamRun> {
    StreamRun run;
    core::Result<core::LanguageModelStreamResult> result = co_await model->do_stream(options);
    if (!result) {
      run.failed = result.error();
      co_return run;
    }
    // An empty optional ends the loop; an item that holds an error is kept as an "ERR" label and
    // reading goes on. The result is moved out only after the loop, which reads from its stream.
    while (std::optional<core::StreamItem> item = co_await result->stream->next())
      run.labels.push_back(*item ? qelvo::testing::part_label(**item)
                                 : "ERR " + item->error().to_string());
    run.result = std::move(*result);
    co_return run;
  }());
}

// A JSON header list, pasted into the server scripts that answer with events.
constexpr std::string_view kSse = R"([["Content-Type","text/event-stream"]])";

class LanguageRunnerTest : public http::testing::MockServerSuite {
 protected:
  std::string base() const { return server_->url(""); }
  // Needs exactly one request on the path since the last reset; a second one fails the check. The
  // recorded body is a string, so comparisons see the exact text sent, member order included.
  std::string sent_body(std::string_view path) const {
    json::Expected<json::Value> sent = json::parse(server_->requests(path));
    EXPECT_TRUE(sent && sent->is_array() && sent->as_array().size() == 1);
    return sent ? sent->as_array()[0].find("body")->as_string() : std::string();
  }
};

TEST_F(LanguageRunnerTest, GenerateAddsWarningsBodyAndHeadersWhateverTheEndpointKind) {
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "an endpoint that waits" : "a plain endpoint");
    // Clears the request of the previous pass, which sent_body would otherwise count as well.
    server_->reset();
    server_->script("/generate", R"([{"body":"reply-1","headers":[["x-request-id","r-1"]]}])");
    // The inner braces initialise the ToyProtocol base. Both branches give the same LanguageModel
    // type, which hides whether the endpoint waits.
    const core::LanguageModel model = waiting
                                          ? make_language_model(WaitingEndpointProtocol{{base()}})
                                          : make_language_model(ToyProtocol{base()});
    EXPECT_EQ(model->provider(), "toy");
    core::Result<core::LanguageModelGenerateResult> result =
        core::block_on(model->do_generate(qelvo::testing::call_options(R"("hi")")));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->response.id, "reply-1");
    EXPECT_EQ(qelvo::testing::warnings_text(result->warnings), "topK: toy has none");
    ASSERT_TRUE(result->request_body);
    EXPECT_EQ(json::write(*result->request_body), R"({"stream":false})");
    EXPECT_EQ(sent_body("/generate"), R"({"stream":false})") << "the body kept is the one sent";
    ASSERT_TRUE(result->response_headers);
    EXPECT_EQ(result->response_headers->at("x-request-id"), "r-1");
    const std::string requests = server_->requests("/generate");
    // Checked both ways: the waited-for header is sent in one pass and absent in the other.
    EXPECT_EQ(requests.find("Bearer waited-for") != std::string::npos, waiting);
  }
}

TEST_F(LanguageRunnerTest, AResultsTextShowsTheBodyItsProtocolBuiltWhateverTheWireCarried) {
  struct Case {
    const char* name;
    core::LanguageModel model;
    std::string_view wire;
  };
  const Case cases[] = {
      {"the built body sent", make_language_model(ToyProtocol{base()}), R"({"stream":false})"},
      {"a patched copy sent", make_language_model(PatchedBodyProtocol{{base()}}),
       R"({"stream":false,"version":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->script("/generate", R"([{"body":"reply-1"}])");
    core::Result<core::LanguageModelGenerateResult> result =
        core::block_on(c.model->do_generate(qelvo::testing::call_options(R"("hi")")));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(sent_body("/generate"), c.wire);
    const std::string text = core::generate_result_to_json(*result);
    // The brace right after "false" matters: a request_body that carried the version member would
    // not match.
    EXPECT_NE(text.find(R"("request_body":{"stream":false},)"), std::string::npos) << text;
  }
}

// A protocol without a form for them gets the prompt without the parts a provider ran, and
// without a message that held nothing else; the call says so. Others get the prompt whole.
TEST_F(LanguageRunnerTest, ProviderExecutedPartsReachOnlyTheProtocolsThatSendThem) {
  // A tool call and its result, both marked as run by the provider. The prompt below uses the pair
  // twice: once after a text in an assistant message, once as the whole of another.
  const std::string server_turn =
      R"({"type":"tool_call","tool_call_id":"s1","tool_name":"web_search","input":{},"provider_executed":true},)"
      R"({"type":"tool_result","tool_call_id":"s1","tool_name":"web_search","result":[],"provider_executed":true})";
  const core::CallOptions options = qelvo::testing::call_options(
      R"([{"role":"user","content":"q"},{"role":"assistant","content":[{"type":"text","text":"a"},)" +
      server_turn + R"(]},{"role":"assistant","content":[)" + server_turn +
      R"(]},{"role":"user","content":"next"}])");
  // The prompt gives the content as the plain string "q"; once read and written again it is a list
  // with one text part, and the absent options are null.
  const std::string user_q =
      R"({"role":"user","content":[{"type":"text","text":"q"}],"provider_options":null})";
  const std::string user_next =
      R"({"role":"user","content":[{"type":"text","text":"next"}],"provider_options":null})";
  // What is left of the first assistant message. The second held only the pair and disappears, so
  // four messages become three.
  const std::string kept_turn =
      R"({"role":"assistant","content":[{"type":"text","text":"a"}],"provider_options":null})";
  struct Case {
    const char* name;
    core::LanguageModel model;
    std::string body;
    std::string warnings;
  };
  // Four parts are left out in the first case, yet the call gains one warning, placed after the
  // protocol's own. The second case expects the prompt unchanged and no added warning.
  const Case cases[] = {
      {"a protocol without their form", make_language_model(PromptProtocol<false>{{base()}}),
       "[" + user_q + "," + kept_turn + "," + user_next + "]",
       "topK: toy has none | provider-executed tool parts: this provider's requests have no form "
       "for a tool call the provider ran itself or its result: they are left out"},
      {"a protocol that sends them", make_language_model(PromptProtocol<true>{{base()}}),
       json::write(core::prompt_messages_to_value(options.prompt)), "topK: toy has none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->script("/generate", R"([{"body":"reply-1"}])");
    server_->script("/stream",
                    R"([{"headers":)" + std::string(kSse) + R"(,"body":"data: [DONE]\n\n"}])");
    core::Result<core::LanguageModelGenerateResult> result =
        core::block_on(c.model->do_generate(options));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(sent_body("/generate"), c.body);
    EXPECT_EQ(qelvo::testing::warnings_text(result->warnings), c.warnings);
    // The stream call goes through the same removal, so its body has to equal the one the generate
    // call sent.
    const StreamRun run = stream(c.model, options);
    ASSERT_FALSE(run.failed);
    EXPECT_EQ(sent_body("/stream"), c.body);
  }
}

TEST_F(LanguageRunnerTest, FailuresBeforeAnyPartNeverReachTheCallerAsAStream) {
  const core::LanguageModel model = make_language_model(ToyProtocol{base()});
  // The builder refuses: nothing is sent.
  const StreamRun unbuilt = stream(model, qelvo::testing::call_options(R"("hi")", R"({"seed":1})"));
  ASSERT_TRUE(unbuilt.failed);
  EXPECT_EQ(unbuilt.failed->to_string(), "invalid argument: toy takes no seed");
  // The count shows that the refusal came before any request, not from an answer.
  EXPECT_EQ(server_->request_count("/stream"), 0u);
  core::Result<core::LanguageModelGenerateResult> generated =
      core::block_on(model->do_generate(qelvo::testing::call_options(R"("hi")", R"({"seed":1})")));
  ASSERT_FALSE(generated);
  EXPECT_EQ(server_->request_count("/generate"), 0u);

  struct Case {
    const char* name;
    std::string script;
    std::string error;
  };
  // The three answers fail at different points: at the status, in read_reply because the content
  // type is JSON, and in first_frame_error. The frame "a" after the refused one must not surface
  // as a part.
  const Case cases[] = {
      {"a failed status, read through the request's error shape",
       R"([{"status":429,"headers":[["Content-Type","application/json"]],)"
       R"("body":"{\"error\":{\"message\":\"slow down\",\"type\":\"rate_limit\"}}"}])",
       "slow down"},
      {"a JSON answer to a stream call, which its reply reader refuses",
       R"([{"headers":[["Content-Type","application/json"]],"body":"{\"oops\":1}"}])",
       "invalid response data: reply 200: {\"oops\":1}"},
      {"a first frame that reports a refusal",
       R"([{"headers":)" + std::string(kSse) + R"(,"body":"data: refused\n\ndata: a\n\n"}])",
       "invalid response data: refused in the first frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->script("/stream", c.script);
    const StreamRun run = stream(model, qelvo::testing::call_options(R"("hi")"));
    ASSERT_TRUE(run.failed);
    // Only a piece of the text is looked for, since an error may say more than the message the
    // server sent.
    EXPECT_NE(run.failed->to_string().find(c.error), std::string::npos) << run.failed->to_string();
    EXPECT_TRUE(run.labels.empty());
  }
}

TEST_F(LanguageRunnerTest, AWholeReplyToAStreamCallIsHandedOutAsItsStream) {
  const core::LanguageModel model = make_language_model(ToyProtocol{base()});
  // The charset parameter does not keep the answer from being taken as JSON.
  server_->script("/stream", R"([{"headers":[["Content-Type","application/json; charset=utf-8"],)"
                             R"(["x-request-id","j-1"]],"body":"{\"id\":1}"}])");
  const StreamRun run = stream(model, qelvo::testing::call_options(R"("hi")"));
  ASSERT_FALSE(run.failed) << *run.failed;
  // Asserted before the labels are indexed. The six are the start with its warnings, the response
  // metadata, three parts for the one text, and the Finish.
  ASSERT_EQ(run.labels.size(), 6u);
  EXPECT_NE(run.labels[0].find(R"("feature":"topK")"), std::string::npos) << run.labels[0];
  EXPECT_NE(run.labels[1].find(R"("id":"{\"id\":1}")"), std::string::npos) << run.labels[1];
  // The reason is "length", the one read_reply sets: these parts were made from the reply and not
  // by ToyHandler, which would say "stop".
  EXPECT_EQ(std::vector<std::string>(run.labels.begin() + 2, run.labels.end()),
            (std::vector<std::string>{"TextStart 0", "TextDelta 0 whole", "TextEnd 0",
                                      "Finish length -"}));
  ASSERT_TRUE(run.result.response_headers);
  EXPECT_EQ(run.result.response_headers->at("x-request-id"), "j-1");
  ASSERT_TRUE(run.result.request_body);
  EXPECT_EQ(json::write(*run.result.request_body), R"({"stream":true})");
}

TEST_F(LanguageRunnerTest, StreamStartsWithTheWarningsAndEndsByTheKitsBodyEndRule) {
  const core::LanguageModel model = make_language_model(ToyProtocol{base()});
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> tail;  // the parts after StreamStart
  };
  // In these raw strings \n is a backslash and an n. The bodies are pasted into a JSON script,
  // whose reader turns them into line ends. In the last case parts have already gone out, so the
  // failure arrives inside the stream: the open block is closed, then come the error and a Finish
  // with the reason "error".
  const Case cases[] = {
      {"the terminal event",
       R"(data: a\n\ndata: b\n\ndata: [DONE]\n\n)",
       {"TextStart 0", "TextDelta 0 a", "TextDelta 0 b", "TextEnd 0", "Finish stop -"}},
      {"a body that ends once the answer is whole",
       R"(data: a\n\ndata: whole\n\n)",
       {"TextStart 0", "TextDelta 0 a", "TextEnd 0", "Finish stop -"}},
      {"a body cut before the answer is whole",
       R"(data: a\n\n)",
       {"TextStart 0", "TextDelta 0 a", "TextEnd 0",
        "Error api_call API call error: connection closed before the stream completed",
        "Finish error -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->script("/stream", std::string(R"([{"body":")") + c.body +
                                   R"(","headers":[["Content-Type","text/event-stream"],)"
                                   R"(["x-request-id","s-1"]]}])");
    // A cut body does not set `failed`; that is kept for calls that hand out no stream at all.
    const StreamRun run = stream(model, qelvo::testing::call_options(R"("hi")"));
    ASSERT_FALSE(run.failed) << *run.failed;
    ASSERT_FALSE(run.labels.empty());
    EXPECT_NE(run.labels.front().find(R"("feature":"topK")"), std::string::npos)
        << run.labels.front();
    EXPECT_EQ(std::vector<std::string>(run.labels.begin() + 1, run.labels.end()), c.tail);
    ASSERT_TRUE(run.result.request_body);
    EXPECT_EQ(json::write(*run.result.request_body), R"({"stream":true})");
    EXPECT_EQ(sent_body("/stream"), R"({"stream":true})");
    ASSERT_TRUE(run.result.response_headers);
    EXPECT_EQ(run.result.response_headers->at("x-request-id"), "s-1");
  }
}

// A scripted answer: `body` whole under `content_type`, or `chunks` sent one by one.
std::string answer(std::uint16_t status, std::string_view content_type, std::string_view body,
                   const std::vector<std::string>& chunks = {}) {
  // The object is left open here and closed by whichever branch adds the content: "reply-1"
  // without chunks gives a "body" member, a list of chunks a "chunks" member, in which case `body`
  // is not used.
  std::string out = R"({"status":)" + std::to_string(status) + R"(,"headers":[["Content-Type",")" +
                    std::string(content_type) + R"("]])";
  if (chunks.empty())
    return out + R"(,"body":)" + json::write(json::Value(std::string(body))) + "}";
  out += R"(,"chunks":[)";
  // Each chunk carries a delay of 20 ms, so a stream's body comes in pieces. json::write quotes
  // and escapes the text, so callers pass real line ends here, unlike the raw scripts above.
  for (std::size_t i = 0; i < chunks.size(); ++i)
    out += (i ? "," : "") + std::string(R"({"delay_ms":20,"data":)") +
           json::write(json::Value(chunks[i])) + "}";
  return out + "]}";
}

// Every attempt a recorded call sends is an exchange of its own, numbered in order across the
// transport's retries and the runner's re-sends, with its own answer (masked where it was read as
// an error) and its own end; a stream's exchange ends only with its body.
TEST_F(LanguageRunnerTest, EveryAttemptOfARecordedCallIsAnExchangeOfItsOwn) {
  // The error's message holds a URL with a user name and password, which must not reach the
  // record; `shown` is the same text with that pair replaced by ***. The zero retry_after_ms lets
  // the call be sent again without a wait.
  const std::string said =
      R"({"error":{"message":"busy, see https://al:pw@h.example/s","type":"server_error",)"
      R"("retry_after_ms":0}})";
  const std::string shown =
      R"({"error":{"message":"busy, see https://***@h.example/s","type":"server_error",)"
      R"("retry_after_ms":0}})";
  const std::string said_event = "data: " + said + "\n\n";
  const std::string shown_event = "data: " + shown + "\n\n";
  const std::string json_type = "application/json";
  const std::string sse = "text/event-stream";
  // One scripted answer and what its exchange should look like. `failed` stays false for an error
  // member under status 200: the transport saw a success there, and only the protocol read it as
  // an error.
  struct Sent {
    std::string script;
    std::string recorded;  // the body the exchange keeps
    bool failed = false;   // the attempt failed by its status
  };
  struct Case {
    const char* name;
    bool stream;
    std::vector<Sent> attempts;
  };
  // A good stream is recorded as its chunks joined in order, with nothing masked.
  const Sent good_stream{answer(200, sse, "", {"data: a\n\n", "data: b\n\n", "data: [DONE]\n\n"}),
                         "data: a\n\ndata: b\n\ndata: [DONE]\n\n"};
  const Sent good_reply{answer(200, json_type, "reply-1"), "reply-1"};
  const Sent error_reply{answer(200, json_type, said), shown};
  // A 503 is retried by the transport, an error member under status 200 is sent again by the
  // runner. In the refusing stream the recorded body also holds the "[DONE]" event that follows
  // the refusal.
  const Case cases[] = {
      {"an error answer, then a reply", false, {error_reply, good_reply}},
      {"a failed status, an error answer, then a reply",
       false,
       {{answer(503, json_type, said), shown, true}, error_reply, good_reply}},
      {"two error answers, each re-sent", false, {error_reply, error_reply, good_reply}},
      {"a JSON error answering a stream call, then a stream", true, {error_reply, good_stream}},
      {"a refusing first event, then a stream",
       true,
       {{answer(200, sse, "", {said_event, "data: [DONE]\n\n"}), shown_event + "data: [DONE]\n\n"},
        good_stream}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    // One array with an answer per attempt, in sending order. A size above 1 means something
    // already follows the bracket, so a comma is due.
    std::string script = "[";
    for (const Sent& sent : c.attempts)
      script += (script.size() > 1 ? "," : "") + sent.script;
    server_->script(c.stream ? "/stream" : "/generate", script + "]");
    auto recorder = std::make_shared<core::MemoryRecorder>();
    // One less than the attempts, as the first send is no retry: three attempts need a limit of 2.
    core::CallOptions options = qelvo::testing::call_options(
        R"("hi")", R"({"max_retries":)" + std::to_string(c.attempts.size() - 1) + "}");
    // Has to be done before the call, which finds the recorder through its options. The test keeps
    // its own share of the recorder and reads from it afterwards.
    core::attach_recording(options, "call-1", recorder);
    const core::LanguageModel model = make_language_model(ToyProtocol{base()});
    if (c.stream) {
      core::block_on([&]() -> core::Task<void> {
        core::Result<core::LanguageModelStreamResult> result = co_await model->do_stream(options);
        // An EXPECT with a check of its own, because ASSERT_TRUE leaves by a plain return, which a
        // coroutine may not contain.
        EXPECT_TRUE(result) << result.error();
        if (!result) co_return;
        // Taken after do_stream has returned and before any part is read. The last exchange is the
        // stream being handed out; those before it belong to attempts that were sent again.
        std::optional<core::MemoryRecorder::CallRecord> opened = recorder->call("call-1");
        EXPECT_TRUE(opened && !opened->exchanges.back().finalized)
            << "the stream's exchange is open until its body ends";
        // Reads to the end and ignores the parts, so that the exchange is closed by the time the
        // record is read below.
        while (co_await result->stream->next()) {
        }
      }());
    } else {
      core::Result<core::LanguageModelGenerateResult> result =
          core::block_on(model->do_generate(options));
      ASSERT_TRUE(result) << result.error();
    }
    std::optional<core::MemoryRecorder::CallRecord> record = recorder->call("call-1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->exchanges.size(), c.attempts.size());
    // The count is only expected, not asserted, so a mismatch skips this case's indexing and the
    // remaining cases still run.
    if (record->exchanges.size() != c.attempts.size()) continue;
    for (std::size_t i = 0; i < c.attempts.size(); ++i) {
      SCOPED_TRACE(i);
      const core::HttpExchange& exchange = record->exchanges[i];
      // Attempts count from 0 and do not start over when the runner sends again after a transport
      // retry: the second case gives 0, 1 and 2.
      EXPECT_EQ(exchange.attempt, i);
      EXPECT_TRUE(exchange.finalized);
      // Set for the 503 alone; an error member under status 200 leaves it empty, though its body
      // was masked.
      EXPECT_EQ(exchange.error.has_value(), c.attempts[i].failed) << exchange.error.value_or("");
      ASSERT_TRUE(exchange.response && exchange.response->body);
      EXPECT_EQ(*exchange.response->body, c.attempts[i].recorded);
    }
  }
}

}  // namespace
}  // namespace qelvo::adapter
