// The WebSocket session layer against the websockets-based mock (tests/python/mocks/ws_mock.py).

#include "provider_utils/ws/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/runtime/race.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "testing/mock_server.hpp"

namespace qelvo::ws {
namespace {

using core::CoreError;
using core::CoreErrorKind;
using core::Result;
using core::Task;
using http::testing::MockServer;

// Starts the mock and learns from /__info which port takes WebSocket connections. Tests first
// script a path, then connect to it, and afterwards read what the mock recorded for that path.
struct WsMock {
  WsMock(std::string cert = {}, std::string key = {}) : server(cert, key, "ws_mock.py") {
    const json::Value info = *json::parse(server.get("/__info"));
    port = std::to_string(info.as_object().find("ws_port")->get_u64().value());
  }
  std::string url(std::string_view path, bool tls = false) const {
    return std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + port + std::string(path);
  }
  // The server takes a JSON array of responses, so the single response object is wrapped in one.
  void script(std::string_view path, std::string_view response) {
    server.script(path, "[" + std::string(response) + "]");
  }
  // The recorded connection of `path` (the last one).
  json::Value connection(std::string_view path) {
    // Needs at least one recorded connection for the path, because back() on an empty array is
    // undefined. Call it after connecting.
    json::Value all = *json::parse(server.requests(path));
    return all.as_array().back();
  }
  MockServer server;
  std::string port;
};

WebSocketConnectOptions options_for(std::string url) {
  WebSocketConnectOptions options;
  options.url = std::move(url);
  return options;
}

// This and the two helpers below run a coroutine to its end on the calling thread, so the tests
// can be written as plain sequential steps.
Result<WebSocketSession> connect(WebSocketConnectOptions options) {
  return core::block_on(connect_ws_session(std::move(options)));
}
// Has three outcomes: an error, an empty optional when the messages have ended, or an event.
// Callers check both layers before they dereference twice.
Result<std::optional<WebSocketEvent>> next(WebSocketSession& session) {
  return core::block_on(next_ws_event(session));
}
Result<void> send(WebSocketSession& session, std::string text) {
  return core::block_on(send_ws_text(session, std::move(text)));
}

// API call errors carry their message in their own structure and other kinds as plain text. An
// error with neither gives an empty string, which makes the comparison fail instead of crashing.
std::string message_of(const CoreError& error) {
  if (const auto* api = error.api_call_error()) return api->message;
  return error.text() ? *error.text() : std::string();
}

// The recorded messages of a connection, polled until `count` have arrived (or 5 s passed).
json::Value wait_for_messages(WsMock& mock, std::string_view path, std::size_t count) {
  for (int i = 0; i < 100; ++i) {
    json::Value entry = mock.connection(path);
    if (entry.as_object().find("messages")->as_array().size() >= count) return entry;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On a timeout the record is returned as it stands, so the caller's own expectations report what
  // is absent.
  return mock.connection(path);
}

class WsSessionTest : public ::testing::Test {
 protected:
  // One mock serves the whole suite. The tests stay independent because each uses its own paths,
  // so scripts and recordings do not mix.
  static void SetUpTestSuite() { mock_ = new WsMock(); }
  static void TearDownTestSuite() {
    delete mock_;
    mock_ = nullptr;
  }
  // A pointer, so that the mock starts in SetUpTestSuite and not during static initialisation.
  static WsMock* mock_;
};
WsMock* WsSessionTest::mock_ = nullptr;

TEST_F(WsSessionTest, ExchangesMessagesInOrderAndClosesWithFinished) {
  mock_->script("/rt", R"({"steps": [{"wait_count": 2}, {"json": {"type": "a"}},
      {"ping": "p"}, {"binary_b64": "AAEC"}, {"text": "z"}]})");
  WebSocketConnectOptions options = options_for(mock_->url("/rt?intent=transcription"));
  // Header names that differ only in case count as one header, and the last value wins: "X-One:
  // first" followed by "x-one: second" must arrive once, as "second".
  options.headers = {{"X-One", "first"}, {"Authorization", "Bearer k"}, {"x-one", "second"}};
  Result<WebSocketSession> session = connect(std::move(options));
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(send(*session, R"({"type":"hello"})"));
  // An empty text is still a message and must reach the peer, where it is recorded as "".
  ASSERT_TRUE(send(*session, ""));

