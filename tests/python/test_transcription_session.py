"""Live transcription sessions against a real WebSocket server (mocks/ws_mock.py)."""

import base64
import gc
import json
import signal
import threading
import time

import pytest
from openai.types.realtime import (
    ConversationItemInputAudioTranscriptionCompletedEvent,
    ConversationItemInputAudioTranscriptionDeltaEvent,
    ConversationItemInputAudioTranscriptionFailedEvent,
    InputAudioBufferAppendEvent,
    InputAudioBufferCommitEvent,
    RealtimeErrorEvent,
    SessionUpdateEvent,
)
from openai.types.realtime.realtime_transcription_session_create_request import (
    RealtimeTranscriptionSessionCreateRequest,
)

import qelvo
from mocks.ws_mock import WsMock
from mocks.scripted_server import mock_fixture

REALTIME = "gpt-realtime-whisper"
DELTA = "conversation.item.input_audio_transcription.delta"
COMPLETED = "conversation.item.input_audio_transcription.completed"


def delta(text, item_id="item_1"):
    event = {"type": DELTA, "event_id": "ev_d", "item_id": item_id, "content_index": 0,
             "delta": text}
    if item_id is None:
        del event["item_id"]
    return event


def completed(text):
    return {"type": COMPLETED, "event_id": "ev_c", "item_id": "item_1", "content_index": 0,
            "transcript": text, "usage": {"type": "duration", "seconds": 1.5}}


mock = mock_fixture(WsMock)


_counter = [0]


def start(mock, steps=None, *, opts=None, model_id=REALTIME, refuse=None):
    """A session on a fresh path; returns (session, path of the WebSocket)."""
    _counter[0] += 1
    prefix = f"/s{_counter[0]}"
    path = prefix + "/realtime"
    mock.script(path, {"status": refuse} if refuse else {"steps": steps or []})
    model = qelvo.openai_transcription("sk-test", model_id, base_url=mock.ws_base.replace(
        "ws://", "http://") + prefix + "/")
    session = qelvo.start_transcription_session(
        model, None if opts is None else json.dumps(opts))
    return session, path


def drain(session, limit_ms=5000):
    parts = []
    while (part := session.next_part(limit_ms)) is not None:
        parts.append(json.loads(part))
    return parts


def connection(mock, path, *, closed=False, messages=0):
    for _ in range(200):
        conns = mock.connections(path)
        if conns and len(conns[-1]["messages"]) >= messages and (
                not closed or conns[-1].get("close_code") is not None):
            return conns[-1]
        time.sleep(0.025)
    return mock.connections(path)[-1]


