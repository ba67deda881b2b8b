"""A recorded call of every chat-completions provider (OpenAI, Azure, registry endpoints, xAI,
Mistral) replays as that provider's live call gave it, by generate and by stream: its provider
metadata under the provider's own member and in its own form, and everything else the answer
carries. The calls are recorded live against mocks/chat_script_mock.py and replayed by
mock_replay with the mock left alone. So does every answer of the table of streamed and whole
answers (test_stream_reply_fields.py): Cohere's citations and logprobs, the Gemini API's and Vertex
AI's grounding, ratings and logprobs, a prompt they blocked, and the chat providers' own members."""

import json
import re

import pytest
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from chat_script_server import ChatScriptServer
from mocks.scripted_server import mock_fixture
from test_stream_reply_fields import ASKED, CASES, of_case
from test_stream_reply_fields import PROMPT as KEPT_PROMPT
from test_stream_reply_fields import cohere_mock, google_mock, mocks  # noqa: F401 (fixtures)

chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")

# Each provider's model against the mock, and the member its streams send the usage under.
PROVIDERS = {
    "openai": (lambda m: qelvo.openai("sk", "gpt-4o", m.base_url), None),
    "azure": (lambda m: qelvo.azure("az", "", "gpt-4o", None, m.url + "/openai"), None),
    "deepseek": (lambda m: qelvo.deepseek("k", "deepseek-chat", m.base_url), None),
    "groq": (lambda m: qelvo.provider("groq", "k", "llama-3.3-70b-versatile", m.base_url), "x_groq"),
    "xai": (lambda m: qelvo.xai("k", "grok-4", m.base_url + "/"), None),
    "mistral": (lambda m: qelvo.mistral("k", "mistral-large-latest", m.base_url + "/"), None),
}

LOGPROBS = {"content": [{"token": "Hi", "logprob": -0.25, "bytes": [72, 105], "top_logprobs": []}]}
HEAD = {"id": "r1", "created": 1714564800, "model": "m", "system_fingerprint": "fp_1",
        "service_tier": "default"}
USAGE = {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5,
         "completion_tokens_details": {"reasoning_tokens": 0, "accepted_prediction_tokens": 1,
                                       "rejected_prediction_tokens": 0}}


def reply(message, logprobs=None, finish="stop"):
    body = dict(HEAD, object="chat.completion", usage=USAGE, choices=[{
        "index": 0, "message": dict(role="assistant", **message), "logprobs": logprobs,
        "finish_reason": finish}])
    ChatCompletion.model_validate(body)
    return {"json": body}


def stream(deltas, logprobs=None, finish="stop"):
    """The chunks of the answer, the usage in a last chunk of its own: (usage member) -> answer."""
    chunks = [dict(HEAD, object="chat.completion.chunk",
                   choices=[{"index": 0, "delta": delta, "finish_reason": None}]) for delta in deltas]
    if logprobs:
        chunks[1]["choices"][0]["logprobs"] = logprobs
    chunks[-1]["choices"][0]["finish_reason"] = finish

    def answer(usage_member):
        last = dict(HEAD, object="chat.completion.chunk", choices=[])
        if usage_member is None:
            last["usage"] = USAGE
        else:
            last[usage_member] = {"id": "req_1", "usage": USAGE}
        for chunk in chunks + [last]:
            ChatCompletionChunk.model_validate(chunk)
        return {"events": [json.dumps(c) for c in chunks + [last]] + ["[DONE]"]}

    return answer


# (the generate answer, the stream answer): the same answer each way.
ANSWERS = {
    "logprobs": (reply({"content": "Hi"}, LOGPROBS),
                 stream([{"role": "assistant"}, {"content": "Hi"}, {}], LOGPROBS)),
    "refusal": (reply({"content": None, "refusal": "I can't."}),
                stream([{"role": "assistant"}, {"refusal": "I can"}, {"refusal": "'t."}])),
    "plain": (reply({"content": "Hi"}), stream([{"role": "assistant"}, {"content": "Hi"}, {}])),
    # An answer that repeats the assistant prefill the prompt ends with (xAI leaves it out).
    "prefill echo": (reply({"content": "Sure"}),
                     stream([{"role": "assistant"}, {"content": "Sure"}, {}])),
}


def prompt(text, answer):
    if answer != "prefill echo":
        return json.dumps(text)
    return json.dumps([{"role": "user", "content": text}, {"role": "assistant", "content": "Sure"}])


RAW = '{"include_raw_chunks": true}'


def without_exchange_heads(result):
    # A replay sends no request and gets no response head: all it reads comes from the body.
    for key in ("request_body", "response_headers"):
        del result["raw"][key]
    return result


@pytest.mark.parametrize("answer", list(ANSWERS))
@pytest.mark.parametrize("provider", list(PROVIDERS))
def test_a_replay_gives_what_the_live_call_gave(chat_mock, provider, answer):
    whole, streamed_answer = ANSWERS[answer]
    make, usage_member = PROVIDERS[provider]
    model = make(chat_mock)
    qelvo.init_recording_ring(8)
    try:
        chat_mock.script(whole)
        generated = json.loads(model.generate_text(prompt("generate", answer)))
        chat_mock.script(streamed_answer(usage_member))
        streamed = [json.loads(p) for p in model.stream_text(prompt("stream", answer), RAW)]
        records = json.loads(qelvo.recording_read())["records"]
    finally:
        qelvo.recording_stop()
    assert len(records) == 2 and records[0]["provider"] == records[1]["provider"]
    replay = qelvo.mock_replay("\n".join(json.dumps(r) for r in records))

    again = json.loads(replay.generate_text(prompt("generate", answer)))
    assert again["provider_metadata"] == generated["provider_metadata"]
    assert without_exchange_heads(again) == without_exchange_heads(generated)

    # Raw chunks too, where the provider's stream yields them.
    replayed = [json.loads(p) for p in replay.stream_text(prompt("stream", answer), RAW)]
    assert replayed[-1]["Finish"]["provider_metadata"] == streamed[-1]["Finish"]["provider_metadata"]
    assert replayed == streamed


# xAI's citation sources and Mistral's reasoning blocks are numbered by one counter of the
# process: their ids differ by call.
NUMBERED = re.compile(r'"(xai-source|rc)-\d+"')


def numbered_alike(value):
    return json.loads(NUMBERED.sub(r'"\1-#"', json.dumps(value)))


@pytest.mark.parametrize("case", CASES)
def test_every_kept_answer_replays_as_its_live_call_gave_it(mocks, case):
    model, _ = CASES[case](mocks)
    options = of_case(ASKED, case, (None,))[0]
    opts = json.dumps(options) if options else None
    qelvo.init_recording_ring(8)
    try:
        generated = json.loads(model.generate_text(KEPT_PROMPT, opts))
        streamed = [json.loads(p) for p in model.stream_text(KEPT_PROMPT, opts)]
        records = json.loads(qelvo.recording_read())["records"]
    finally:
        qelvo.recording_stop()
    whole, parts = (qelvo.mock_replay(json.dumps(record)) for record in records)
    again = json.loads(whole.generate_text(KEPT_PROMPT, opts))
    assert numbered_alike(without_exchange_heads(again)) == numbered_alike(
        without_exchange_heads(generated))
    replayed = [json.loads(p) for p in parts.stream_text(KEPT_PROMPT, opts)]
    assert numbered_alike(replayed) == numbered_alike(streamed)
