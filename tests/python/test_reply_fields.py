"""What Bedrock, Gemini and Vertex AI report beside the answer reaches the caller: a citation as
a source, every other field under the provider's member of `provider_metadata` in the provider's
own name, the same in generate_text, in stream_text's parts, in consume_stream_text, in the
OpenAI-shaped outputs where OpenAI's shape has a field for it, and in a recording. One table per
provider: each field set in the mock's reply and stream, and looked for in every output. Every
reply and event the mocks send is checked against the provider SDK's types first."""

import copy
import json
import pathlib
import sys

import pytest
from google.genai import types as genai_types
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from test_bedrock import check_request_body, sdk_events, sdk_reply

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from bedrock_mock import ACCESS_KEY_ID, SECRET_ACCESS_KEY, BedrockMock  # noqa: E402
from google_mock import GoogleMock  # noqa: E402
from scripted_server import mock_fixture  # noqa: E402

bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")

PROMPT = '"What grew in the third quarter?"'
# The outputs that carry provider metadata, and every output.
NOTED = ("generate", "stream", "consume")
ALL = NOTED + ("openai", "openai_stream")


def outputs(model, keys):
    """Every output of one model for the prompt (the mock answers each call alike), the calls'
    records, and the provider's keys of the provider metadata."""
    qelvo.init_recording_ring(16)
    try:
        out = {
            "generate": json.loads(model.generate_text(PROMPT)),
            "stream": [json.loads(p) for p in model.stream_text(PROMPT)],
            "consume": json.loads(model.consume_stream_text(PROMPT)),
            "openai": ChatCompletion.model_validate_json(
                model.generate_text_as_openai(PROMPT)).model_dump(exclude_unset=True),
            "openai_stream": [ChatCompletionChunk.model_validate_json(c).model_dump(
                exclude_unset=True) for c in model.stream_text_as_openai(PROMPT)],
        }
        out["recording"] = json.loads(qelvo.recording_read())["records"]
    finally:
        qelvo.recording_stop()
    out["keys"] = keys
    return out


def finish(out):
    (part,) = [p["Finish"] for p in out["stream"] if "Finish" in p]
    return part


def noted(out, where):
    """The result, or the stream's Finish part: what holds the usage and the provider metadata."""
    return finish(out) if where == "stream" else out[where]


# ---------------------------------------------------------------- where a field is looked for

def in_metadata(*path):
    """The value at `path` under each of the provider's keys of the provider metadata."""
    def look(out, where):
        found = []
        for key in out["keys"]:
            value = (noted(out, where)["provider_metadata"] or {}).get(key)
            for name in path:
                value = value.get(name) if isinstance(value, dict) else None
            found.append(value)
        return found
    return look


def in_raw_usage(name):
    return lambda out, where: noted(out, where)["usage"]["raw"].get(name)


def in_records(name):
    """The field of the raw usage of every recorded call's outcome."""
    return lambda out, where: [r["outcome"]["usage"]["raw"].get(name) for r in out["recording"]]


def sources_with_id(source_id):
    """The sources of that id as the output has them: the stream's Source parts, generate's
    content parts ("generate"), or a result's `sources` list ("generate sources", "consume")."""
    def look(out, where):
        if where == "generate":
            found = [p["Source"] for p in out["generate"]["raw"]["content"] if "Source" in p]
        elif where == "stream":
            found = [p["Source"] for p in out["stream"] if "Source" in p]
        else:
            found = out[where.split()[0]]["sources"]
        return [s for s in found if s["id"] == source_id]
    return look


def url_annotations(out, where):
    if where == "openai":
        found = out["openai"]["choices"][0]["message"].get("annotations") or []
    else:
        found = [a for c in out["openai_stream"] for ch in c["choices"]
                 for a in ch["delta"].get("annotations") or []]
    return [a for a in found if a["url_citation"]["url"]]


def text_of(out, where):
    if where in ("generate", "consume"):
        return out[where]["text"]
    if where == "stream":
        return "".join(p["TextDelta"]["delta"] for p in out["stream"] if "TextDelta" in p)
    if where == "openai":
        return out["openai"]["choices"][0]["message"]["content"]
    return "".join(ch["delta"].get("content") or "" for c in out["openai_stream"]
                   for ch in c["choices"])


def choice_logprobs(out, where):
    return out["openai"]["choices"][0].get("logprobs")


def wrong_cells(out, cells):
    """The cells (where, look, expected) whose output does not hold the expected value."""
    return [(where, found, expected) for where, look, expected in cells
            if (found := look(out, where)) != expected]


# ---------------------------------------------------------------- Bedrock

