"""A replay gives what the live call gave on the same bytes, however the bytes go wrong.

Each cell sends a body from a provider's mock to a live call with a recorder on, and replays the
recording: a stream cut before, between or inside its events (the server ending the body as
usual), and a 200 whose body holds no answer; the replay ends with the same parts, the same
Error part and Finish, or raises the same exception. A stream the recording keeps whole but cut
by hand (outcome success) replays as the live call on those bytes. Then the readers of recorded
bodies, fed hostile bodies of 64 KiB and 1 MiB, take time linear in the size, and a replay
keeps to the call's total timeout."""

import json
import time

import pytest

import qelvo
from mocks.bedrock_mock import item_frame
from test_replay_outcomes import (ENDPOINTS, NO_RETRY, PROMPT, anthropic_mock, bedrock_mock,
                                  chat_mock, cohere_mock, google_mock, outcome, path_at, recorded)

__all__ = ["anthropic_mock", "bedrock_mock", "chat_mock", "cohere_mock", "google_mock"]

STREAMING = ["openai", "anthropic", "cohere", "bedrock", "gemini"]


def sse_pieces(name):
    """The provider's stream of a text as the SSE frames its mock sends."""
    endpoint = ENDPOINTS[name]
    (key, value), = endpoint.ok_stream.items()
    if key == "sse_raw":
        return [piece + "\n\n" for piece in value.split("\n\n") if piece]
    if key == "sse":
        return [f"data: {json.dumps(e)}\n\n" for e in value]
    return [f"event: {e['type']}\ndata: {json.dumps(e)}\n\n" for e in value]