  // The scripted ping is not in this list because reads do not report it. The binary text is built
  // with an explicit length, since its first byte is zero and would end a C string at once.
  const std::vector<WebSocketEvent> expected = {
      {WebSocketEvent::Kind::Text, R"({"type":"a"})"},
      {WebSocketEvent::Kind::Binary, std::string("\x00\x01\x02", 3)},
      {WebSocketEvent::Kind::Text, "z"},
  };
  for (const auto& want : expected) {
    auto got = next(*session);
    ASSERT_TRUE(got && *got) << (got ? "end" : got.error().to_string());
    EXPECT_EQ(**got, want);
  }
  core::block_on(close_ws_session(*session));

  json::Value entry = mock_->connection("/rt");
  // The mock records the close on its own time, so the entry is polled for about 1 s (50 times 20
  // ms).
  for (int i = 0; i < 50 && entry.as_object().find("close_code")->is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    entry = mock_->connection("/rt");
  }
  // Refers into entry, so entry must not be assigned again while record and messages are in use.
  const auto& record = entry.as_object();
  EXPECT_EQ(record.find("query")->as_string(), "intent=transcription");
  EXPECT_EQ(record.find("close_code")->get_u64().value(), 1000u);
  EXPECT_EQ(record.find("close_reason")->as_string(), "finished");
  const auto& messages = record.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].as_object().find("data")->as_string(), R"({"type":"hello"})");
  EXPECT_EQ(messages[1].as_object().find("data")->as_string(), "");
  // Both spellings are counted, so the check holds whichever one is sent.
  int x_one = 0;
  // No subprotocol was requested, so the handshake must not offer one.
  bool protocol_header = false;
  for (const auto& header : record.find("headers")->as_array()) {
    const std::string& name = header.as_array()[0].as_string();
    const std::string& value = header.as_array()[1].as_string();
    if (name == "X-One" || name == "x-one") {
      ++x_one;
      EXPECT_EQ(value, "second");
    }
    if (name == "Authorization") {
      EXPECT_EQ(value, "Bearer k");
    }
    if (name == "Sec-WebSocket-Protocol") protocol_header = true;
  }
  EXPECT_EQ(x_one, 1);
  EXPECT_FALSE(protocol_header);
}