def test_events_go_out_in_order_and_parts_come_back_in_order(mock):
    steps = [{"wait_for": "input_audio_buffer.commit"},
             {"json": delta("hel")}, {"binary_b64": "AAE="}, {"text": "not json"},
             {"json": {"type": "session.updated"}}, {"json": delta("lo", item_id=None)},
             {"json": completed("hello")}]
    opts = {"input_audio_format": {"format_type": "audio/pcm", "rate": 24000},
            "headers": {"X-Trace": "t1"},
            "provider_options": {"openai": {
                "language": "en", "include": ["item.input_audio_transcription.logprobs"],
                "prompt": "names: Ada", "temperature": 0.3}}}
    session, path = start(mock, steps, opts=opts)
    chunks = [b"\x00\x01\x02\xff", b"", b"more audio"]
    for chunk in chunks:
        session.push_audio(chunk)
    session.input_done()

    parts = drain(session)
    # A session's transcription takes no temperature: it is warned, not dropped in silence.
    assert parts == [
        {"StreamStart": {"warnings": [{"Unsupported": {
            "feature": "provider_options.openai.temperature",
            "details": "OpenAI realtime transcription sessions take no temperature."}}]}},
        {"TranscriptDelta": {"id": "item_1", "delta": "hel", "provider_metadata": None}},
        {"TranscriptDelta": {"id": None, "delta": "lo", "provider_metadata": None}},
        {"TranscriptFinal": {"id": "item_1", "text": "hello", "start_second": None,
                             "end_second": None, "channel_index": None,
                             "provider_metadata": None}},
        {"Finish": {"text": "hello", "segments": [], "language": "en",
                    "duration_in_seconds": None, "provider_metadata": None}},
    ]
    assert session.next_part(0) is None

    conn = connection(mock, path, closed=True)
    assert conn["query"] == "intent=transcription"
    texts = [m["data"] for m in conn["messages"]]
    assert texts == [
        '{"type":"session.update","session":{"type":"transcription","audio":{"input":'
        '{"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":'
        '"gpt-realtime-whisper","language":"en","prompt":"names: Ada"},'
        '"turn_detection":null}},'
        '"include":["item.input_audio_transcription.logprobs"]}}',
        *['{"type":"input_audio_buffer.append","audio":"%s"}' % base64.b64encode(c).decode()
          for c in chunks],
        '{"type":"input_audio_buffer.commit"}',
    ]
    assert (conn["close_code"], conn["close_reason"]) == (1000, "finished")
    headers = {k.lower(): v for k, v in conn["headers"]}
    assert headers["authorization"] == "Bearer sk-test"
    assert headers["x-trace"] == "t1"
    assert "sec-websocket-protocol" not in headers

    # The official client's event types accept every event sent and received.
    update = SessionUpdateEvent.model_validate(json.loads(texts[0]))
    assert isinstance(update.session, RealtimeTranscriptionSessionCreateRequest)
    for text in texts[1:-1]:
        InputAudioBufferAppendEvent.model_validate(json.loads(text))
    InputAudioBufferCommitEvent.model_validate(json.loads(texts[-1]))
    ConversationItemInputAudioTranscriptionDeltaEvent.model_validate(delta("hel"))
    ConversationItemInputAudioTranscriptionCompletedEvent.model_validate(completed("hello"))
    RealtimeErrorEvent.model_validate(ERROR_EVENT)


ERROR_EVENT = {"type": "error", "event_id": "ev_e",
               "error": {"type": "invalid_request_error", "message": "bad audio"}}


def failed(error):
    event = {"type": "conversation.item.input_audio_transcription.failed", "event_id": "ev_f",
             "item_id": "item_1", "content_index": 0, "error": error}
    ConversationItemInputAudioTranscriptionFailedEvent.model_validate(event)
    return event


@pytest.mark.parametrize("opts, update", [
    (None, '{"type":"session.update","session":{"type":"transcription","audio":{"input":'
           '{"format":{"type":"audio/pcm"},"transcription":{"model":"gpt-realtime-whisper"},'
           '"turn_detection":null}}}}'),
    ({"input_audio_format": {"format_type": "audio/pcm", "rate": None},
      "provider_options": {"openai": {"include": []}}, "include_raw_chunks": None},
     '{"type":"session.update","session":{"type":"transcription","audio":{"input":'
     '{"format":{"type":"audio/pcm"},"transcription":{"model":"gpt-realtime-whisper"},'
     '"turn_detection":null}},"include":[]}}'),
])
def test_session_update_defaults(mock, opts, update):
    session, path = start(mock, [{"wait_count": 1}, {"json": completed("")}], opts=opts)
    parts = drain(session)
    assert parts[-1]["Finish"] == {"text": "", "segments": [], "language": None,
                                   "duration_in_seconds": None, "provider_metadata": None}
    assert connection(mock, path)["messages"][0]["data"] == update


def test_raw_chunks_come_before_their_parts(mock):
    session, _ = start(mock, [{"wait_count": 1}, {"json": {"type": "x"}},
                              {"json": completed("ok")}], opts={"include_raw_chunks": True})
    kinds = [next(iter(p)) for p in drain(session)]
    assert kinds == ["StreamStart", "Raw", "Raw", "TranscriptFinal", "Finish"]


