"""A call that sends its request again after an answer it read as an error (an error object in a
200, a stream's refusing first event, a JSON answer to a stream call) records every attempt it
sent as an exchange of its own, numbered in order after the transport's own retries: each with
the request sent, the answer as it came (masked where it was read as an error), its own end, and
a stream's body whole. A replay of that recording gives what the live call gave, or, when every
attempt failed, what the record of its last answer alone gives.

The same holds for the attempts of a router's or a mixture's child models, which answer one
call under its one record.

One table over the forms such a call takes x both recorders, against the OpenAI mock; every
answer's text is known, so that each recorded body can be compared with the one sent."""

import json
import time

import pytest
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import compact, mock_fixture, sse_frame

chat_mock = mock_fixture(OpenAIMock, name="chat_mock")

CHAT = "/v1/chat/completions"
SECRET = "Zq2xxSECRETWq"
SAID = f"busy, see https://alice:{SECRET}@status.example.com/s?token={SECRET}"
SHOWN = "busy, see https://***@status.example.com/s?token=[REDACTED]"


def masked(text):
    return text.replace(f"alice:{SECRET}@", "***@").replace(f"token={SECRET}", "token=[REDACTED]")


# Both retryable, with a hint of no wait so that a re-send comes at once.
OBJECT = {"error": {"message": SAID, "type": "server_error", "param": None, "code": None,
                    "retry_after_ms": 0}}
TEXT = {"error": SAID, "code": 503, "retry_after_ms": 0}