TEST_F(WsSessionTest, PeerEndingsAndBadFramesFailTheRead) {
  struct Case {
    const char* steps;
    const char* message;  // nullptr: the read reports the end
  };
  // Messages are compared as prefixes, because the text after "websocket error: " depends on the
  // failure. A code and reason sent by the peer appear in the message, and a close without them
  // gives the bare text. The big_text length is 1024 * 1024 + 1, one more than 1 MiB, and such a
  // message fails the read.
  const Case cases[] = {
      {R"([{"close": [1000, "done"]}])", "websocket closed by peer (code 1000: done)"},
      {R"([{"close": [4001, "custom"]}])", "websocket closed by peer (code 4001: custom)"},
      {R"([{"close": null}])", "websocket closed by peer"},
      {R"([{"big_text": 1048577}])", "websocket error: "},
      {R"([{"raw_text_b64": "/w=="}])", "websocket error: "},
      {R"([{"drop": true}])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    // Replaces the script of the previous case, so it has to come before connect.
    mock_->script("/end", std::string(R"({"steps": )") + c.steps + "}");
    Result<WebSocketSession> session = connect(options_for(mock_->url("/end")));
    ASSERT_TRUE(session);
    auto got = next(*session);
    if (c.message == nullptr) {
      // A dropped connection is the end of the messages, or a reset.
      if (got) {
        EXPECT_FALSE(*got);
      } else {
        EXPECT_TRUE(got.error().is(CoreErrorKind::ApiCall));
      }
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(CoreErrorKind::ApiCall));
    EXPECT_TRUE(message_of(got.error()).starts_with(c.message)) << message_of(got.error());
    // The handshake had already succeeded, so there is no HTTP status to report, and a broken
    // session is not marked for retry.
    EXPECT_FALSE(got.error().api_call_error()->status_code);
    EXPECT_FALSE(got.error().api_call_error()->is_retryable);
    // After the failure the session ends quietly and can still be closed.
    auto after = next(*session);
    EXPECT_TRUE(!after || !*after);
    core::block_on(close_ws_session(*session));
  }
}

// Frames written onto the connection as they are: a text message in fragments, each frame
// checked, and the whole message once it is complete.
TEST_F(WsSessionTest, TextMessagesMustBeUtf8WhereverTheirFramesEnd) {
  // One character of four bytes, which lets the cases cut it at different places.
  const std::string smile = "\xF0\x9F\x98\x80";
  struct Case {
    // Also becomes part of the path, so each case has a script and a recording of its own.
    const char* name;
    const char* raw_b64;
    const char* message;  // nullptr: the frames carry one smile, then "next" arrives
  };
  const Case cases[] = {
      // 01 01 F0 | 00 02 9F 98 | 80 01 80: a character spread over three frames.
      {"split", "AQHwAAKfmIABgA==", nullptr},
      // 01 04 F0 9F 98 80 | 80 00: a complete character, then an empty final frame.
      {"empty-last", "AQTwn5iAgAA=", nullptr},
      // 01 01 F0 | 80 00: the message ends inside a character after an empty final frame.
      {"unfinished-empty-last", "AQHwgAA=",
       "websocket error: text message is not valid UTF-8 (incomplete utf-8 byte sequence from "
       "index 0)"},
      // 01 01 41 | 80 01 F0: the final frame ends inside a character.
      {"unfinished-last", "AQFBgAHw", "websocket error: "},
      // 01 01 FF | 80 00: a byte that never starts a character, in the first frame.
      {"bad-first", "AQH/gAA=", "websocket error: "},
      // 81 01 F0: one frame ending inside a character.
      {"single", "gQHw", "websocket error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/utf8-") + c.name;
    // The extra "next" message shows that the connection still works after a good split. After a
    // bad message it must never be delivered.
    mock_->script(
        path, std::string(R"({"steps": [{"raw_b64": ")") + c.raw_b64 + R"("}, {"text": "next"}]})");
    Result<WebSocketSession> session = connect(options_for(mock_->url(path)));
    ASSERT_TRUE(session);
    auto got = next(*session);
    if (c.message == nullptr) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(**got, (WebSocketEvent{WebSocketEvent::Kind::Text, smile}));
      // Shows that no partial character is carried over from the finished message into the
      // following one.
      auto after = next(*session);
      ASSERT_TRUE(after) << after.error();
      EXPECT_EQ(**after, (WebSocketEvent{WebSocketEvent::Kind::Text, "next"}));
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(CoreErrorKind::ApiCall));
    EXPECT_TRUE(message_of(got.error()).starts_with(c.message)) << message_of(got.error());
    // The connection is failed: nothing after the bad message is read, a send reports the
    // cause, and the peer is told that the payload was bad.
    auto after = next(*session);
    EXPECT_TRUE(!after || !*after);
    // The failed read leaves the session failed, so the send returns that error and does not write
    // to the socket as if it were open.
    auto sent = send(*session, "x");
    ASSERT_FALSE(sent);
    EXPECT_TRUE(message_of(sent.error()).starts_with("websocket error: "))
        << message_of(sent.error());
    json::Value entry = mock_->connection(path);
    // Waits up to about 5 s (250 times 20 ms) for the mock to record the close.
    for (int i = 0; i < 250 && entry.as_object().find("close_code")->is_null(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      entry = mock_->connection(path);
    }
    // 1007 is the WebSocket close code for a payload that does not fit its message type.
    EXPECT_EQ(entry.as_object().find("close_code")->get_u64(), std::optional<std::uint64_t>(1007));
  }
}

TEST_F(WsSessionTest, DeadlinesAndTheSignalEndReadsAndSends) {
  struct Case {
    // The values are milliseconds in the order total, first event, idle, as the expected messages
    // show.
    core::TimeoutConfiguration timeouts;
    const char* message;
  };
  // An idle limit of 0 expires at once; it does not switch the limit off. With both at 100 the
  // first-event message is expected, so a tie must be settled in its favour.
  const Case cases[] = {
      {{std::nullopt, 150, std::nullopt}, "timed out waiting for first websocket event"},
      {{std::nullopt, std::nullopt, 100}, "websocket chunk idle timeout"},
      {{std::nullopt, std::nullopt, 0}, "websocket chunk idle timeout"},
      {{200, std::nullopt, std::nullopt}, "websocket total timeout"},
      // The first-event deadline comes before the idle one of the same length.
      {{std::nullopt, 100, 100}, "timed out waiting for first websocket event"},
  };
  // With no steps the peer sends nothing, so only a deadline or the signal can end a read.
  mock_->script("/silent", R"({"steps": []})");
  for (const auto& c : cases) {
    WebSocketConnectOptions options = options_for(mock_->url("/silent"));
    options.timeouts = c.timeouts;
    Result<WebSocketSession> session = connect(std::move(options));
    ASSERT_TRUE(session) << session.error();
    const auto start = std::chrono::steady_clock::now();
    auto got = next(*session);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(CoreErrorKind::Timeout));
    EXPECT_EQ(message_of(got.error()), c.message);
    // A wide bound: the limits are 200 ms at most, so this catches a read that hangs without
    // depending on exact timing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }

  // A send after the total deadline fails with its own text.
  WebSocketConnectOptions options = options_for(mock_->url("/silent"));
  options.timeouts = core::TimeoutConfiguration{50, std::nullopt, std::nullopt};
  Result<WebSocketSession> session = connect(std::move(options));
  ASSERT_TRUE(session);
  // The total time runs on with no read or send in progress: 80 ms of waiting outlasts the 50 ms
  // limit, and the send then finds it exceeded.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  auto sent = send(*session, "late");
  ASSERT_FALSE(sent);
  EXPECT_EQ(message_of(sent.error()), "websocket send exceeded total timeout");

  // The signal, fired from another thread, ends a read that has no deadline at once; fired
  // before a read with an expired deadline, it wins.
  core::AbortSignal signal;
  options = options_for(mock_->url("/silent"));
  // Copies of a signal share their state, so the abort on the thread's copy below reaches this
  // session.
  options.abort_signal = signal;
  session = connect(std::move(options));
  ASSERT_TRUE(session);
  std::thread firer([signal] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    signal.abort();
  });
  const auto start = std::chrono::steady_clock::now();
  auto got = next(*session);
  // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
  // joinable thread ends the program.
  firer.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(CoreErrorKind::Aborted));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Sets a deadline that has already passed while the signal is already fired, so both reasons
  // hold at once and the result shows which is checked first.
  session->first_event_deadline = std::chrono::steady_clock::now();
  got = next(*session);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(CoreErrorKind::Aborted));
  auto aborted_send = send(*session, "x");
  ASSERT_FALSE(aborted_send);
  EXPECT_TRUE(aborted_send.error().is(CoreErrorKind::Aborted));
}

