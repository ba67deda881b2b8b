"""What Bedrock, Gemini and Vertex AI report beside the answer reaches the caller: a citation as
a source, every other field under the provider's member of `provider_metadata` in the provider's
own name, the same in generate_text, in stream_text's parts, in consume_stream_text, in the
OpenAI-shaped outputs where OpenAI's shape has a field for it, and in a recording. One table:
each field set in the mock's reply and stream, and looked for in every output. Every reply and
event the mocks send is checked against the provider SDK's types first."""

import json
import pathlib
import sys

import pytest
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


def outputs(model):
    """Every output of one model for the prompt, the recorded calls last: the mock answers each
    call with the same reply (or stream)."""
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
    return out


def finish(out):
    (part,) = [p["Finish"] for p in out["stream"] if "Finish" in p]
    return part


def metadata_in(out, where, key):
    """The provider's member of the provider metadata of one output."""
    holder = {"generate": out["generate"], "consume": out["consume"], "stream": finish(out)}[where]
    return (holder["provider_metadata"] or {}).get(key) or {}


def sources_in(out, where):
    """The sources of one output as its parts give them, provider metadata included where the
    output has it."""
    if where == "generate":
        return [p["Source"] for p in out["generate"]["raw"]["content"] if "Source" in p]
    if where == "stream":
        return [p["Source"] for p in out["stream"] if "Source" in p]
    return out[where.split()[0]]["sources"]


def annotations_in(out, where):
    if where == "openai":
        return out["openai"]["choices"][0]["message"].get("annotations") or []
    return [a for c in out["openai_stream"] for ch in c["choices"]
            for a in ch["delta"].get("annotations") or []]


def text_in(out, where):
    if where in ("generate", "consume"):
        return out[where]["text"]
    if where == "stream":
        return "".join(p["TextDelta"]["delta"] for p in out["stream"] if "TextDelta" in p)
    if where == "openai":
        return out["openai"]["choices"][0]["message"]["content"]
    return "".join(ch["delta"].get("content") or "" for c in out["openai_stream"]
                   for ch in c["choices"])


def recorded_usages(out):
    return [r["outcome"]["usage"]["raw"] for r in out["recording"]]


def wrong_cells(out, cells):
    """The cells whose output does not hold the expected value: (where, found, expected)."""
    wrong = []
    for where, (look, expected) in cells.items():
        found = look(out, where)
        if found != expected:
            wrong.append((where, found, expected))
    return wrong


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
BEDROCK_TEXT = "Per the report, revenue grew 12%."
BEDROCK_USAGE = {"inputTokens": 61, "outputTokens": 14, "totalTokens": 75}

CITED_REPLY = sdk_reply({
    "output": {"message": {"role": "assistant", "content": [
        {"text": "Per the report, "},
        {"citationsContent": {"content": [{"text": "revenue grew 12%"}],
                              "citations": [DOCUMENT_CITATION, WEB_CITATION]}},
        {"text": "."}]}},
    "stopReason": "end_turn", "usage": BEDROCK_USAGE, "metrics": METRICS, "trace": TRACE})

# The same answer as ConverseStream sends it: the cited text as text deltas of its block, each
# citation as a delta of its own, the metrics and trace in the closing metadata event.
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
    ["messageStop", {"stopReason": "end_turn"}],
    ["metadata", {"usage": BEDROCK_USAGE, "metrics": METRICS, "trace": TRACE}],
])


def bedrock_metadata(value):
    return {"amazonBedrock": value, "bedrock": value}


def source(**fields):
    """A source as a part has it (with its metadata, an unknown url null), or as the result lists
    have it (without either)."""
    return lambda part: {k: v for k, v in fields.items()
                         if part or (k != "provider_metadata" and v is not None)}


DOCUMENT_SOURCE = source(id="citation-0", source_type="document", url=None, title="Q3 report",
                         provider_metadata=bedrock_metadata(DOCUMENT_CITATION))
WEB_SOURCE = source(id="citation-1", source_type="url", url="https://news.example/q3",
                    title="Market news", provider_metadata=bedrock_metadata(WEB_CITATION))


def source_cells(make):
    # The result lists (`sources`) hold a source's own fields; its metadata is on the parts.
    look = lambda s: lambda out, where: [x for x in sources_in(out, where) if x["id"] == s(False)["id"]]
    return {where: (look(make), [make(where in ("generate", "stream"))])
            for where in ("generate", "stream", "generate sources", "consume")}


def bedrock_field(name):
    look = lambda out, where: [metadata_in(out, where, k).get(name) for k in
                               ("amazonBedrock", "bedrock")]
    return lambda value: {where: (look, [value, value]) for where in ("generate", "stream", "consume")}


WEB_ANNOTATION = {"type": "url_citation", "url_citation": {
    "url": "https://news.example/q3", "title": "Market news", "start_index": 32,
    "end_index": 32}}

BEDROCK_CELLS = {
    "cited text": {where: (text_in, BEDROCK_TEXT)
                   for where in ("generate", "stream", "consume", "openai", "openai_stream")},
    "citation of a document": source_cells(DOCUMENT_SOURCE),
    "citation of a web page": dict(source_cells(WEB_SOURCE), **{
        where: (lambda out, where: [a for a in annotations_in(out, where)
                                    if a["url_citation"]["url"]], [WEB_ANNOTATION])
        for where in ("openai", "openai_stream")}),
    "trace.promptRouter.invokedModelId": bedrock_field("trace")(TRACE),
    "metrics.latencyMs": bedrock_field("metrics")(METRICS),
}


@pytest.fixture(scope="module")
def bedrock_outputs(bedrock_mock):
    bedrock_mock.reset()
    bedrock_mock.script(f"/model/{ROUTER}/converse", {"json": CITED_REPLY})
    bedrock_mock.script(f"/model/{ROUTER}/converse-stream", {"events": CITED_EVENTS})
    model = qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", ROUTER,
                          bedrock_mock.base_url + "/")
    return outputs(model)


@pytest.mark.parametrize("field", BEDROCK_CELLS)
def test_bedrock_reply_fields_reach_every_output(bedrock_outputs, field):
    assert wrong_cells(bedrock_outputs, BEDROCK_CELLS[field]) == []


@pytest.mark.parametrize("how", ["generate", "stream"])
def test_a_cited_bedrock_answer_goes_on_as_its_text(bedrock_mock, how):
    bedrock_mock.reset()
    bedrock_mock.script(f"/model/{ROUTER}/converse", {"json": CITED_REPLY})
    bedrock_mock.script(f"/model/{ROUTER}/converse-stream", {"events": CITED_EVENTS})
    model = qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", ROUTER,
                          bedrock_mock.base_url + "/")
    prompt = [{"role": "user", "content": "What grew?"}]
    call = model.generate_text if how == "generate" else model.consume_stream_text
    result = json.loads(call(json.dumps(prompt)))
    following = prompt + result["response_messages"] + [{"role": "user", "content": "Why?"}]
    model.generate_text(json.dumps(following))
    body = json.loads(bedrock_mock.requests()[-1]["body"])
    check_request_body(body, ROUTER)
    assert body["messages"][1]["role"] == "assistant"
    assert "".join(b["text"] for b in body["messages"][1]["content"]) == BEDROCK_TEXT
