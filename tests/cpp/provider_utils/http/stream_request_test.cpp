// Event-stream requests against the local mock: the connect phase, the body layers with their
// deadlines, abort and logging, the recorded streamed exchange, and SSE over the real client.

#include "provider_utils/http/stream_request.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/recording/memory_recorder.hpp"
#include "core/runtime/runtime.hpp"
#include "log_capture.hpp"
#include "provider_utils/http/client.hpp"
#include "provider_utils/http/sse.hpp"
#include "testing/mock_server_suite.hpp"

namespace qelvo::http {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// Two retries allow three attempts in all; the one-millisecond base keeps tests that go through
// the retry loop short.
constexpr core::RetrySettings kFast{.base_delay = 1ms, .max_retries = 2, .backoff_factor = 2};

// What a consumer saw: the chunks joined, then "<end>" or "<error: display text>".
struct Drained {
  std::string text;
  // Kept apart from the joined text so that chunk boundaries stay visible; the closing marker is
  // added to the text only.
  std::vector<std::string> chunks;
};

// Each test scripts answers on the mock server, opens a request through the real retry loop and
// then reads the body. The helpers are blocking, so a test body runs as plain sequential code
// around the coroutines.
class EventStreamTest : public testing::MockServerSuite {
 protected:
  static HttpRequest get(std::string_view path) {
    HttpRequest r;
    r.url = server_->url(path);
    return r;
  }
  // Returns once the response head is in, with the body still to be read through the result.
  // Without `t` no deadlines are passed on.
  static core::Result<StreamResponse> open(HttpRequest r,
                                           std::optional<core::TimeoutConfiguration> t = {}) {
    return core::block_on(open_streaming_response(std::move(r), kFast, kErrorMessageTypePaths, t));
  }
  // Reads until the stream ends or fails. An item has two layers: an empty optional is the normal
  // end, while a present item holds either a chunk or an error. Nothing is read after an error, so
  // a test that cares about what follows has to pull once more itself.
  static core::Task<Drained> drain_task(ChunkStream& body) {
    Drained d;
    while (true) {
      auto item = co_await body.next();
      if (!item) {
        d.text += "<end>";
        break;
      }
      if (!*item) {
        d.text += "<error: " + item->error().to_string() + ">";
        break;
      }
      d.chunks.push_back(**item);
      d.text += **item;
    }
    co_return d;
  }
  static Drained drain(ChunkStream& body) { return core::block_on(drain_task(body)); }
  // Reads a single item, so a test can look at the stream between two reads. The reference stays
  // valid because block_on runs the coroutine to its end before this returns.
  static std::optional<ChunkItem> pull(ChunkStream& body) {
    auto task = [](ChunkStream& b) -> core::Task<std::optional<ChunkItem>> {
      co_return co_await b.next();
    };
    return core::block_on(task(body));
  }
};

TEST_F(EventStreamTest, ReturnsAtTheHeadWithHeadersAndStreamsTheBody) {
  server_->script("/s",
                  R"([{"headers":[["X-Request-Id","rid-1"],["Content-Type","text/event-stream"]],
      "chunks":[{"data":"a"},{"data":"b","delay_ms":30}]}])");
  // Set up before the request is opened, since stream_connected is logged during the connect
  // phase.
  LogCapture logs;
  auto r = open(get("/s"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  // The server sent "X-Request-Id"; header names are looked up in lower case.
  EXPECT_EQ(r->headers.at("x-request-id"), "rid-1");
  EXPECT_EQ(drain(*r->body).text, "ab<end>");
  ASSERT_EQ(logs.named("stream_connected").size(), 1u);
  EXPECT_EQ(logs.named("stream_connected")[0].fields.at("status"), "200");
  ASSERT_EQ(logs.named("stream_first_byte").size(), 1u);
  const auto end = logs.named("stream_end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].fields.at("chunks"), "2");
}

TEST_F(EventStreamTest, ConnectFailuresComeFromTheRetryLoop) {
  // The 503 is retried and the 401 is not, so two requests reach the server although three
  // attempts were allowed. The final message comes from error.message in the JSON body of the 401.
  server_->script(
      "/e",
      R"([{"status":503,"body":"x"},{"status":401,"body":"{\"error\":{\"message\":\"bad key\"}}"}])");
  auto r = open(get("/e"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "API call error: HTTP 401: bad key");
  EXPECT_EQ(server_->request_count("/e"), 2u);
}

TEST_F(EventStreamTest, DeadlinesOfTheStream) {
  // Each delay of 3000 ms lies far beyond the deadline under test. In the "total" case the idle
  // limit of 2000 ms is looser than the total of 1000 ms, so only the total can end the wait for
  // "c"; the chunks before it still arrive.
  struct Case {
    const char* name;
    std::string chunks;
    core::TimeoutConfiguration timeouts;
    std::string expect;
  } cases[] = {
      {"first chunk",
       R"([{"data":"a","delay_ms":3000}])",
       {.first_chunk_ms = 200},
       "<error: request timed out: first chunk timeout>"},
      {"idle",
       R"([{"data":"a"},{"data":"b","delay_ms":3000}])",
       {.chunk_ms = 200},
       "a<error: request timed out: chunk idle timeout>"},
      {"total",
       R"([{"data":"a"},{"data":"b","delay_ms":50},{"data":"c","delay_ms":3000}])",
       {.total_ms = 1000, .chunk_ms = 2000},
       "ab<error: request timed out: total timeout>"},
      {"in time",
       R"([{"data":"a"},{"data":"b","delay_ms":50}])",
       {.total_ms = 5000, .first_chunk_ms = 2000, .chunk_ms = 2000},
       "ab<end>"},
  };
  for (const auto& c : cases) {
    server_->script("/d", R"([{"chunks":)" + c.chunks + "}]");
    auto r = open(get("/d"), c.timeouts);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(drain(*r->body).text, c.expect) << c.name;
    // The limit is below the server's 3000 ms delay, so passing means the deadline ended the read
    // and not the late chunk.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << c.name;
    EXPECT_FALSE(pull(*r->body)) << c.name << ": after the error the stream has ended";
  }
}

TEST_F(EventStreamTest, TheStreamClientBoundsTheWaitForTheHeadOnly) {
  // A server that never answers must not hold a stream without a total timeout forever; the
  // cut itself is the client's (see the curl client's tests).
  auto client = shared_stream_client();
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->config().request_timeout,
            std::chrono::milliseconds(kRequestClientTimeoutMs));
  EXPECT_TRUE((*client)->timeout_ends_at_head());
  // On the request client's connections.
  auto request_client = shared_request_client();
  ASSERT_TRUE(request_client);
  EXPECT_FALSE((*request_client)->timeout_ends_at_head());
  // Compares addresses, not values: both clients must refer to one and the same configuration
  // object, though they differ in when their timeout ends.
  EXPECT_EQ(&(*client)->config(), &(*request_client)->config());
}

TEST_F(EventStreamTest, TotalDeadlineOfTheConnectPhase) {
  server_->script("/slow", R"([{"delay_ms":2000,"body":"late"}])");
  // A total of zero has already run out at the start, so the call fails before anything is sent,
  // which the request count of 0 confirms.
  auto zero = open(get("/slow"), core::TimeoutConfiguration{.total_ms = 0});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().to_string(), "request timed out: total timeout");
  EXPECT_EQ(server_->request_count("/slow"), 0u);
  // Here the request does go out, and 300 ms pass before the answer due at 2000 ms; the message
  // then names the limit.
  auto late = open(get("/slow"), core::TimeoutConfiguration{.total_ms = 300});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "request timed out: total timeout after 300ms");
}