# A prompt router's answer (the router picks the model, the trace names it), with Claude's
# citations of a document the prompt carried and of a web page.
ROUTER = "arn:aws:bedrock:us-east-1:123456789012:default-prompt-router/anthropic.claude:1"
INVOKED = ("arn:aws:bedrock:us-east-1:123456789012:inference-profile/"
           "us.anthropic.claude-3-5-sonnet-20240620-v1:0")
TRACE = {"promptRouter": {"invokedModelId": INVOKED}}
METRICS = {"latencyMs": 842}
DOCUMENT_CITATION = {
    "title": "Q3 report", "sourceContent": [{"text": "Revenue grew 12% in the third quarter."}],
    "location": {"documentChar": {"documentIndex": 0, "start": 120, "end": 158}}}
WEB_CITATION = {
    "title": "Market news", "source": "https://news.example/q3",
    "sourceContent": [{"text": "Acme's revenue rose 12%."}],
    "location": {"web": {"url": "https://news.example/q3", "domain": "news.example"}}}
PERFORMANCE = {"latency": "optimized"}
TIER = {"type": "priority"}
# Which of the call's stop sequences ended the answer, in the fields Bedrock adds for the model.
MATCHED_STOP = {"stopSequence": "END"}
BEDROCK_TEXT = "Per the report, revenue grew 12%."
# The cache writes by lifetime, each billed at its own rate.
CACHE_DETAILS = [{"ttl": "1h", "inputTokens": 1024}, {"ttl": "5m", "inputTokens": 512}]
BEDROCK_USAGE = {"inputTokens": 61, "outputTokens": 14, "totalTokens": 1611,
                 "cacheWriteInputTokens": 1536, "cacheDetails": CACHE_DETAILS}

CITED_REPLY = sdk_reply({
    "output": {"message": {"role": "assistant", "content": [
        {"text": "Per the report, "},
        {"citationsContent": {"content": [{"text": "revenue grew 12%"}],
                              "citations": [DOCUMENT_CITATION, WEB_CITATION]}},
        {"text": "."}]}},
    "stopReason": "stop_sequence", "additionalModelResponseFields": MATCHED_STOP,
    "usage": BEDROCK_USAGE, "metrics": METRICS, "trace": TRACE,
    "performanceConfig": PERFORMANCE, "serviceTier": TIER})

# The same answer as ConverseStream sends it: the cited text as text deltas of its block, each
# citation as a delta of its own, the matched stop sequence with the stop, the metrics, trace,
# performance configuration and tier in the closing metadata event.
CITED_EVENTS = sdk_events([
    ["messageStart", {"role": "assistant"}],
    ["contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": "Per the report, "}}],
    ["contentBlockStop", {"contentBlockIndex": 0}],
    ["contentBlockDelta", {"contentBlockIndex": 1, "delta": {"text": "revenue grew 12%"}}],
    ["contentBlockDelta", {"contentBlockIndex": 1, "delta": {"citation": DOCUMENT_CITATION}}],
    ["contentBlockDelta", {"contentBlockIndex": 1, "delta": {"citation": WEB_CITATION}}],
    ["contentBlockStop", {"contentBlockIndex": 1}],
    ["contentBlockDelta", {"contentBlockIndex": 2, "delta": {"text": "."}}],
    ["contentBlockStop", {"contentBlockIndex": 2}],
    ["messageStop", {"stopReason": "stop_sequence", "additionalModelResponseFields": MATCHED_STOP}],
    ["metadata", {"usage": BEDROCK_USAGE, "metrics": METRICS, "trace": TRACE,
                  "performanceConfig": PERFORMANCE, "serviceTier": TIER}],
])
BEDROCK_KEYS = ("amazonBedrock", "bedrock")


def source_cells(citation, **fields):
    """A citation as a source: with its metadata (the citation under both keys) on the parts, an
    unknown url null there; the `sources` lists leave out what is null."""
    part = dict(fields, provider_metadata={key: citation for key in BEDROCK_KEYS})
    listed = {k: v for k, v in part.items() if v is not None}
    look = sources_with_id(fields["id"])
    return [("generate", look, [part]), ("stream", look, [part]),
            ("generate sources", look, [listed]), ("consume", look, [listed])]