def test_push_audio_blocks_while_the_channel_is_full(mock):
    # The server answers the upgrade only after a while: until then nothing takes the chunks.
    _counter[0] += 1
    prefix = f"/s{_counter[0]}"
    mock.script(prefix + "/realtime", {"handshake_delay_ms": 4000, "steps": [{"echo_deltas": True}]})
    model = qelvo.openai_transcription("k", REALTIME, base_url="http://127.0.0.1:%d%s" % (
        mock.ws_port, prefix))
    session = qelvo.start_transcription_session(model)
    began = time.monotonic()
    for i in range(64):
        session.push_audio(bytes([i]))
    assert time.monotonic() - began < 3.0
    done = threading.Event()

    def push_last():
        session.push_audio(bytes([64]))
        done.set()

    pusher = threading.Thread(target=push_last)
    pusher.start()
    assert not done.wait(0.4)
    pusher.join(10)
    assert done.is_set()
    session.input_done()
    parts = drain(session)
    deltas = [p["TranscriptDelta"]["delta"] for p in parts if "TranscriptDelta" in p]
    assert deltas == [base64.b64encode(bytes([i])).decode() for i in range(65)]
    assert "Finish" in parts[-1]


def test_a_session_option_the_session_does_not_take_is_warned_in_its_stream_start(mock):
    opts = {"include_raw_chunk": True, "provider_options": {"openai": {"temperature": 0.3}}}
    session, _ = start(mock, [{"wait_for": "input_audio_buffer.commit"}, {"json": completed("x")}],
                       opts=opts)
    session.input_done()
    start_part = drain(session)[0]
    # The options' own warnings first, then the provider's.
    assert start_part == {"StreamStart": {"warnings": [
        {"Unsupported": {"feature": "include_raw_chunk",
                         "details": "unknown option `include_raw_chunk`; did you mean `include_raw_chunks`?"}},
        {"Unsupported": {"feature": "provider_options.openai.temperature",
                         "details": "OpenAI realtime transcription sessions take no temperature."}}]}}


def test_input_done_close_and_push_after_them(mock):
    session, path = start(mock, [{"wait_for": "input_audio_buffer.commit"},
                                 {"json": delta("a")}, {"json": delta("b")}])
    assert session.input_done() is None
    assert session.input_done() is None
    with pytest.raises(qelvo.OtherError, match="^audio input already finished$"):
        session.push_audio(b"x")
    assert json.loads(session.next_part(5000)) == {"StreamStart": {"warnings": []}}
    connection(mock, path, messages=2)
    time.sleep(0.2)  # both deltas are queued
    assert session.close() is None
    assert session.close() is None
    rest = drain(session)
    assert [p["TranscriptDelta"]["delta"] for p in rest] == ["a", "b"]
    assert session.next_part() is None
    texts = [m["data"] for m in connection(mock, path, closed=True)["messages"]]
    assert texts.count('{"type":"input_audio_buffer.commit"}') == 1


def test_next_part_timeouts_leave_the_session_usable(mock):
    session, _ = start(mock, [{"wait_for": "input_audio_buffer.commit"},
                              {"json": delta("late")}, {"json": completed("late")}])
    assert "StreamStart" in json.loads(session.next_part())
    for limit, at_least in ((0, 0.0), (150, 0.14)):
        began = time.monotonic()
        with pytest.raises(qelvo.APITimeoutError) as err:
            session.next_part(limit)
        took = time.monotonic() - began
        assert str(err.value) == "request timed out: no transcription part within timeout"
        assert at_least <= took < at_least + 1.0
    session.input_done()
    assert "TranscriptDelta" in json.loads(session.next_part(-5))
    assert "TranscriptFinal" in json.loads(session.next_part(timeout_ms=5000))


def test_ctrl_c_during_next_part_raises_keyboard_interrupt_promptly(mock):
    session, _ = start(mock, [])
    assert "StreamStart" in json.loads(session.next_part())
    main = threading.main_thread().ident
    timer = threading.Timer(0.3, signal.pthread_kill, (main, signal.SIGINT))
    began = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        session.next_part()
    assert time.monotonic() - began < 5
    timer.join()
    with pytest.raises(qelvo.APITimeoutError):
        session.next_part(0)
    session.close()