TEST_F(EventStreamTest, AbortEndsTheStreamAndADroppedStreamIsRecordedAsAbandoned) {
  server_->script("/long", R"([{"chunks":[{"data":"a"},{"data":"b","delay_ms":3000}]}])");
  auto recorder = std::make_shared<core::MemoryRecorder>();
  HttpRequest req = get("/long");
  // Copies of the signal share their state: one goes into the request, another into the thread
  // that aborts it.
  core::AbortSignal signal;
  req.abort_signal = signal;
  req.recording = core::RecordingContext{"call-s", recorder};
  auto r = open(std::move(req));
  ASSERT_TRUE(r) << r.error();
  {
    // At the head the exchange is already on record but still open: it has a response without a
    // body, and the transport is not closed.
    const auto connected = recorder->call("call-s");
    ASSERT_EQ(connected->exchanges.size(), 1u);
    EXPECT_FALSE(connected->exchanges[0].finalized);
    EXPECT_FALSE(connected->exchanges[0].response->body);
    EXPECT_FALSE(connected->transport_closed);
  }
  // The abort falls between "a", which is sent at once, and "b", due after 3000 ms, so exactly one
  // chunk has been delivered.
  std::thread firer([signal] {
    std::this_thread::sleep_for(200ms);
    signal.abort();
  });
  LogCapture logs;
  EXPECT_EQ(drain(*r->body).text, "a<error: request aborted>");
  firer.join();
  // Drops the body before the recorder is checked, because a stream that did not reach its end is
  // recorded as abandoned. The partial body "a" and its chunk count are kept, and no stream_end
  // line is logged.
  r->body.reset();
  EXPECT_TRUE(logs.named("stream_end").empty());
  const auto call = recorder->call("call-s");
  ASSERT_EQ(call->exchanges.size(), 1u);
  const auto& x = call->exchanges[0];
  EXPECT_TRUE(x.finalized);
  EXPECT_EQ(x.error, "abandoned");
  EXPECT_EQ(x.response->body, "a");
  EXPECT_EQ(x.response->stream_chunks, 1u);
  EXPECT_TRUE(x.response->ttfb_ms);
  EXPECT_TRUE(call->transport_closed);
}

