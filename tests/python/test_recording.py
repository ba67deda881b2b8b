"""Recording, replay and sessions end to end: calls against the local OpenAI mock are written to
recordings.jsonl, replayed by mock_replay with no network at all, and grouped into sessions."""

import json
import os
import pathlib
import re
import stat
import threading
import time

import pytest
from openai.types.chat import ChatCompletion, ChatCompletionChunk
from pydantic import TypeAdapter

import qelvo
from mocks.anthropic_mock import message, stream_events, text_block_events
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import fresh_fixture, mock_fixture, sse_frame

CHAT = "/v1/chat/completions"
NO_RETRY = '{"max_retries": 0}'


mock = mock_fixture(OpenAIMock)


fresh_mock = fresh_fixture("fresh_mock")


@pytest.fixture
def recorded(tmp_path, mock):
    """A JSONL recorder in a fresh directory; yields a function that flushes and reads the lines."""
    mock.reset()
    directory = tmp_path / "rec"
    qelvo.init_recording(str(directory))

    def lines():
        qelvo.recording_flush()
        text = (directory / "recordings.jsonl").read_text()
        return [json.loads(line) for line in text.splitlines()]

    lines.directory = directory
    yield lines
    qelvo.recording_stop()


def model(mock, key="sk-secret"):
    return qelvo.openai(key, "gpt-4o", mock.base_url)


def chunk(delta=None, finish=None, usage=None):
    body = {"id": "c1", "object": "chat.completion.chunk", "created": 1, "model": "gpt-4o",
            "choices": [] if delta is None else [{"index": 0, "delta": delta, "finish_reason": finish}]}
    if usage:
        body["usage"] = usage
    return body


# ---------------------------------------------------------------- the recording format


def test_a_generate_call_is_one_complete_line_with_redacted_credentials(recorded, mock):
    m = model(mock)
    m.generate_text('"hi"', json.dumps({"temperature": 0.25, "headers": {"X-Api-Key": "hdr-secret", "Accept": "x"},
                                        "provider_options": {"openai": {"apiKey": "po-secret", "user": "u"}},
                                        "max_output_tokens": 9}))
    [line] = recorded()
    assert list(line) == ["schema", "call_id", "recorded_at", "input", "provider", "exchanges", "outcome",
                          "complete", "transport_closed"]
    assert line["schema"] == 1 and line["complete"] and line["transport_closed"]
    assert line["call_id"].startswith("call-")
    assert len(line["recorded_at"]) == 24 and line["recorded_at"].endswith("Z")
    assert line["input"]["prompt"] == [{"role": "user", "content": [{"type": "text", "text": "hi"}],
                                        "provider_options": None}]
    options = line["input"]["options"]
    assert options["temperature"] == 0.25 and options["max_output_tokens"] == 9
    assert options["headers"] == {"X-Api-Key": "[REDACTED]", "Accept": "x"}
    assert options["provider_options"] == {"openai": {"apiKey": "[REDACTED]", "user": "u"}}
    assert line["provider"]["provider"] == "openai" and line["provider"]["api_key_source"] == "explicit"
    [exchange] = line["exchanges"]
    assert exchange["attempt"] == 0 and exchange["finalized"] and exchange["error"] is None
    headers = dict(exchange["request"]["headers"])
    assert headers["Authorization"] == "[REDACTED]" and headers["X-Api-Key"] == "[REDACTED]"
    assert exchange["response"]["status"] == 200 and "ttfb_ms" not in exchange["response"]
    assert exchange["timing"]["ttfb_ms"] is None
    assert line["outcome"]["status"] == "success" and line["outcome"]["finish_reason"] == "stop"
    text = (recorded.directory / "recordings.jsonl").read_text()
    assert "secret" not in text


def test_a_retried_call_keeps_one_exchange_per_attempt(recorded, mock):
    mock.script(CHAT, {"status": 429, "json": {"error": {"message": "slow down"}}},
                {"json": {"id": "x", "object": "chat.completion", "created": 1, "model": "gpt-4o",
                          "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"},
                                       "finish_reason": "stop"}],
                          "usage": {"prompt_tokens": 1, "completion_tokens": 1}}})
    model(mock).generate_text('"hi"', '{"max_retries": 1}')
    [line] = recorded()
    first, second = line["exchanges"]
    assert (first["attempt"], first["response"]["status"], first["error"] is not None) == (0, 429, True)
    assert (second["attempt"], second["response"]["status"], second["error"]) == (1, 200, None)