BEDROCK_CELLS = {
    "cited text": [(where, text_of, BEDROCK_TEXT) for where in ALL],
    "citation of a document": source_cells(
        DOCUMENT_CITATION, id="citation-0", source_type="document", url=None, title="Q3 report"),
    # In the OpenAI shapes at the offset where it came, after the cited text.
    "citation of a web page": source_cells(
        WEB_CITATION, id="citation-1", source_type="url", url="https://news.example/q3",
        title="Market news") + [
        (where, url_annotations, [{"type": "url_citation", "url_citation": {
            "url": "https://news.example/q3", "title": "Market news", "start_index": 32,
            "end_index": 32}}]) for where in ("openai", "openai_stream")],
    "trace.promptRouter.invokedModelId": [
        (where, in_metadata("trace", "promptRouter", "invokedModelId"), [INVOKED] * 2)
        for where in NOTED],
    "metrics.latencyMs": [(where, in_metadata("metrics"), [METRICS] * 2) for where in NOTED],
    "performanceConfig": [(where, in_metadata("performanceConfig"), [PERFORMANCE] * 2)
                          for where in NOTED],
    "serviceTier": [(where, in_metadata("serviceTier"), [TIER] * 2) for where in NOTED],
    "additionalModelResponseFields.stopSequence": [
        (where, in_metadata("stopSequence"), ["END"] * 2) for where in NOTED],
    "usage.cacheDetails": [(where, in_raw_usage("cacheDetails"), CACHE_DETAILS)
                           for where in NOTED] + [("recording", in_records("cacheDetails"),
                                                   [CACHE_DETAILS] * 5)],
    "stopReason": [(where, lambda out, where: noted(out, where)["finish_reason"],
                    {"unified": "stop", "raw": "stop_sequence"}) for where in NOTED],
}


def bedrock_router(mock):
    mock.reset()
    mock.script(f"/model/{ROUTER}/converse", {"json": CITED_REPLY})
    mock.script(f"/model/{ROUTER}/converse-stream", {"events": CITED_EVENTS})
    return qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", ROUTER,
                         mock.base_url + "/")


@pytest.fixture(scope="module")
def bedrock_outputs(bedrock_mock):
    return outputs(bedrock_router(bedrock_mock), BEDROCK_KEYS)


@pytest.mark.parametrize("field", BEDROCK_CELLS)
def test_bedrock_reply_fields_reach_every_output(bedrock_outputs, field):
    assert wrong_cells(bedrock_outputs, BEDROCK_CELLS[field]) == []


def without_exchange_heads(result):
    # A replay sends no request and gets no response head: all it reads comes from the recording.
    result = copy.deepcopy(result)
    for key in ("request_body", "response_headers"):
        result.get("raw", {}).pop(key, None)
    return result


def test_a_recorded_bedrock_answer_replays_as_the_live_call_gave_it(bedrock_outputs):
    """The generate call's recording replays its result, the stream call's its parts, and read
    whole what consume_stream_text gave."""
    generated, streamed = bedrock_outputs["recording"][:2]
    replay = lambda record: qelvo.mock_replay(json.dumps(record))
    again = json.loads(replay(generated).generate_text(PROMPT))
    assert without_exchange_heads(again) == without_exchange_heads(bedrock_outputs["generate"])
    assert [json.loads(p) for p in replay(streamed).stream_text(PROMPT)] == bedrock_outputs["stream"]
    whole = json.loads(replay(streamed).generate_text(PROMPT))
    consumed = bedrock_outputs["consume"]
    assert {k: whole[k] for k in consumed} == consumed


@pytest.mark.parametrize("how", ["generate", "stream"])
def test_a_cited_bedrock_answer_goes_on_as_its_text(bedrock_mock, how):
    model = bedrock_router(bedrock_mock)
    prompt = [{"role": "user", "content": "What grew?"}]
    call = model.generate_text if how == "generate" else model.consume_stream_text
    result = json.loads(call(json.dumps(prompt)))
    following = prompt + result["response_messages"] + [{"role": "user", "content": "Why?"}]
    model.generate_text(json.dumps(following))
    body = json.loads(bedrock_mock.requests()[-1]["body"])
    check_request_body(body, ROUTER)
    assert body["messages"][1]["role"] == "assistant"
    assert "".join(b["text"] for b in body["messages"][1]["content"]) == BEDROCK_TEXT


# ---------------------------------------------------------------- Gemini API and Vertex AI

def step(token, logprob, *alternatives):
    """One decoding step of a logprobsResult: the chosen token and the top candidates."""
    chosen = {"token": token, "logProbability": logprob}
    return chosen, {"candidates": [chosen] + [{"token": t, "logProbability": p}
                                              for t, p in alternatives]}


STEPS = [step("Rev", -0.05, ("Sales", -3.2)), step("enue", -0.01),
         step(" grew", -0.4, (" rose", -1.3))]
LOGPROBS_RESULT = {"topCandidates": [top for _, top in STEPS],
                   "chosenCandidates": [chosen for chosen, _ in STEPS]}