TEST_F(EventStreamTest, RecordedStreamCompletesItsExchangeAtTheEnd) {
  // The failed attempt and the stream that follows become separate exchanges, numbered 0 and 1;
  // only the second one holds the streamed body.
  server_->script("/rec", R"([{"status":503,"body":"retry me"},
      {"headers":[["Set-Cookie","s=1"]],"chunks":[{"data":"x"},{"data":"yz"}]}])");
  auto recorder = std::make_shared<core::MemoryRecorder>();
  HttpRequest req = get("/rec");
  req.recording = core::RecordingContext{"call-r", recorder};
  auto r = open(std::move(req));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(drain(*r->body).text, "xyz<end>");
  // The end of the stream has completed the exchange, so dropping the body afterwards must not
  // turn it into an abandoned one or close the transport again: close_count stays at 1.
  r->body.reset();
  const auto call = recorder->call("call-r");
  ASSERT_EQ(call->exchanges.size(), 2u);
  EXPECT_EQ(call->exchanges[0].response->status, 503);
  const auto& x = call->exchanges[1];
  EXPECT_EQ(x.attempt, 1u);
  EXPECT_TRUE(x.finalized);
  EXPECT_FALSE(x.error);
  EXPECT_EQ(x.response->body, "xyz");
  EXPECT_EQ(x.response->stream_chunks, 2u);
  for (const auto& [n, v] : x.response->headers) {
    if (n == "set-cookie") {
      EXPECT_EQ(v, "[REDACTED]");
    }
  }
  EXPECT_TRUE(call->transport_closed);
  EXPECT_EQ(call->close_count, 1u);
}

TEST_F(EventStreamTest, BodyReadFailureCarriesTheRequestId) {
  // The server sends the head and this body, then drops the connection, so the failure shows up
  // only on a later read.
  server_->script(
      "/cut",
      R"([{"headers":[["request-id","rid-2"]],"body":"data: a\n\n","drop_mid_body":true}])");
  auto r = open(get("/cut"));
  ASSERT_TRUE(r) << r.error();
  auto first = pull(*r->body);
  // Both layers are checked before use: the stream has not ended, and the item is a chunk.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "data: a\n\n");
  auto failure = pull(*r->body);
  ASSERT_TRUE(failure && !*failure);
  const auto* api = failure->error().api_call_error();
  ASSERT_TRUE(api);
  EXPECT_EQ(api->request_id, "rid-2");
  EXPECT_TRUE(api->is_retryable);
  // The read broke after the head had arrived, so there is no HTTP error status to report. The
  // request id from the head is still attached, and the error counts as retryable.
  EXPECT_FALSE(api->status_code);
  EXPECT_FALSE(pull(*r->body));
}

TEST_F(EventStreamTest, ServerSentEventsSplitAnywhereArriveWhole) {
  // CRLF and LF frames, a comment, a frame cut inside its delimiter and inside a two-byte
  // character: the reader sees the same events as from one write.
  server_->script("/sse", R"([{"chunks":[
      {"data":": hello\r\n\r\nevent: delta\r\ndata: 1\r"},
        {"data":"\n\r\ndata: caf","delay_ms":20},
      {"b64":"w6k=","delay_ms":20},
      {"data":"\n","delay_ms":20},
      {"data":"\ndata: [DONE]\n\n","delay_ms":20}]}])");
  auto r = open(get("/sse"));
  ASSERT_TRUE(r) << r.error();
  // Owns the body: the pointer moves into the coroutine and on into the event stream, which lives
  // until the last event is read. An event without a name is written as "-".
  auto read = [](ChunkStreamPtr body) -> core::Task<std::string> {
    SseEventStream events(std::move(body));
    std::string out;
    while (auto item = co_await events.next()) {
      if (!*item) co_return out + "<" + item->error().display() + ">";
      out += (*item)->event.value_or("-") + "=" + (*item)->data + ";";
    }
    co_return out;
  };
  // The leading comment yields no event, and "[DONE]" comes through as ordinary data: the reader
  // gives it no special meaning.
  EXPECT_EQ(core::block_on(read(std::move(r->body))), "delta=1;-=caf\xC3\xA9;-=[DONE];");
}

}  // namespace
}  // namespace qelvo::http