def test_two_threads_reading_and_one_pushing_share_the_parts(mock):
    session, _ = start(mock, [{"echo_deltas": True}])
    got, errors = [], []

    def reader():
        try:
            while (part := session.next_part(10000)) is not None:
                got.append(json.loads(part))
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    readers = [threading.Thread(target=reader) for _ in range(2)]
    for t in readers:
        t.start()
    for i in range(40):
        session.push_audio(b"%d" % i)
    session.input_done()
    for t in readers:
        t.join(20)
    assert not errors
    deltas = sorted(base64.b64decode(p["TranscriptDelta"]["delta"]) for p in got
                    if "TranscriptDelta" in p)
    assert deltas == sorted(b"%d" % i for i in range(40))
    assert sum("Finish" in p for p in got) == 1


def test_a_read_with_a_limit_keeps_it_while_another_thread_waits_without_one(mock):
    session, _ = start(mock, [])
    assert "StreamStart" in json.loads(session.next_part())
    waiting, outcome = threading.Event(), []

    def reader():
        waiting.set()
        outcome.append(session.next_part())

    other = threading.Thread(target=reader)
    other.start()
    assert waiting.wait(10)
    # Each look and each short wait ends in its own time, however long the other read waits.
    for limit, at_most in ((0, 1.0), (100, 1.5), (0, 1.0), (100, 1.5)):
        began = time.monotonic()
        with pytest.raises(qelvo.APITimeoutError):
            session.next_part(limit)
        assert time.monotonic() - began < at_most, limit
    session.close()
    other.join(10)
    assert outcome == [None]


@pytest.mark.parametrize("script, opts, error, text", [
    ({"refuse": 401}, None, qelvo.APICallError,
     "API call error: websocket connect failed: HTTP error: 401"),
    ({"refuse": 404}, None, qelvo.APICallError, "websocket connect failed: HTTP error: 404"),
    ({"refuse": 500}, None, qelvo.APICallError, "websocket connect failed: HTTP error: 500"),
    ({"steps": [{"wait_count": 1}, {"close": [4000, "gone"]}]}, None, qelvo.APICallError,
     "websocket closed by peer (code 4000: gone)"),
    ({"steps": [{"drop": True}]}, None, qelvo.APICallError, ""),
    ({"steps": []}, {"timeout": {"chunk_ms": 200}}, qelvo.APITimeoutError,
     "websocket chunk idle timeout"),
    ({"steps": []}, {"timeout": {"first_chunk_ms": 300}}, qelvo.APITimeoutError,
     "timed out waiting for first websocket event"),
    ({"steps": [{"big_text": 1048577}]}, None, qelvo.APICallError, "websocket error: "),
    ({"steps": [{"raw_text_b64": base64.b64encode(b"\xc3\x28").decode()}]}, None,
     qelvo.APICallError, "websocket error: "),
    # A text frame without FIN carrying F0, then an empty final continuation frame.
    ({"steps": [{"raw_b64": base64.b64encode(bytes.fromhex("0101f08000")).decode()}]}, None,
     qelvo.APICallError, "websocket error: text message is not valid UTF-8 (incomplete utf-8 "
                         "byte sequence from index 0)"),
    ({"steps": [{"wait_count": 1}, {"json": ERROR_EVENT}]}, None, qelvo.APICallError,
     "API call error: bad audio"),
    ({"steps": [{"wait_count": 1}, {"json": {"type": "error"}}]}, None, qelvo.APICallError,
     "realtime transcription error"),
    ({"steps": [{"wait_count": 1}, {"json": failed({})}]}, None, qelvo.APICallError,
     "API call error: realtime transcription failed"),
])
def test_faults_end_the_session_with_a_clear_error(mock, script, opts, error, text):
    session, path = start(mock, script.get("steps"), opts=opts, refuse=script.get("refuse"))
    began = time.monotonic()
    with pytest.raises(error) as err:
        drain(session)
    assert text in str(err.value)
    assert time.monotonic() - began < 5
    assert session.next_part(0) is None
    with pytest.raises(qelvo.OtherError, match="^session ended$"):
        session.push_audio(b"x")
    if "json" in (script.get("steps") or [{}])[-1]:
        conn = connection(mock, path, closed=True)
        assert (conn["close_code"], conn["close_reason"]) == (1000, "finished")