AVG_LOGPROBS = -0.1533
GEMINI_TEXT = "Revenue grew"
# A search tool's prompt is counted apart from the caller's.
TOOL_USE_TOKENS = 140
GEMINI_USAGE = {"promptTokenCount": 20, "candidatesTokenCount": 3,
                "toolUsePromptTokenCount": TOOL_USE_TOKENS, "totalTokenCount": 163}

GEMINI_REPLY = {
    "candidates": [{"content": {"role": "model", "parts": [{"text": GEMINI_TEXT}]},
                    "finishReason": "STOP", "index": 0, "avgLogprobs": AVG_LOGPROBS,
                    "logprobsResult": LOGPROBS_RESULT}],
    "usageMetadata": GEMINI_USAGE, "modelVersion": "gemini-2.5-flash", "responseId": "resp-lp"}


def chunk_of(text, index, last=False):
    """The stream's chunk of one decoding step: its text and its step of the logprobs; the last
    one carries the finish, the average and the whole usage."""
    chosen, top = STEPS[index]
    candidate = {"content": {"role": "model", "parts": [{"text": text}]}, "index": 0,
                 "logprobsResult": {"topCandidates": [top], "chosenCandidates": [chosen]}}
    usage = {"promptTokenCount": 20, "candidatesTokenCount": index + 1,
             "totalTokenCount": 21 + index}
    if last:
        candidate.update(finishReason="STOP", avgLogprobs=AVG_LOGPROBS)
        usage = GEMINI_USAGE
    return {"candidates": [candidate], "usageMetadata": usage, "modelVersion": "gemini-2.5-flash",
            "responseId": "resp-lp"}


GEMINI_CHUNKS = [chunk_of("Rev", 0), chunk_of("enue", 1), chunk_of(" grew", 2, last=True)]
for doc in [GEMINI_REPLY, *GEMINI_CHUNKS]:
    genai_types.GenerateContentResponse.model_validate(doc)


def openai_token(chosen, top):
    def entry(c):
        return {"token": c["token"], "logprob": c["logProbability"],
                "bytes": list(c["token"].encode())}
    return dict(entry(chosen), top_logprobs=[entry(c) for c in top["candidates"]])


GOOGLE_CELLS = {
    "avgLogprobs": [(where, in_metadata("avgLogprobs"), [AVG_LOGPROBS]) for where in NOTED],
    # A stream's steps are every chunk's, in order; OpenAI's shape has them as its token list.
    "logprobsResult": [(where, in_metadata("logprobsResult"), [LOGPROBS_RESULT])
                       for where in NOTED] + [
        ("openai", choice_logprobs,
         {"content": [openai_token(c, t) for c, t in STEPS], "refusal": None})],
    "usageMetadata.toolUsePromptTokenCount": [
        (where, look, expected) for where in NOTED for look, expected in [
            (in_raw_usage("toolUsePromptTokenCount"), TOOL_USE_TOKENS),
            (in_metadata("usageMetadata", "toolUsePromptTokenCount"), [TOOL_USE_TOKENS])]] + [
        ("recording", in_records("toolUsePromptTokenCount"), [TOOL_USE_TOKENS] * 5)],
}

GOOGLE_APIS = {
    "gemini": ("/v1beta/models/gemini-2.5-flash", "google",
               lambda m: qelvo.google("key-1", "gemini-2.5-flash", m.url + "/v1beta/")),
    "vertex": ("/v1beta1/projects/proj/locations/us-central1/publishers/google/models/"
               "gemini-2.5-flash", "googleVertex",
               lambda m: qelvo.vertex("tok-1", "proj", "us-central1", "gemini-2.5-flash",
                                      m.url + "/v1beta1/projects/proj/locations/us-central1/"
                                              "publishers/google")),
}


@pytest.fixture(scope="module")
def google_outputs(google_mock):
    done = {}
    for api, (path, key, make) in GOOGLE_APIS.items():
        google_mock.reset()
        google_mock.script(path + ":generateContent", {"json": GEMINI_REPLY})
        google_mock.script(path + ":streamGenerateContent", {"sse": GEMINI_CHUNKS})
        done[api] = outputs(make(google_mock), (key,))
        assert [text_of(done[api], where) for where in ALL] == [GEMINI_TEXT] * len(ALL)
    return done


@pytest.mark.parametrize("api", GOOGLE_APIS)
@pytest.mark.parametrize("field", GOOGLE_CELLS)
def test_gemini_reply_fields_reach_every_output(google_outputs, api, field):
    assert wrong_cells(google_outputs[api], GOOGLE_CELLS[field]) == []