def cut_replies(name):
    """(cut id, the mock's reply) for every cut of the provider's stream: after each whole frame
    and in the middle of each, the body then ending as usual."""
    if name == "bedrock":
        frames = [item_frame(item) for item in ENDPOINTS[name].ok_stream["events"]]
        events = ENDPOINTS[name].ok_stream["events"]
        for n in range(len(frames)):
            yield f"after {n}", {"events": events[:n]}
            yield f"inside {n}", {"events": events[:n],
                                  "tail_hex": frames[n][: len(frames[n]) // 2].hex()}
        return
    pieces = sse_pieces(name)
    for n in range(len(pieces)):
        yield f"after {n}", {"sse_raw": "".join(pieces[:n])}
        yield f"inside {n}", {"sse_raw": "".join(pieces[:n]) + pieces[n][: len(pieces[n]) // 2]}


CUT_CELLS = [(name, cut, reply) for name in STREAMING for cut, reply in cut_replies(name)]


def replays_as_live(request, name, reply):
    """Whether the recording of `name`'s stream call answered with `reply` replays as the live
    call ended: the same parts, and read whole what consume_stream_text gave."""
    live, record = recorded(request, name, reply, ["stream", "consume"])
    replay = qelvo.mock_replay(json.dumps(record))
    if outcome(replay, "stream") != live[0]:
        return False
    whole = outcome(replay, "generate")
    consumed = live[1]
    if isinstance(whole, dict) and "text" in whole and isinstance(consumed, dict):
        return {key: whole.get(key) for key in consumed} == consumed
    return whole == consumed


@pytest.mark.parametrize("name,cut,reply", CUT_CELLS, ids=[f"{n}-{c}" for n, c, _ in CUT_CELLS])
def test_a_cut_stream_replays_as_the_live_call_ended(request, name, cut, reply):
    assert replays_as_live(request, name, reply)


def test_a_bedrock_stream_cut_at_any_byte_replays_as_the_live_call_ended(request):
    # Every cut of the body, its checksums' bytes included: the recording keeps the framing's
    # binary fields only as text in which each byte that is no UTF-8 is replaced.
    events = ENDPOINTS["bedrock"].ok_stream["events"]
    frames = [item_frame(item) for item in events]
    body = b"".join(frames)
    wrong = []
    for cut in range(len(body) + 1):
        whole, at = 0, 0
        while whole < len(frames) and at + len(frames[whole]) <= cut:
            at += len(frames[whole])
            whole += 1
        reply = {"events": events[:whole], "tail_hex": body[at:cut].hex()}
        if not replays_as_live(request, "bedrock", reply):
            wrong.append(cut)
    assert wrong == [], f"{len(wrong)} of {len(body) + 1} cuts: {wrong}"


def whole_stream(name):
    if name == "bedrock":
        return {"events": ENDPOINTS[name].ok_stream["events"]}
    return {"sse_raw": "".join(sse_pieces(name))}


def cut_stream(name):
    """The provider's stream cut inside its last frame, the body then ending as usual."""
    if name == "bedrock":
        return {"events": ENDPOINTS[name].ok_stream["events"][:-2]}
    pieces = sse_pieces(name)
    return {"sse_raw": "".join(pieces[:-1]) + pieces[-1][: len(pieces[-1]) // 2]}


@pytest.mark.parametrize("name", STREAMING)
def test_a_recording_cut_by_hand_replays_as_those_bytes_do_live(request, name):
    _, record = recorded(request, name, whole_stream(name), ["stream"])
    assert record["outcome"]["status"] == "success"
    [live], cut = recorded(request, name, cut_stream(name), ["stream"])
    # The success's recording, its body cut by hand to the bytes the live call got.
    record["exchanges"][-1]["response"]["body"] = cut["exchanges"][-1]["response"]["body"]
    parts = outcome(qelvo.mock_replay(json.dumps(record)), "stream")
    assert parts == live
    assert "Error" in parts[-2] and parts[-1]["Finish"]["finish_reason"]["unified"] == "error"


# A 200 whose body holds no answer: nothing, another shape's, a gateway's, another provider's.
NO_ANSWER = {
    "empty object": {},
    "empty list": [],
    "null output": {"output": None},
    "empty output": {"output": {}},
    "gateway": {"message": "Internal server error"},
    "another provider's": {"candidates": [{"content": {"parts": [{"text": "hi"}]}}]},
}


@pytest.mark.parametrize("body", NO_ANSWER)
@pytest.mark.parametrize("name", ENDPOINTS)
def test_a_200_without_an_answer_fails_live_and_replayed_alike(request, name, body):
    endpoint = ENDPOINTS[name]
    text = json.dumps(NO_ANSWER[body])
    reply = {"body": text} if endpoint.fixture == "bedrock_mock" else {
        "body": text, "headers": [["Content-Type", "application/json"]]}
    live, record = recorded(request, name, reply, ["generate"])
    if name in ("gemini", "vertex") and body == "another provider's":
        return  # a Gemini answer itself
    assert "InvalidResponseDataError" in live[0], live
    assert outcome(qelvo.mock_replay(json.dumps(record)), "generate") == live[0]


# Stream bodies that hold no text of the provider's stream, each sent to a stream call.
NO_STREAM = {
    "only its end": "data: [DONE]\n\n",
    "another shape": 'data: {"foo": 1}\n\ndata: [DONE]\n\n',
    "another protocol": ('event: message_start\n'
                         'data: {"type": "message_start", "message": {"id": "m"}}\n\n'),
}


@pytest.mark.parametrize("body", NO_STREAM)
@pytest.mark.parametrize("name", ["openai", "mistral", "anthropic", "cohere", "gemini"])
def test_a_stream_without_an_answer_replays_as_it_went_live(request, name, body):
    live, record = recorded(request, name, {"sse_raw": NO_STREAM[body]}, ["stream", "consume"])
    replay = qelvo.mock_replay(json.dumps(record))
    assert outcome(replay, "stream") == live[0]
    # Read whole: the same answer (an empty one), or the same exception.
    whole, consumed = outcome(replay, "generate"), live[1]
    if "text" in consumed:
        keys = ("text", "content", "finish_reason", "usage", "warnings")
        whole, consumed = ({key: doc.get(key) for key in keys} for doc in (whole, consumed))
    assert whole == consumed


# Hostile recorded bodies: each is a stream of the provider, or a reply, of about `size` bytes,
# made of what its reader has to look at more than once if it is not linear.
def repeat(piece, size):
    return piece * (size // len(piece) + 1)


HEADER = "\x05:name\x07\x00\x01x"  # a string header, with no message type after it
TYPED = "\x0d:message-type\x07\x00\x05event"
HOSTILE = {
    "bedrock headers alone": ("bedrock", lambda size: repeat(HEADER, size)),
    "bedrock one long run": ("bedrock", lambda size: repeat(HEADER, size) + TYPED + '{"a":['),
    "bedrock open payload": ("bedrock", lambda size: TYPED + repeat('[{"a":', size)),
    "anthropic one long line": ("anthropic", lambda size: "data: " + "x" * size),
    "anthropic empty frames": ("anthropic", lambda size: repeat("\n\n", size)),
    "anthropic data lines": ("anthropic", lambda size: "event: ping\n" + repeat("data: x\n", size)),
    "cohere open JSON": ("cohere", lambda size: "data: " + repeat('{"a":[', size) + "\n\n"),
    "chat one long line": ("openai", lambda size: "data: " + "x" * size),
    "chat comments": ("openai", lambda size: repeat(":\n", size)),
    "chat open JSON": ("openai", lambda size: "data: " + repeat('[{"a":', size) + "\n\n"),
    "chat reply nested": ("openai", lambda size: repeat("[", size)),
    "gemini open JSON": ("gemini", lambda size: "data: " + repeat('{"a":[', size) + "\n\n"),
}


@pytest.fixture(scope="module")
def stream_records(request):
    """A recorded stream call of each provider of the hostile bodies."""
    names = {name for name, _ in HOSTILE.values()}
    return {name: recorded(request, name, ENDPOINTS[name].ok_stream, ["stream"])[1]
            for name in names}


def replay_time(record, body):
    record = json.loads(json.dumps(record))
    record["exchanges"][-1]["response"]["body"] = body
    replay = qelvo.mock_replay(json.dumps(record))
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        outcome(replay, "stream")
        best = min(best, time.perf_counter() - start)
    return best


@pytest.mark.parametrize("case", HOSTILE)
def test_hostile_recordings_replay_in_linear_time(stream_records, case):
    name, make = HOSTILE[case]
    small, large = (replay_time(stream_records[name], make(size))
                    for size in (64 * 1024, 1024 * 1024))
    # 16 times the body: linear is 16 times the time, quadratic 256 times. Four times linear (and
    # a floor of 5 ms for the small body) passes on a loaded machine.
    assert large < 64 * max(small, 0.005), (small, large)


@pytest.mark.parametrize("name", ["bedrock", "anthropic"])
def test_a_replay_keeps_to_the_total_timeout(stream_records, name):
    record = json.loads(json.dumps(stream_records[name]))
    replay = qelvo.mock_replay(json.dumps(record))
    with pytest.raises(qelvo.APITimeoutError, match="total timeout after 0ms"):
        list(replay.stream_text(PROMPT, json.dumps({"timeout": {"total_ms": 0}})))
    with pytest.raises(qelvo.APITimeoutError, match="total timeout after 0ms"):
        replay.generate_text(PROMPT, json.dumps({"timeout": {"total_ms": 0}}))
    # With time enough, the same replay answers.
    assert outcome(replay, "generate")["text"] == "fine"