@pytest.mark.parametrize("event, code", [
    (failed({"type": "transcription_error", "code": "audio_unintelligible",
             "message": "the audio could not be transcribed"}), "audio_unintelligible"),
    (failed({"type": "transcription_error", "message": "the audio could not be transcribed"}),
     "transcription_error"),
    ({"type": "error", "event_id": "ev_e", "error": {
        "type": "invalid_request_error", "code": "invalid_value",
        "message": "the audio could not be transcribed"}}, "invalid_value"),
])
def test_a_failed_transcription_ends_the_session_with_the_servers_words(mock, event, code):
    # No limit is set: the session ends on the server's word alone.
    session, path = start(mock, [{"wait_for": "input_audio_buffer.commit"},
                                 {"json": delta("hel")}, {"json": event}])
    session.push_audio(b"audio")
    session.input_done()
    assert [next(iter(p)) for p in (json.loads(session.next_part(5000)) for _ in range(2))] == [
        "StreamStart", "TranscriptDelta"]
    with pytest.raises(qelvo.APICallError) as err:
        session.next_part(5000)
    assert str(err.value) == "API call error: the audio could not be transcribed"
    assert err.value.provider_code == code and err.value.status is None
    assert session.next_part(0) is None
    conn = connection(mock, path, closed=True)
    assert (conn["close_code"], conn["close_reason"]) == (1000, "finished")


def test_push_audio_after_the_end_is_refused_every_time(mock):
    # The end reaches the reader while the provider may still hold its side of the audio; a push
    # must be refused all the same, however the threads are scheduled.
    path = "/ended/realtime"
    mock.script(path, {"steps": [{"wait_count": 1}, {"json": ERROR_EVENT}]})
    model = qelvo.openai_transcription("k", REALTIME, base_url=mock.ws_base.replace(
        "ws://", "http://") + "/ended/")
    for _ in range(200):
        session = qelvo.start_transcription_session(model)
        assert "StreamStart" in json.loads(session.next_part(5000))
        with pytest.raises(qelvo.APICallError, match="bad audio"):
            session.next_part(5000)
        assert session.next_part(0) is None
        with pytest.raises(qelvo.OtherError, match="^session ended$"):
            session.push_audio(b"x")


def test_a_model_that_cannot_stream_fails_at_the_first_part(mock):
    session, path = start(mock, [], model_id="whisper-1")
    with pytest.raises(qelvo.UnsupportedFunctionalityError,
                       match="streaming transcription is not supported by `whisper-1`"):
        session.next_part(5000)
    assert session.next_part() is None
    assert mock.connections(path) == []


def test_dropping_the_session_closes_its_socket(mock):
    session, path = start(mock, [])
    session.push_audio(b"abc")
    connection(mock, path, messages=2)
    del session
    gc.collect()
    assert connection(mock, path, closed=True)["close_code"] is not None


def test_argument_and_option_errors():
    model = qelvo.openai_transcription("k", REALTIME, base_url="http://127.0.0.1:9")
    with pytest.raises(qelvo.InvalidArgumentError) as err:
        qelvo.start_transcription_session(model, "{")
    assert str(err.value).startswith("invalid argument: invalid opts_json: ")
    with pytest.raises(qelvo.InvalidArgumentError):
        qelvo.start_transcription_session(model, '{"input_audio_format": {"rate": 16000}}')
    for blank in ("", "  ", " null ", "{}"):
        qelvo.start_transcription_session(model, blank).close()
    for not_a_model in ("not a model", object(), qelvo.openai_embedding("k", "m")):
        with pytest.raises(TypeError, match="^argument 'model': "):
            qelvo.start_transcription_session(not_a_model)
    session = qelvo.start_transcription_session(model)
    with pytest.raises(TypeError, match="^argument 'data': "):
        session.push_audio(bytearray(b"x"))
    for bad in ("soon", None, 1.5):
        with pytest.raises(TypeError, match="^argument 'timeout_ms': "):
            session.next_part(bad)
        with pytest.raises(TypeError, match="^argument 'timeout_ms': "):
            session.next_part(timeout_ms=bad)
    session.close()