TEST_F(WsSessionTest, PingsNeitherShowNorRestartTheIdlePeriod) {
  // Pings arrive at about 60, 120 and 180 ms and the text at 330 ms. With the idle limit of 250 ms
  // the read must fail at 250. If pings restarted the period, the last one would extend it to 430
  // and the text would be returned instead.
  mock_->script("/pings", R"({"steps": [{"sleep_ms": 60}, {"ping": "a"}, {"sleep_ms": 60},
      {"ping": "b"}, {"sleep_ms": 60}, {"ping": "c"}, {"sleep_ms": 150}, {"text": "late"}]})");
  WebSocketConnectOptions options = options_for(mock_->url("/pings"));
  options.timeouts = core::TimeoutConfiguration{std::nullopt, std::nullopt, 250};
  Result<WebSocketSession> session = connect(std::move(options));
  ASSERT_TRUE(session);
  auto got = next(*session);
  ASSERT_FALSE(got);
  EXPECT_EQ(message_of(got.error()), "websocket chunk idle timeout");
  // A fresh read starts a new idle period and gets the message that came meanwhile.
  got = next(*session);
  ASSERT_TRUE(got && *got) << (got ? "end" : got.error().to_string());
  EXPECT_EQ((*got)->data, "late");
}

// Hands the result out through a reference because the race reports just the index of the winner.
// Both arguments are references held by the coroutine, so they must outlive it.
Task<void> read_into(WebSocketSession& session, Result<std::optional<WebSocketEvent>>& out) {
  out = co_await next_ws_event(session);
}

Task<void> short_wait() {
  co_await core::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(WsSessionTest, AnAbandonedReadLosesNoMessage) {
  mock_->script("/late", R"({"steps": [{"sleep_ms": 200}, {"text": "one"}, {"text": "two"}]})");
  Result<WebSocketSession> session = connect(options_for(mock_->url("/late")));
  ASSERT_TRUE(session);
  Result<std::optional<WebSocketEvent>> out = std::optional<WebSocketEvent>{};
  // Index 1 is short_wait: it ends after 100 ms, while the first message is sent after 200, so the
  // read is abandoned halfway.
  EXPECT_EQ(core::block_on(core::race_first(read_into(*session, out), short_wait())), 1);
  // The abandoned read must not have swallowed anything, so "one" still comes first.
  for (const char* want : {"one", "two"}) {
    auto got = next(*session);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->data, want);
  }
}