def test_a_reused_connection_that_dies_costs_an_attempt_of_the_retry_policy(recorded, mock):
    # Every request the server sees is an attempt the call logged and recorded, even when the
    # connection it went out on was closed without an answer.
    m = model(mock)
    m.generate_text('"warm"', NO_RETRY)  # leaves a kept-alive connection
    mock.script(CHAT, {"close": True}, {"json": {
        "id": "x", "object": "chat.completion", "created": 1, "model": "gpt-4o",
        "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"},
                     "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 1, "completion_tokens": 1}}})
    assert json.loads(m.generate_text('"hi"', '{"max_retries": 1}'))["text"] == "ok"
    _, line = recorded()
    first, second = line["exchanges"]
    assert first["error"].endswith("the server closed a reused connection without answering")
    assert second["error"] is None
    assert len(mock.requests(CHAT)) == 3


@pytest.mark.parametrize("how, status", [("completed", "success"), ("errored", "error"),
                                         ("cut", "error"), ("cancelled", "cancelled"),
                                         ("cancelled before it opens", "cancelled"),
                                         ("cancelled in its text", "cancelled")])
def test_each_way_a_stream_ends_is_recorded(recorded, mock, how, status):
    events = [chunk({"content": "a"}), chunk({"content": "b"})]
    reply = {"sse": events + [chunk({}, "stop")]}
    if how == "errored":
        reply = {"sse": events + [{"error": {"message": "overloaded", "type": "server_error"}}]}
    elif how == "cut":
        reply = {"sse": events, "done": False, "cut": True}
    elif how.startswith("cancelled"):
        reply = {"sse": events + [chunk({}, "stop")], "event_delay_ms": 200}
    mock.script(CHAT, reply)
    it = model(mock).stream_text('"hi"', NO_RETRY)
    if how.startswith("cancelled"):
        # Letting go fires the call's abort, which ends the transfer with an error of its own.
        last = {"cancelled": "StreamStart", "cancelled in its text": "TextDelta"}.get(how)
        while last is not None and last not in json.loads(next(it)):
            pass
        del it
    else:
        parts = [json.loads(p) for p in it]
        assert any("Error" in p for p in parts) == (status == "error")
    deadline = time.time() + 10
    while not (lines := recorded()) and time.time() < deadline:
        time.sleep(0.05)
    [line] = lines
    assert line["complete"] and line["outcome"]["status"] == status
    [exchange] = line["exchanges"]
    assert exchange["finalized"]
    if how == "cancelled":
        assert exchange["error"] == "abandoned"
    if how == "completed":
        # Read to the end of the body after [DONE]: the stream ended, it was not dropped.
        assert exchange["error"] is None
        assert exchange["response"]["body"].endswith("data: [DONE]\n\n")
    if status == "error":
        assert line["outcome"]["error"]


def test_a_body_held_open_after_the_last_event_does_not_hold_the_stream(recorded, mock):
    mock.script(CHAT, {"sse": [chunk({"content": "a"}), chunk({}, "stop")], "hold_ms": 8000})
    start = time.monotonic()
    parts = [json.loads(p) for p in model(mock).stream_text('"hi"', NO_RETRY)]
    assert time.monotonic() - start < 5
    assert "Finish" in parts[-1]
    deadline = time.time() + 10
    while not (lines := recorded()) and time.time() < deadline:
        time.sleep(0.05)
    [line] = lines
    assert line["outcome"]["status"] == "success"
    assert line["exchanges"][0]["error"] == "abandoned"


def test_a_base_url_password_is_masked_in_the_recording_and_replay_still_matches(recorded, mock):
    host = mock.base_url.split("://", 1)[1]
    m = qelvo.openai("sk-secret", "gpt-4o", f"http://alice:pa55word@{host}")
    answer = json.loads(m.generate_text('"hi"'))["text"]
    # A model's identity is made once and shared by its calls, but each model has its own.
    m.generate_text('"again"')
    qelvo.openai("sk-secret", "gpt-4o-mini", mock.base_url).generate_text('"hi"')
    line, again, other = recorded()
    assert again["provider"] == line["provider"]
    assert (other["provider"]["model_id"], other["provider"]["base_url"]) == ("gpt-4o-mini", mock.base_url)
    assert line["provider"]["base_url"] == f"http://***@{host}"
    assert line["exchanges"][0]["request"]["url"].startswith(f"http://***@{host}/")
    assert "pa55word" not in (recorded.directory / "recordings.jsonl").read_text()
    assert json.loads(qelvo.mock_replay(json.dumps(line)).generate_text('"hi"'))["text"] == answer


# ---------------------------------------------------------------- reading the recorder


def test_recording_read_gives_the_ring_records_and_counts(mock):
    qelvo.recording_stop()
    assert json.loads(qelvo.recording_read()) == {"records": [], "dropped": 0, "evicted": 0}
    qelvo.init_recording_ring(2)
    try:
        m = model(mock)
        for text in ("one", "two", "three"):
            m.generate_text(json.dumps(text), NO_RETRY)
        read = qelvo.recording_read()
        contents = json.loads(read)
        assert list(contents) == ["records", "dropped", "evicted"]
        assert (contents["dropped"], contents["evicted"]) == (1, 0)
        records = contents["records"]
        assert [r["input"]["prompt"][0]["content"][0]["text"] for r in records] == ["two", "three"]
        assert all(r["complete"] and r["outcome"]["status"] == "success" for r in records)
        assert records[0]["provider"] == records[1]["provider"]
        assert records[0]["provider"]["api_key_source"] == "explicit"
        # Each record is a recordings.jsonl line: the replay model reads it as it is.
        replay = qelvo.mock_replay("\n".join(json.dumps(r) for r in records))
        assert json.loads(replay.generate_text('"three"'))["text"] == "three"
    finally:
        qelvo.recording_stop()


def test_recording_read_of_a_jsonl_recorder_has_its_counts_and_no_records(recorded, mock):
    model(mock).generate_text('"hi"')
    recorded()
    assert json.loads(qelvo.recording_read()) == {"records": [], "dropped": 0, "evicted": 0}


# ---------------------------------------------------------------- files and failures


def test_the_directory_and_file_are_private_and_an_existing_file_keeps_its_mode(tmp_path, mock):
    qelvo.init_recording(str(tmp_path / "a" / "b"))
    qelvo.recording_stop()
    assert stat.S_IMODE(os.stat(tmp_path / "a" / "b").st_mode) == 0o700
    assert stat.S_IMODE(os.stat(tmp_path / "a" / "b" / "recordings.jsonl").st_mode) == 0o600
    existing = tmp_path / "shared"
    existing.mkdir()
    (existing / "recordings.jsonl").write_text("")
    os.chmod(existing / "recordings.jsonl", 0o644)
    qelvo.init_recording(str(existing))
    model(mock).generate_text('"hi"')
    qelvo.recording_stop()
    assert stat.S_IMODE(os.stat(existing / "recordings.jsonl").st_mode) == 0o644
    assert len((existing / "recordings.jsonl").read_text().splitlines()) == 1


def test_a_directory_that_cannot_be_made_fails_clearly_and_keeps_the_recorder(tmp_path, mock):
    (tmp_path / "file").write_text("x")
    ring_then_fail = tmp_path / "kept"
    qelvo.init_recording(str(ring_then_fail))
    with pytest.raises(qelvo.OtherError, match="init_recording: cannot create directory .*file"):
        qelvo.init_recording(str(tmp_path / "file" / "sub"))
    model(mock).generate_text('"hi"')
    qelvo.recording_stop()
    assert len((ring_then_fail / "recordings.jsonl").read_text().splitlines()) == 1


def test_a_path_with_a_nul_character_is_refused_before_anything_is_made(tmp_path, mock):
    kept = tmp_path / "kept"
    qelvo.init_recording(str(kept))
    try:
        with pytest.raises(qelvo.InvalidArgumentError, match="init_recording: embedded null byte"):
            qelvo.init_recording(str(tmp_path / "abc\x00def"))
        assert sorted(p.name for p in tmp_path.iterdir()) == ["kept"]
        model(mock).generate_text('"hi"')
    finally:
        qelvo.recording_stop()
    assert len((kept / "recordings.jsonl").read_text().splitlines()) == 1


def run_replay_logged(tmp_path, text):
    """Replays `text` in a child process logging at WARN; returns its standard error."""
    import subprocess
    import sys

    (tmp_path / "lines.jsonl").write_text(text)
    script = (
        "import json, pathlib, sys, qelvo\n"
        "qelvo.init_logging('warn')\n"
        f"replay = qelvo.mock_replay(pathlib.Path({str(tmp_path / 'lines.jsonl')!r}).read_text())\n"
        "print(json.loads(replay.generate_text('\"first\"'))['text'])\n"
        "print(json.loads(replay.generate_text('\"second\"'))['text'])\n"
    )
    env = dict(os.environ, NO_COLOR="1", PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    env.pop("QELVO_LOG", None)
    env.pop("QELVO_LOG_LEVEL", None)
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["first", "second"]
    return done.stderr


def test_a_torn_last_line_stays_apart_from_the_next_run_and_replay_skips_it(tmp_path, mock):
    directory = tmp_path / "rec"
    qelvo.init_recording(str(directory))
    model(mock).generate_text('"first"')
    qelvo.recording_stop()
    path = directory / "recordings.jsonl"
    first = path.read_text()
    torn = first[: len(first) // 2]
    with open(path, "a") as f:
        f.write(torn)  # a writer that crashed in the middle of a line
    qelvo.init_recording(str(directory))
    model(mock).generate_text('"second"')
    qelvo.recording_stop()
    text = path.read_text()
    lines = text.split("\n")
    assert lines[0] + "\n" == first and lines[1] == torn and lines[3] == ""
    assert json.loads(lines[2])["input"]["prompt"][0]["content"][0]["text"] == "second"

    stderr = run_replay_logged(tmp_path, text)
    warnings = [l for l in stderr.splitlines() if "WARN" in l]
    assert len(warnings) == 1 and "skipped 1 unreadable line" in warnings[0], stderr
    assert "at line 2" in warnings[0]


def test_flush_and_stop_without_a_recorder_and_ring_arguments():
    qelvo.recording_stop()
    assert qelvo.recording_flush() is None and qelvo.recording_stop() is None
    with pytest.raises(qelvo.InvalidArgumentError, match="^invalid argument: init_recording_ring: cap must be > 0$"):
        qelvo.init_recording_ring(0)
    with pytest.raises(OverflowError):
        qelvo.init_recording_ring(-1)
    with pytest.raises(TypeError, match="argument 'cap'"):
        qelvo.init_recording_ring("3")
    assert qelvo.init_recording_ring() is None
    assert qelvo.init_recording_ring(cap=2**40) is None  # nothing is reserved up front
    assert qelvo.recording_flush() is None
    qelvo.recording_stop()


# ---------------------------------------------------------------- nothing lost


@pytest.mark.parametrize("target, calls", [("http", 500), ("replay", 1000)])
def test_many_threads_lose_no_line(recorded, mock, target, calls):
    # A replay model answers at memory speed: the recorder must keep up, or make the calls wait.
    m = model(mock)
    if target == "replay":
        m.generate_text('"x"')
        m = qelvo.mock_replay(json.dumps(recorded()[0]))
    errors = []

    def worker():
        try:
            for _ in range(calls):
                m.generate_text('"x"', NO_RETRY)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert json.loads(qelvo.recording_read())["dropped"] == 0
    # The replayed calls are the lines without any HTTP exchange.
    lines = [line for line in recorded() if bool(line["exchanges"]) == (target == "http")]
    assert len(lines) == 8 * calls
    assert len({line["call_id"] for line in lines}) == 8 * calls
    assert all(line["complete"] and line["outcome"]["status"] == "success" for line in lines)


def test_a_call_started_before_stop_finishes_with_its_recorder(tmp_path, mock):
    mock.reset()
    mock.script(CHAT, {"sse": [chunk({"content": "a"}), chunk({}, "stop")], "event_delay_ms": 150})
    first = tmp_path / "first"
    qelvo.init_recording(str(first))
    it = model(mock).stream_text('"slow"', NO_RETRY)
    next(it)  # the call has started (and taken the recorder) once its first part arrives
    qelvo.recording_stop()
    assert len(list(model(mock).stream_text('"not recorded"', NO_RETRY))) > 2
    assert len(list(it)) > 1
    del it
    path = first / "recordings.jsonl"
    deadline = time.time() + 10
    while time.time() < deadline and not path.read_text():
        time.sleep(0.05)
    [line] = [json.loads(l) for l in path.read_text().splitlines()]
    assert line["input"]["prompt"][0]["content"][0]["text"] == "slow"
    assert line["outcome"]["status"] == "success" and line["complete"]


def test_calls_finished_just_before_the_interpreter_exits_are_written(tmp_path, mock):
    import subprocess
    import sys

    script = (
        "import sys, qelvo\n"
        "qelvo.init_recording(sys.argv[1])\n"
        "m = qelvo.openai('sk-secret', 'gpt-4o', sys.argv[2])\n"
        "for _ in range(40):\n"
        "    m.generate_text('\"hi\"')\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path), mock.base_url], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = [json.loads(l) for l in (tmp_path / "recordings.jsonl").read_text().splitlines()]
    assert len(lines) == 40 and all(line["complete"] for line in lines)


# ---------------------------------------------------------------- replay


def test_replay_answers_recorded_calls_without_any_network(recorded, monkeypatch):
    own = OpenAIMock()
    m = model(own)
    generated = json.loads(m.generate_text('"hello world"', '{"temperature": 0.5}'))
    streamed = list(m.stream_text('"tell me more"'))
    obj = json.loads(m.generate_object('[{"role":"user","content":"{\\"a\\": [1, 2]}"}]'))
    text = (recorded.directory / "recordings.jsonl").read_text() if recorded() else ""
    qelvo.recording_stop()

    # No network: the proxies point at a closed port and the mock is gone.
    for name in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"):
        monkeypatch.setenv(name, "http://127.0.0.1:9")
    replay = qelvo.mock_replay(text)
    own.close()

    again = json.loads(replay.generate_text('"hello world"', '{"temperature": 0.5}'))
    assert again["text"] == generated["text"] == "hello world"
    assert again["finish_reason"] == generated["finish_reason"]
    parts = [json.loads(p) for p in replay.stream_text('"tell me more"')]
    original = [json.loads(p) for p in streamed]
    deltas = lambda ps: [p["TextDelta"]["delta"] for p in ps if p.get("TextDelta", {}).get("delta")]
    assert deltas(parts) == deltas(original) == ["tell", " me", " more"]
    assert list(parts[-1]) == ["Finish"] and parts[-1]["Finish"]["finish_reason"]["unified"] == "stop"
    again_obj = json.loads(replay.generate_object('[{"role":"user","content":"{\\"a\\": [1, 2]}"}]'))
    assert again_obj["object"] == obj["object"] == {"a": [1, 2]}


CITATION = {"type": "url_citation",
            "url_citation": {"url": "https://acme.example", "title": "Acme", "start_index": 0, "end_index": 2}}
LOGPROBS = {"content": [{"token": "Hi", "logprob": -0.25, "bytes": [72, 105], "top_logprobs": []}]}
RICH_USAGE = {"prompt_tokens": 9, "completion_tokens": 5, "total_tokens": 14,
              "prompt_tokens_details": {"cached_tokens": 4},
              "completion_tokens_details": {"reasoning_tokens": 2, "accepted_prediction_tokens": 1,
                                            "rejected_prediction_tokens": 0}}


def rich_reply():
    """A reply with every member the result is read from: reasoning, text, a citation, a tool call,
    logprobs and the detailed usage counts."""
    reply = {"id": "chatcmpl-r", "object": "chat.completion", "created": 1714564800, "model": "gpt-4o",
             "choices": [{"index": 0, "finish_reason": "tool_calls", "logprobs": LOGPROBS, "message": {
                 "role": "assistant", "content": "Hi", "reasoning_content": "think", "annotations": [CITATION],
                 "tool_calls": [{"id": "call_1", "type": "function",
                                 "function": {"name": "f", "arguments": '{"a":1}'}}]}}],
             "usage": RICH_USAGE}
    ChatCompletion.model_validate(reply)
    return reply


def rich_stream(split_call=True, chunk_id="chatcmpl-s"):
    """The answer of rich_reply() streamed: each piece of the message in a chunk of its own, the
    logprobs with the text, the tool call in pieces (or whole, as OpenAI also sends one), then the
    finish and the usage."""
    head = {"id": chunk_id, "object": "chat.completion.chunk", "created": 1714564800, "model": "gpt-4o"}
    call = {"index": 0, "id": "call_1", "type": "function", "function": {"name": "f", "arguments": '{"a":1}'}}
    calls = [{"tool_calls": [call]}]
    if split_call:
        calls = [{"tool_calls": [dict(call, function={"name": "f", "arguments": ""})]},
                 {"tool_calls": [{"index": 0, "function": {"arguments": '{"a":'}}]},
                 {"tool_calls": [{"index": 0, "function": {"arguments": "1}"}}]}]
    deltas = [{"role": "assistant", "reasoning_content": "think"}, {"content": "Hi"}, {"annotations": [CITATION]},
              *calls, {}]
    chunks = [dict(head, choices=[{"index": 0, "delta": delta, "finish_reason": None}]) for delta in deltas]
    chunks[1]["choices"][0]["logprobs"] = LOGPROBS
    chunks[-1]["choices"][0]["finish_reason"] = "tool_calls"
    chunks.append(dict(head, choices=[], usage=RICH_USAGE))
    for event in chunks:
        ChatCompletionChunk.model_validate(event)
    return chunks


def test_a_replay_gives_what_the_live_call_gave(recorded, mock):
    m = model(mock)
    mock.script(CHAT, {"json": rich_reply()})
    generated = json.loads(m.generate_text('"generate"'))
    options = '{"include_raw_chunks": true}'
    mock.script(CHAT, {"sse": rich_stream()})
    streamed = [json.loads(p) for p in m.stream_text('"stream"', options)]
    replay = qelvo.mock_replay("\n".join(json.dumps(line) for line in recorded()))

    again = json.loads(replay.generate_text('"generate"'))
    # A replay sends no request and gets no response head; everything read from the body is alike.
    for result in (generated, again):
        for key in ("request_body", "response_headers"):
            del result["raw"][key]
    assert again == generated
    assert generated["reasoning_text"] == "think" and generated["sources"][0]["url"] == "https://acme.example"
    assert generated["usage"]["input_tokens"]["no_cache"] == 5
    assert [json.loads(p) for p in replay.stream_text('"stream"', options)] == streamed
    assert sum("Raw" in p for p in streamed) == len(rich_stream())


def test_a_stream_call_answered_with_a_whole_reply_replays_as_it_went(recorded, mock):
    m = model(mock)
    mock.script(CHAT, {"json": rich_reply()})
    live = [json.loads(p) for p in m.stream_text('"stream"')]
    assert "".join(p["TextDelta"]["delta"] for p in live if "TextDelta" in p) == "Hi"
    [line] = recorded()
    replay = qelvo.mock_replay(json.dumps(line))
    assert [json.loads(p) for p in replay.stream_text('"stream"')] == live
    # Asked as a generate call, it is the reply it is.
    generated = json.loads(replay.generate_text('"stream"'))
    assert (generated["text"], generated["reasoning_text"], generated["finish_reason"]["raw"]) == (
        "Hi", "think", "tool_calls")


# What a stream consumed whole and a generate call both give.
SHARED_RESULT_KEYS = ("text", "tool_calls", "finish_reason", "usage", "warnings", "reasoning",
                      "reasoning_text", "sources", "files", "response_messages", "raw_finish_reason",
                      "provider_metadata", "response", "total_usage")


def test_a_replay_of_the_other_kind_gives_what_a_live_call_of_that_kind_gives(recorded, mock):
    m = model(mock)
    mock.script(CHAT, {"json": rich_reply()})
    m.generate_text('"generated"')
    mock.script(CHAT, {"sse": rich_stream()})
    list(m.stream_text('"streamed"'))
    # What the live calls of the other kind give for the same answers.
    whole_call = rich_stream(split_call=False, chunk_id=rich_reply()["id"])
    mock.script(CHAT, {"sse": whole_call}, {"sse": whole_call}, {"sse": rich_stream()})
    live_parts = [json.loads(p) for p in m.stream_text('"live"')]
    live_consumed = json.loads(m.consume_stream_text('"live"'))
    live_streamed_whole = json.loads(m.consume_stream_text('"live"'))
    replay = qelvo.mock_replay("\n".join(json.dumps(line) for line in recorded()[:2]))

    # A recorded generate call, streamed: the parts of a live stream of its answer.
    assert [json.loads(p) for p in replay.stream_text('"generated"')] == live_parts
    consumed = json.loads(replay.consume_stream_text('"generated"'))
    assert consumed == live_consumed
    assert consumed["text"] == "Hi" and consumed["tool_calls"][0]["input"] == {"a": 1}
    raw = [json.loads(p) for p in replay.stream_text('"generated"', '{"include_raw_chunks": true}')]
    assert [p["Raw"]["raw_value"] for p in raw if "Raw" in p] == [rich_reply()]
    assert [p for p in raw if "Raw" not in p] == live_parts

    # A recorded stream, generated: the stream read whole.
    generated = json.loads(replay.generate_text('"streamed"'))
    assert {k: generated[k] for k in SHARED_RESULT_KEYS} == {k: live_streamed_whole[k] for k in SHARED_RESULT_KEYS}
    assert generated["text"] == "Hi" and generated["reasoning_text"] == "think"
    # The text of a block joins its message part once the stream is through with it.
    assert generated["raw"]["content"] == [
        {"Reasoning": {"text": "think", "provider_metadata": None}},
        {"Source": {"id": "annotation-0", "source_type": "url", "url": "https://acme.example", "title": "Acme"}},
        {"Text": {"text": "Hi"}}, {"ToolCall": {"tool_call_id": "call_1", "tool_name": "f", "input": {"a": 1}}}]


def with_body(line, body):
    """The recorded line with another response body in its exchange."""
    line = json.loads(json.dumps(line))
    line["exchanges"][-1]["response"]["body"] = body if isinstance(body, str) else json.dumps(body)
    return line




def test_a_replay_reads_any_recording_that_holds_a_chat_completions_answer(recorded, mock):
    m = model(mock)
    mock.script(CHAT, {"json": rich_reply()})
    m.generate_text('"hi"')
    mock.script(CHAT, {"sse": rich_stream()})
    live_parts = [json.loads(p) for p in m.stream_text('"hi"')]
    generated, streamed = recorded()
    stream_body = streamed["exchanges"][-1]["response"]["body"]
    assert stream_body.endswith("\n\ndata: [DONE]\n\n")
    trimmed = {"choices": [{"message": {"content": "Hi"}}]}
    null_message = dict(rich_reply(), choices=[{"index": 0, "message": None, "finish_reason": "stop"}])
    anthropic_reply = message([{"type": "text", "text": "Hi", "citations": None}])
    anthropic_events = stream_events(text_block_events(0, ["H", "i"]))
    anthropic_stream = "".join(sse_frame(e, event=e["type"]) for e in anthropic_events)
    anthropic_types = pytest.importorskip("anthropic").types
    anthropic_types.Message.model_validate(anthropic_reply)
    for event in (e for e in anthropic_events if e["type"] != "ping"):  # the SDK's union has no ping
        TypeAdapter(anthropic_types.RawMessageStreamEvent).validate_python(event)

    # generate: (the recording, then the text, finish reason and input tokens, or the error)
    usage_of = lambda r: r["usage"]["input_tokens"]
    no_last_blank_line = stream_body[: -len("\n\ndata: [DONE]\n\n")]
    mock.script(CHAT, {"sse_raw": anthropic_stream})
    anthropic_live_parts = [json.loads(p) for p in m.stream_text('"hi"')]
    assert "Error" in anthropic_live_parts[-2]
    # A last chunk that no blank line ends is one the body cut: the live reader drops it (here the
    # usage), and so does the replay.
    mock.script(CHAT, {"sse_raw": no_last_blank_line})
    cut_live_parts = [json.loads(p) for p in m.stream_text('"hi"')]
    assert "Finish" in cut_live_parts[-1] and "Error" not in cut_live_parts[-2]
    rich = ("Hi", "tool_calls", {"total": 9, "no_cache": 5, "cache_read": 4})
    generate_cases = [
        (generated, rich),
        (with_body(generated, trimmed), ("Hi", None, {"total": None})),
        (with_body(generated, null_message), ("", "stop", {"total": 9, "cache_read": 4})),
        # What holds no chat-completions answer fails as the live reader failed on it.
        (with_body(generated, anthropic_reply),
         (qelvo.InvalidResponseDataError, "invalid response data: missing field")),
        (with_body(generated, "not json"), (qelvo.JSONParseError, "JSON parse error: expected")),
        # A stream recording, read whole.
        (streamed, rich),
        (with_body(streamed, no_last_blank_line), ("Hi", "tool_calls", {"total": None})),
        (with_body(generated, stream_body), rich),
        # Another protocol's stream: what the live handler made of it.
        (with_body(streamed, anthropic_stream),
         (qelvo.APICallError, "API call error: connection closed before the stream completed")),
    ]
    for line, expected in generate_cases:
        replay = qelvo.mock_replay(json.dumps(line))
        if isinstance(expected[0], type):
            with pytest.raises(expected[0]) as info:
                replay.generate_text('"hi"')
            assert str(info.value).startswith(expected[1]), str(info.value)
            continue
        result = json.loads(replay.generate_text('"hi"'))
        assert (result["text"], result["finish_reason"]["raw"], usage_of(result)) == expected, line

    # stream: (the recording, then the parts' kinds, text and Finish, or the error)
    kinds = lambda ps: [next(iter(p)) for p in ps]
    text = lambda ps: "".join(p["TextDelta"]["delta"] for p in ps if "TextDelta" in p)
    as_stream = ["StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningEnd",
                 "TextStart", "TextDelta", "Source", "ToolInputStart", "ToolInputDelta", "TextEnd",
                 "ToolInputEnd", "ToolCall", "Finish"]
    stream_cases = [
        (streamed, live_parts),
        (with_body(streamed, no_last_blank_line), cut_live_parts),
        (with_body(streamed, anthropic_stream), anthropic_live_parts),
        # A whole reply, streamed: the parts a live stream of it gives.
        (generated, as_stream),
        (with_body(generated, trimmed), ["StreamStart", "TextStart", "TextDelta", "TextEnd", "Finish"]),
        (with_body(generated, null_message), ["StreamStart", "ResponseMetadata", "Finish"]),
        (with_body(generated, anthropic_reply), (qelvo.InvalidResponseDataError,
                                                 "invalid response data: missing field")),
    ]
    for line, expected in stream_cases:
        replay = qelvo.mock_replay(json.dumps(line))
        if isinstance(expected[0], type):
            with pytest.raises(expected[0]) as info:
                list(replay.stream_text('"hi"'))
            assert str(info.value).startswith(expected[1]), str(info.value)
            continue
        parts = [json.loads(p) for p in replay.stream_text('"hi"')]
        if isinstance(expected[0], str):
            assert kinds(parts) == expected, line
            consumed = json.loads(replay.consume_stream_text('"hi"'))
            assert consumed["text"] == text(parts) == ("" if "TextDelta" not in expected else "Hi")
            if expected == as_stream:
                assert consumed["finish_reason"] == {"unified": "tool-calls", "raw": "tool_calls"}
                assert consumed["usage"]["input_tokens"]["total"] == 9
                assert consumed["tool_calls"] == [{"tool_call_id": "call_1", "tool_name": "f", "input": {"a": 1}}]
                assert consumed["reasoning_text"] == "think"
        else:
            assert parts == expected
            assert text(parts) == ("" if expected is anthropic_live_parts else "Hi")


def test_replay_does_not_invent_a_clean_finish_for_an_errored_stream(recorded, mock):
    mock.script(CHAT, {"sse": [chunk({"content": "part"}),
                               {"error": {"message": "overloaded", "type": "server_error"}}]})
    original = [json.loads(p) for p in model(mock).stream_text('"hi"', NO_RETRY)]
    assert original[-1]["Finish"]["finish_reason"]["unified"] == "error"
    [line] = recorded()
    assert line["outcome"]["status"] == "error"
    replay = qelvo.mock_replay(json.dumps(line))
    # It ends as the call did: the provider's error, then the Finish that says so.
    assert [json.loads(p) for p in replay.stream_text('"hi"')] == original
    error = original[-2]["Error"]["error"]
    assert "overloaded" in error["ApiCall"]["message"] and "overloaded" in line["outcome"]["error"]
    # Read whole, it fails as the call did, as consuming the replayed stream does.
    for call in (replay.generate_text, replay.consume_stream_text):
        with pytest.raises(qelvo.APICallError) as info:
            call('"hi"')
        assert json.loads(info.value.error_value) == error


def big_stream(total, piece=10_000):
    return [chunk({"content": "x" * piece}) for _ in range(total // piece)] + [chunk({}, "length")]


def test_a_stream_cut_at_the_size_bound_replays_as_cut(recorded, mock):
    mock.script(CHAT, {"sse": big_stream(1_200_000)})
    live = [json.loads(p) for p in model(mock).stream_text('"long"', NO_RETRY)]
    text = lambda ps: "".join(p["TextDelta"]["delta"] for p in ps if "TextDelta" in p)
    assert len(text(live)) == 1_200_000
    assert live[-1]["Finish"]["finish_reason"]["raw"] == "length"
    [line] = recorded()
    response = line["exchanges"][0]["response"]
    assert response["body_truncated"] is True and response["body"].endswith("\u2026(truncated)")
    assert line["outcome"]["status"] == "success"

    legacy = json.loads(json.dumps(line))
    del legacy["exchanges"][0]["response"]["body_truncated"]  # a line from before the flag
    for recording in (line, legacy):
        replayed = [json.loads(p) for p in qelvo.mock_replay(json.dumps(recording)).stream_text('"long"')]
        assert not any("Finish" in p for p in replayed)
        assert 0 < len(text(replayed)) < 1_200_000
        [(kind, message)] = replayed[-1]["Error"]["error"].items()
        assert "the recording was truncated" in message
        # Read whole, it cannot give the answer, and says of which recording.
        with pytest.raises(qelvo.InvalidArgumentError) as info:
            qelvo.mock_replay(json.dumps(recording)).generate_text('"long"')
        assert str(info.value) == (f'invalid argument: mock replay: the matched recording "{line["call_id"]}" '
                                   "is a stream: the recording was truncated (its response body was cut at "
                                   "the recording's size bound)")


def test_a_body_cut_at_the_size_bound_fails_to_replay_clearly(recorded, mock):
    long = "y" * 1_100_000
    mock.script(CHAT, {"json": {"id": "x", "object": "chat.completion", "created": 1, "model": "gpt-4o",
                                "choices": [{"index": 0, "message": {"role": "assistant", "content": long},
                                             "finish_reason": "stop"}],
                                "usage": {"prompt_tokens": 1, "completion_tokens": 1}}})
    assert json.loads(model(mock).generate_text('"long"', NO_RETRY))["text"] == long
    [line] = recorded()
    assert line["exchanges"][0]["response"]["body_truncated"] is True
    with pytest.raises(qelvo.InvalidArgumentError, match="mock replay: the recording was truncated"):
        qelvo.mock_replay(json.dumps(line)).generate_text('"long"')


def test_replay_matching_prefers_the_closest_recording():
    def line(text, temperature=None, answer="", first=("p", "m")):
        body = {"id": "r", "object": "chat.completion", "created": 1, "model": "m",
                "choices": [{"index": 0, "message": {"role": "assistant", "content": answer},
                             "finish_reason": "stop"}],
                "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}
        return json.dumps({
            "schema": 1, "call_id": "c", "recorded_at": "2025-01-01T00:00:00.000Z",
            "input": {"prompt": [{"role": "user", "content": [{"type": "text", "text": text}]}],
                      "options": {"temperature": temperature}},
            "provider": {"provider": first[0], "model_id": first[1], "api_key_source": "unknown"},
            "exchanges": [{"attempt": 0, "request": {"method": "post", "url": "u", "headers": []},
                           "response": {"status": 200, "headers": [], "body": json.dumps(body)},
                           "timing": {"latency_ms": 1}}],
            "outcome": {"status": "success"}})

    replay = qelvo.mock_replay("\n".join([
        line("hello there", answer="near"), line("hello world", 0.7, answer="hot"),
        line("hello world", answer="plain"), line("hello world", answer="other model", first=("p", "x")),
    ]))
    ask = lambda prompt, opts=None: json.loads(replay.generate_text(json.dumps(prompt), opts))["text"]
    assert ask("hello world") == "plain"
    assert ask("hello world", '{"temperature": 0.7}') == "hot"
    assert ask("hello thereabouts") == "near"
    with pytest.raises(qelvo.InvalidArgumentError, match="mock replay: no scoring match for this input"):
        ask("zzz")


@pytest.mark.parametrize("text, message", [
    ("", "invalid argument: no recordings"),
    ("\n  \r\n\n", "invalid argument: no recordings"),
    ('{"schema":1}\n\n{"x":', "invalid argument: recordings line 1: missing field `call_id` at line 1 column 12"),
])
def test_mock_replay_reports_unreadable_text(text, message):
    with pytest.raises(qelvo.InvalidArgumentError) as info:
        qelvo.mock_replay(text)
    assert str(info.value) == message


def test_a_recording_replays_as_whole_only_when_it_reads_whole():
    answer = {"choices": [{"message": {"content": "recorded"}}]}

    def line(schema=1, options=None):
        return json.dumps({
            "schema": schema, "call_id": "c", "recorded_at": "2025-01-01T00:00:00.000Z",
            "input": {"prompt": [{"role": "user", "content": [{"type": "text", "text": "hi"}]}],
                      "options": options},
            "provider": {"provider": "p", "model_id": "m", "api_key_source": "unknown"},
            "exchanges": [{"attempt": 0, "request": {"method": "post", "url": "u", "headers": []},
                           "response": {"status": 200, "headers": [], "body": json.dumps(answer)},
                           "timing": {"latency_ms": 1}}],
            "outcome": {"status": "success"}})

    # A newer format is read as this one, keys it keeps: it replays, and says so.
    with pytest.warns(qelvo.QelvoWarning, match=r"^mock replay: 1 recording\(s\) of another format "
                      r"version, the first at line 2 \(schema 7; this reader's is 1\)"):
        replay = qelvo.mock_replay(line() + "\n" + line(schema=7))
    assert json.loads(replay.generate_text('"hi"'))["text"] == "recorded"
    # A field the replay reads, of the wrong type, is no recording qelvo wrote: the line is
    # skipped as an unreadable one, not matched as if its temperature were absent.
    for options, refused in [({"temperature": "0.7"}, 'invalid type for `input.options.temperature`: string "0.7", '
                              "expected a number"),
                             ("hot", 'invalid type for `input.options`: string "hot", expected an object')]:
        with pytest.raises(qelvo.InvalidArgumentError, match="^invalid argument: recordings line 1: " + re.escape(refused)):
            qelvo.mock_replay(line(options=options))
        with pytest.warns(qelvo.QelvoWarning, match="^mock replay: skipped 1 unreadable line.*: " + re.escape(refused)):
            qelvo.mock_replay(line(options=options) + "\n" + line())
    assert json.loads(qelvo.mock_replay(line(options={"temperature": 0.7})).generate_text('"hi"'))["text"] == "recorded"


def test_mock_replay_names_the_first_bad_line_counting_blank_ones_when_none_reads():
    with pytest.raises(qelvo.InvalidArgumentError,
                       match=r"^invalid argument: recordings line 3: duplicate field `schema`"):
        qelvo.mock_replay("\r\n\n" + '{"schema": 1, "schema": 2}' + "\n{")


# ---------------------------------------------------------------- sessions


def test_sessions_group_calls_explicitly_and_by_inference(mock):
    qelvo.init_session_store()
    qelvo.init_session_infer(True)
    try:
        m = model(mock)
        turn1 = [{"role": "user", "content": "plan a trip"}]
        turn2 = turn1 + [{"role": "assistant", "content": "where?"}, {"role": "user", "content": "Oslo"}]
        m.generate_text(json.dumps(turn1))
        m.generate_text(json.dumps(turn2))
        m.generate_text('"unrelated"')
        m.generate_text('"x"', '{"session_id": "mine"}')
        m.generate_text(json.dumps(turn2), '{"session_id": "mine"}')  # explicit wins

        sessions = json.loads(qelvo.list_sessions())
        by_id = {s["session_id"]: s for s in sessions}
        assert set(by_id) - {"mine"} and all(list(s) == ["session_id", "source", "calls"] for s in sessions)
        inferred = [s for s in sessions if s["source"] == "Inferred"]
        assert sorted(len(s["calls"]) for s in inferred) == [1, 2]
        assert all(s["session_id"].startswith("auto-call-") for s in inferred)
        assert by_id["mine"]["source"] == "Explicit"
        calls = json.loads(qelvo.session_calls("mine"))
        assert [c["step"] for c in calls] == [0, 1]
        assert all(list(c) == ["call_id", "step", "recorded_at"] for c in calls)
        assert qelvo.session_calls("unknown") == "[]"
        with pytest.raises(TypeError, match="argument 'enabled'"):
            qelvo.init_session_infer(1)
        with pytest.raises(TypeError, match="argument 'session_id'"):
            qelvo.session_calls(5)
    finally:
        qelvo.init_session_infer(False)
        qelvo.init_session_store()
    assert qelvo.list_sessions() == "[]"


def test_recorded_calls_carry_their_session_tag(recorded, mock):
    qelvo.init_session_store()
    try:
        model(mock).generate_text('"a"', '{"session_id": "s"}')
        model(mock).generate_text('"b"')
        first, second = recorded()
        assert (first["session_id"], first["step"]) == ("s", 0)
        assert "session_id" not in second and "step" not in second
        assert json.loads(qelvo.session_calls("s"))[0]["call_id"] == first["call_id"]
    finally:
        qelvo.init_session_store()


# ---------------------------------------------------------------- forks, a stuck writer, a file that blocks


def run_child(code, *args, timeout):
    """Runs `code` in a fresh interpreter; a crash or a hang fails the test within `timeout`."""
    import subprocess
    import sys
    import textwrap

    env = dict(os.environ, QELVO_LOG_LEVEL="off", PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], env=env,
                          capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout


def test_forked_children_and_fork_pools_record_their_own_calls(tmp_path, mock):
    mock.reset()
    out = run_child("""
        import json, multiprocessing, os, signal, sys, time, qelvo
        directory, url = sys.argv[1:]
        qelvo.init_recording(directory)
        qelvo.openai("sk-secret", "gpt-4o", url).generate_text('"parent"')

        def calls(tag):
            m = qelvo.openai("sk-secret", "gpt-4o", url)
            for i in range(3):
                m.generate_text(json.dumps(f"{tag} {i}"))
            start = time.monotonic()
            qelvo.recording_flush()
            return round(time.monotonic() - start), json.loads(qelvo.recording_read())["dropped"]

        pid = os.fork()
        if pid == 0:
            signal.alarm(10)  # a child that hangs is ended, and counts as failed
            os._exit(0 if calls("forked") == (0, 0) else 1)
        _, status = os.waitpid(pid, 0)
        # A child that ends by the interpreter's exit, with no flush of its own: the exit hook
        # writes what its writer has not yet.
        pid = os.fork()
        if pid == 0:
            signal.alarm(10)
            qelvo.openai("sk-secret", "gpt-4o", url).generate_text('"exiting"')
            sys.exit(0)
        _, exited = os.waitpid(pid, 0)
        with multiprocessing.get_context("fork").Pool(2) as pool:
            pooled = pool.map(calls, ["pool a", "pool b"], chunksize=1)
        qelvo.recording_flush()
        print(json.dumps([os.waitstatus_to_exitcode(status), os.waitstatus_to_exitcode(exited),
                          pooled]))
        """, tmp_path, mock.base_url, timeout=40)
    assert json.loads(out) == [0, 0, [[0, 0], [0, 0]]]
    lines = [json.loads(l) for l in (tmp_path / "recordings.jsonl").read_text().splitlines()]
    prompts = sorted(line["input"]["prompt"][0]["content"][0]["text"] for line in lines)
    assert prompts == sorted(["parent", "exiting"] + [f"{tag} {i}" for tag in
                                                      ("forked", "pool a", "pool b")
                                                      for i in range(3)])
    assert all(line["complete"] for line in lines)


def test_ctrl_c_ends_every_wait_for_a_writer_stuck_in_a_write(tmp_path, mock):
    # Each recordings file is a FIFO opened for reading and never read: once its 4 KiB are full
    # the writer's write never returns.
    mock.reset()
    out = run_child("""
        import fcntl, json, os, signal, sys, threading, time, qelvo
        base, url = sys.argv[1:]
        m = qelvo.openai("sk-secret", "gpt-4o", url)
        readers = []

        def unread_fifo(name):
            directory = os.path.join(base, name)
            os.makedirs(directory)
            fifo = os.path.join(directory, "recordings.jsonl")
            os.mkfifo(fifo)
            readers.append(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
            fcntl.fcntl(readers[-1], 1031, 4096)  # F_SETPIPE_SZ
            return directory

        def fill():  # far more lines than the FIFO holds
            for _ in range(10):
                m.generate_text(json.dumps("x" * 2000))

        def interrupted(action):
            timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
            start = time.monotonic()
            timer.start()
            try:
                action()
                how = "returned"
            except KeyboardInterrupt:
                how = "interrupted"
            finally:
                timer.cancel()
            return how, time.monotonic() - start

        qelvo.init_recording(unread_fifo("a"))
        fill()
        results = {"flush": interrupted(qelvo.recording_flush)}
        second = unread_fifo("b")
        results["replace"] = interrupted(lambda: qelvo.init_recording(second))
        fill()
        results["stop"] = interrupted(qelvo.recording_stop)
        print(json.dumps(results), flush=True)
        os._exit(0)
        """, tmp_path, mock.base_url, timeout=30)
    results = json.loads(out)
    assert sorted(results) == ["flush", "replace", "stop"]
    for name, (how, took) in results.items():
        assert how == "interrupted" and took < 5, (name, how, took)


def test_a_recordings_file_whose_open_blocks_holds_no_other_thread(tmp_path):
    # The FIFO's open waits for a reader; the thread that opens one runs only while the opening
    # call lets the interpreter go.
    out = run_child("""
        import os, sys, threading, time, qelvo
        directory = sys.argv[1]
        os.makedirs(directory)
        fifo = os.path.join(directory, "recordings.jsonl")
        os.mkfifo(fifo)
        caller = threading.get_native_id()
        readers = []

        def open_a_reader_once_the_caller_waits():
            while open(f"/proc/self/task/{caller}/wchan").read() != "wait_for_partner":
                time.sleep(0.001)
            readers.append(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))

        opener = threading.Thread(target=open_a_reader_once_the_caller_waits, daemon=True)
        opener.start()
        qelvo.init_recording(directory)
        opener.join()
        print(len(readers), flush=True)
        os._exit(0)
        """, tmp_path / "rec", timeout=20)
    assert out.split() == ["1"]