COMPLETION = {"id": "c-1", "object": "chat.completion", "created": 1714564800, "model": "m",
              "choices": [{"index": 0, "message": {"role": "assistant", "content": "fine"},
                           "finish_reason": "stop"}],
              "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}
CHUNKS = [{"id": "c-1", "object": "chat.completion.chunk", "created": 1714564800, "model": "m",
           "choices": [{"index": 0, "delta": {"content": piece}, "finish_reason": finish}]}
          for piece, finish in (("fi", None), ("ne", "stop"))]
ChatCompletion.model_validate(COMPLETION)
for _chunk in CHUNKS:
    ChatCompletionChunk.model_validate(_chunk)


class Answer:
    """One scripted answer and the body text the server sends for it."""

    def __init__(self, reply, sent, read_as_error, status=200):
        self.reply, self.sent, self.read_as_error, self.status = reply, sent, read_as_error, status


def whole(doc, status=200, headers=()):
    text = compact(doc)
    return Answer({"status": status, "body": text,
                   "headers": [["Content-Type", "application/json"], *headers]},
                  text, status == 200 and "error" in doc, status)


def events(docs, read_as_error):
    # Sent one event at a time, so that a body recorded whole was read to its end.
    return Answer({"sse": docs, "event_delay_ms": 30},
                  "".join(sse_frame(doc) for doc in docs + ["[DONE]"]), read_as_error)


GOOD_WHOLE = whole(COMPLETION)
GOOD_STREAM = events(CHUNKS, False)
REFUSAL = events([OBJECT], True)
RATE_LIMITED = whole(OBJECT, 429, [["retry-after-ms", "0"]])

# form: (the call, its max_retries, the answers in the order they are sent)
FORMS = {
    "object-then-success": ("whole", 1, [whole(OBJECT), GOOD_WHOLE]),
    "text-with-status-then-success": ("whole", 1, [whole(TEXT), GOOD_WHOLE]),
    "json-to-stream-then-stream": ("stream", 1, [whole(OBJECT), GOOD_STREAM]),
    "refusal-then-stream": ("stream", 1, [REFUSAL, GOOD_STREAM]),
    "two-resends-then-success": ("whole", 2, [whole(OBJECT), whole(TEXT), GOOD_WHOLE]),
    "two-resends-then-stream": ("stream", 2, [REFUSAL, whole(TEXT), GOOD_STREAM]),
    # The transport's retry of a status and the runner's re-send number on as one sequence.
    "status-then-object-then-success": ("whole", 2, [RATE_LIMITED, whole(OBJECT), GOOD_WHOLE]),
    "resends-exhausted": ("whole", 1, [whole(OBJECT), whole(TEXT)]),
    "stream-resends-exhausted": ("stream", 1, [REFUSAL, whole(OBJECT)]),
}


@pytest.fixture(params=["jsonl", "ring"])
def recorder(request, tmp_path):
    """Installs a recorder of each kind; yields a function that waits for the one record of the
    call made and gives it."""
    if request.param == "jsonl":
        qelvo.init_recording(str(tmp_path))

        def records():
            qelvo.recording_flush()
            path = tmp_path / "recordings.jsonl"
            return [json.loads(line) for line in path.read_text().splitlines()] \
                if path.exists() else []
    else:
        qelvo.init_recording_ring()

        def records():
            return json.loads(qelvo.recording_read())["records"]

    def the_record():
        deadline = time.monotonic() + 10
        while not (found := records()) and time.monotonic() < deadline:
            time.sleep(0.02)
        (record,) = found
        return record

    yield the_record
    qelvo.recording_stop()


def result_of(model, call, retries=0):
    """The text and finish reason the call answered, or its error's class and message."""
    opts = json.dumps({"max_retries": retries})
    try:
        if call == "whole":
            result = json.loads(model.generate_text('"hi"', opts))
            return result["text"], result["finish_reason"]["unified"]
        parts = [json.loads(p) for p in model.stream_text('"hi"', opts)]
    except qelvo.QelvoError as raised:
        return type(raised).__name__, str(raised)
    text = "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)
    return text, parts[-1]["Finish"]["finish_reason"]["unified"]


@pytest.mark.parametrize("form", list(FORMS))
def test_each_attempt_sent_is_an_exchange_of_its_own(chat_mock, recorder, form):
    call, retries, answers = FORMS[form]
    chat_mock.reset()
    chat_mock.script(CHAT, *[answer.reply for answer in answers])
    live = result_of(qelvo.openai("sk", "m", chat_mock.url + "/v1"), call, retries)
    succeeded = not answers[-1].read_as_error
    if succeeded:
        assert live == ("fine", "stop"), live
    else:
        assert live[0] == "APICallError" and SHOWN in live[1], live
    sent = chat_mock.requests(CHAT)
    assert len(sent) == len(answers)

    record = recorder()
    assert record["complete"] and record["transport_closed"]
    assert record["outcome"]["status"] == ("success" if succeeded else "error")
    assert SECRET not in json.dumps(record)
    exchanges = record["exchanges"]
    assert [e["attempt"] for e in exchanges] == list(range(len(answers)))
    for exchange, request, answer in zip(exchanges, sent, answers):
        assert exchange["finalized"]
        assert exchange["request"]["body"] == request["body"]
        response = exchange["response"]
        assert response["status"] == answer.status
        if answer.read_as_error or answer.status != 200:
            assert response["body"] == masked(answer.sent)
        else:
            assert response["body"] == answer.sent
        # An answer that came whole ended as it came; only a failed status says why it failed.
        assert (exchange["error"] is not None) == (answer.status != 200), exchange["error"]
    if call == "stream" and succeeded:
        assert exchanges[-1]["response"]["stream_chunks"] >= len(CHUNKS) + 1

    replayed = result_of(qelvo.mock_replay(json.dumps(record)), call)
    if succeeded:
        assert replayed == live
    else:
        # A replay answers from the last answer, as it does the record of a call that sent once.
        alone = dict(record, exchanges=exchanges[-1:])
        assert replayed == result_of(qelvo.mock_replay(json.dumps(alone)), call)


# A wrapper's child models answer one call, each sending under the call's one record: every
# attempt of every child is an exchange of its own there. form: (the model of the children at
# /a, /b and /c, what each child path answers, the paths in the order their attempts are sent;
# a set where they are sent at once)
WRAPPED = {
    "router-fallback": (lambda a, b, c: qelvo.router([a, b]),
                        {"/a": [whole(OBJECT, 400)], "/b": [GOOD_WHOLE]}, ["/a", "/b"]),
    "router-fallback-after-a-resend": (lambda a, b, c: qelvo.router([a, b]),
                                       {"/a": [whole(OBJECT)], "/b": [GOOD_WHOLE]},
                                       ["/a", "/a", "/b"]),
    "moa": (lambda a, b, c: qelvo.moa([a, b], c), {"/a": [GOOD_WHOLE], "/b": [GOOD_WHOLE],
                                                   "/c": [GOOD_WHOLE]}, [{"/a", "/b"}, "/c"]),
}


@pytest.mark.parametrize("form", list(WRAPPED))
def test_each_attempt_of_a_wrappers_children_is_an_exchange_of_its_own(chat_mock, recorder,
                                                                        form):
    make, replies, order = WRAPPED[form]
    chat_mock.reset()
    for path, answers in replies.items():
        chat_mock.script(path + "/chat/completions", *[answer.reply for answer in answers])
    child = {path: qelvo.openai("sk", "m", chat_mock.url + path) for path in ("/a", "/b", "/c")}
    live = result_of(make(child["/a"], child["/b"], child["/c"]), "whole", 1)
    assert live == ("fine", "stop"), live

    record = recorder()
    assert record["complete"] and record["outcome"]["status"] == "success"
    assert SECRET not in json.dumps(record)
    exchanges = record["exchanges"]
    sent = [len(step) if isinstance(step, set) else 1 for step in order]
    assert sorted(e["attempt"] for e in exchanges) == list(range(sum(sent)))
    exchanges.sort(key=lambda e: e["attempt"])
    paths = [e["request"]["url"].removeprefix(chat_mock.url).removesuffix("/chat/completions")
             for e in exchanges]
    at = 0
    for step, count in zip(order, sent):
        assert (set(paths[at:at + count]) if isinstance(step, set) else paths[at]) == step, paths
        at += count
    for path in replies:
        received = [r["body"] for r in chat_mock.requests(path + "/chat/completions")]
        assert [e["request"]["body"] for e, p in zip(exchanges, paths) if p == path] == received
    assert all(e["finalized"] for e in exchanges)

    assert result_of(qelvo.mock_replay(json.dumps(record)), "whole") == live