TEST_F(WsSessionTest, DroppingTheSessionClosesTheSocket) {
  mock_->script("/drop", R"({"steps": []})");
  {
    // The session goes out of scope at the end of this block without close_ws_session, so its
    // destruction alone has to close the socket.
    Result<WebSocketSession> session = connect(options_for(mock_->url("/drop")));
    ASSERT_TRUE(session);
    ASSERT_TRUE(send(*session, "x"));
  }
  // The message shows that the connection was in use before the close is looked for.
  json::Value entry = wait_for_messages(*mock_, "/drop", 1);
  for (int i = 0; i < 100 && entry.as_object().find("close_code")->is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    entry = mock_->connection("/drop");
  }
  // The value of the code does not matter here, just that the mock saw the connection end.
  EXPECT_FALSE(entry.as_object().find("close_code")->is_null());
}

TEST_F(WsSessionTest, ConnectFailuresAreClassified) {
  mock_->script("/refused401", R"({"status": 401, "body": "no key"})");
  mock_->script("/refused500", R"({"status": 500})");
  struct Case {
    WebSocketConnectOptions options;
    CoreErrorKind kind;
    std::string message;  // a prefix
  };
  auto with_header = [](std::string url, std::string name, std::string value) {
    WebSocketConnectOptions o = options_for(std::move(url));
    o.headers = {{std::move(name), std::move(value)}};
    return o;
  };
  auto with_first = [](std::string url, std::uint64_t ms) {
    WebSocketConnectOptions o = options_for(std::move(url));
    o.timeouts = core::TimeoutConfiguration{std::nullopt, ms, std::nullopt};
    return o;
  };
  Case cases[] = {
      {options_for(mock_->url("/refused401")), CoreErrorKind::ApiCall,
       "websocket connect failed: HTTP error: 401"},
      {options_for(mock_->url("/refused500")), CoreErrorKind::ApiCall,
       "websocket connect failed: HTTP error: 500"},
      {options_for("http://127.0.0.1:1/x"), CoreErrorKind::InvalidArgument,
       "invalid WebSocket URL: "},
      {options_for("not a url"), CoreErrorKind::InvalidArgument, "invalid WebSocket URL: "},
      {options_for("ws://127.0.0.1:1/x"), CoreErrorKind::ApiCall, "websocket connect failed: "},
      {with_header(mock_->url("/x"), "bad name", "v"), CoreErrorKind::InvalidArgument,
       "invalid WS header name bad name: "},
      {with_header(mock_->url("/x"), "X-A", "a\nb"), CoreErrorKind::InvalidArgument,
       "invalid WS header value for X-A: "},
      {with_first(mock_->url("/x"), 0), CoreErrorKind::Timeout, "websocket connect timed out"},
  };
  for (auto& c : cases) {
    // Must come before the move below, which takes the URL out of the case.
    SCOPED_TRACE(c.options.url);
    Result<WebSocketSession> session = connect(std::move(c.options));
    ASSERT_FALSE(session);
    // kind() is compared with the name that kind_name gives for the expected kind.
    EXPECT_EQ(session.error().kind(), core::kind_name(c.kind));
    EXPECT_TRUE(message_of(session.error()).starts_with(c.message)) << message_of(session.error());
  }
  // A header value of 0x80-0xFF bytes and tabs is allowed.
  Result<WebSocketSession> session =
      connect(with_header(mock_->url("/ok"), "X-Bytes", "caf\xc3\xa9\tok"));
  EXPECT_TRUE(session) << session.error();
}

// Stands outside the fixture because it needs a mock started with a certificate, unlike the shared
// one.
TEST(WsTlsTest, TheEmbeddedRootsRefuseASelfSignedServer) {
  const auto& cert = http::testing::test_certificate();
  WsMock mock(cert.cert_path, cert.key_path);
  Result<WebSocketSession> session = connect(options_for(mock.url("/t", true)));
  ASSERT_FALSE(session);
  EXPECT_TRUE(message_of(session.error()).starts_with("websocket connect failed: "));
  // Ties the failure to the certificate check; a refused connection would carry the same prefix.
  EXPECT_NE(message_of(session.error()).find("certificate"), std::string::npos)
      << message_of(session.error());
}

}  // namespace
}  // namespace qelvo::ws
