"""What an Anthropic answer reports beside its content reaches the caller in every output: the
container a code-execution call ran in, the stop sequence that matched (a stop), a refusal's
details, the context edits applied, the billed server tool requests, the cache writes by lifetime,
the service tier, the region and speed mode that ran the turn, its sampling iterations, and the
citations of its texts (as sources). One table of replies, each set in a
whole Message and in the stream events the API sends for the same turn (each member in the event
it comes in), each looked for in generate_text, stream_text, consume_stream_text, both OpenAI
shapes, a recording and its replay, for Anthropic direct and on AWS. Every reply and event is
checked with the anthropic SDK's types first."""

import json
from dataclasses import dataclass, field

import pytest
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from mocks.anthropic_mock import AnthropicMock, content_block_events, message, stream_events
from mocks.scripted_server import fresh_fixture, mock_fixture
from test_anthropic import reply, stream

mock = mock_fixture(AnthropicMock)
fresh = fresh_fixture()

CLAUDE = "claude-sonnet-4-5"
TEXT = "Shannon was born in 1916."
CONTAINER = {"id": "container_011CQUJt9cLvbE4ukMtNbb8C", "expires_at": "2025-06-26T07:27:06.873Z",
             "skills": None}
SERVER_TOOL_USE = {"web_search_requests": 2, "web_fetch_requests": 1}
WEB_CITATION = {"type": "web_search_result_location", "url": "https://en.wikipedia.org/wiki/Claude_Shannon",
                "title": "Claude Shannon - Wikipedia", "encrypted_index": "Eo8BCioIAhgBIiQyYjQ0",
                "cited_text": "Claude Elwood Shannon (April 30, 1916"}
CHAR_CITATION = {"type": "char_location", "cited_text": "born in 1916", "document_index": 0,
                 "document_title": "Biography", "start_char_index": 12, "end_char_index": 24,
                 "file_id": None}
PAGE_CITATION = {"type": "page_location", "cited_text": "born in 1916", "document_index": 1,
                 "document_title": None, "start_page_number": 3, "end_page_number": 4}
BLOCK_CITATION = {"type": "content_block_location", "cited_text": "born in 1916", "document_index": 2,
                  "document_title": "Notes", "start_block_index": 0, "end_block_index": 1}
SEARCH_URL_CITATION = {"type": "search_result_location", "cited_text": "born in 1916",
                       "source": "https://example.com/shannon", "title": "Shannon", "search_result_index": 0,
                       "start_block_index": 0, "end_block_index": 1}
SEARCH_ID_CITATION = {"type": "search_result_location", "cited_text": "born in 1916",
                      "source": "kb://people/shannon", "title": "Shannon (KB)", "search_result_index": 1,
                      "start_block_index": 0, "end_block_index": 2}


CACHE_CREATION = {"ephemeral_5m_input_tokens": 512, "ephemeral_1h_input_tokens": 1024}
REFUSAL = {"type": "refusal", "category": "cyber",
           "explanation": "The request asks for working exploit code."}
CONTEXT_EDITS = {"applied_edits": [{"type": "clear_tool_uses_20250919", "cleared_tool_uses": 3,
                                    "cleared_input_tokens": 4200}]}
# A server tool loop's sampling iterations and the compaction it ran, whose tokens the top-level
# counts leave out.
ITERATIONS = [{"type": "compaction", "input_tokens": 180000, "output_tokens": 3500,
               "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0},
              {"type": "message", "input_tokens": 20, "output_tokens": 9,
               "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}]
# Every answer names the tier that served it (the mock's default, unless a row sets another).
SERVICE_TIER = "standard"


def source(kind, citation, url=None, title=None):
    """A source as every output gives it, without its process-wide id."""
    out = {"source_type": kind, "url": url, "title": title, "provider_metadata": {"anthropic": citation}}
    return {k: v for k, v in out.items() if v is not None}


@dataclass
class Row:
    """One answer: what the Message and the stream carry, and what the caller is to find."""
    reply: dict = field(default_factory=dict)       # the Message's own members and usage fields
    citations: list = field(default_factory=list)   # on the answer's text block
    finish: tuple = ("stop", "end_turn")
    metadata: dict = field(default_factory=dict)    # provider_metadata["anthropic"], but its tier
    sources: list = field(default_factory=list)
    usage_raw: dict = field(default_factory=dict)   # members usage.raw must hold


ROWS = {
    "container": Row(reply={"container": CONTAINER}, metadata={"container": CONTAINER}),
    "stop-sequence": Row(reply={"stop_reason": "stop_sequence", "stop_sequence": "END"},
                         finish=("stop", "stop_sequence"), metadata={"stopSequence": "END"}),
    "server-tool-use": Row(reply={"server_tool_use": SERVER_TOOL_USE},
                           metadata={"serverToolUse": SERVER_TOOL_USE},
                           usage_raw={"server_tool_use": SERVER_TOOL_USE}),
    "web-citation": Row(citations=[WEB_CITATION], sources=[
        source("url", WEB_CITATION, WEB_CITATION["url"], WEB_CITATION["title"])]),
    "document-citations": Row(citations=[CHAR_CITATION, PAGE_CITATION, BLOCK_CITATION], sources=[
        source("document", CHAR_CITATION, title="Biography"), source("document", PAGE_CITATION),
        source("document", BLOCK_CITATION, title="Notes")]),
    "search-result-citations": Row(citations=[SEARCH_URL_CITATION, SEARCH_ID_CITATION], sources=[
        source("url", SEARCH_URL_CITATION, SEARCH_URL_CITATION["source"], "Shannon"),
        source("document", SEARCH_ID_CITATION, title="Shannon (KB)")]),
    "cache-creation": Row(reply={"cache_creation_input_tokens": 1536, "cache_creation": CACHE_CREATION},
                          metadata={"cacheCreation": CACHE_CREATION},
                          usage_raw={"cache_creation_input_tokens": 1536, "cache_creation": CACHE_CREATION}),
    "service-tier": Row(reply={"service_tier": "priority"}, metadata={"serviceTier": "priority"},
                        usage_raw={"service_tier": "priority"}),
    # Where and how fast the turn ran: both priced apart.
    "region-and-speed": Row(reply={"inference_geo": "us", "speed": "fast"},
                            metadata={"inferenceGeo": "us", "speed": "fast"},
                            usage_raw={"inference_geo": "us", "speed": "fast"}),
    "iterations": Row(reply={"iterations": ITERATIONS}, metadata={"iterations": ITERATIONS},
                      usage_raw={"iterations": ITERATIONS}),
    "refusal": Row(reply={"stop_reason": "refusal", "stop_details": REFUSAL},
                   finish=("content-filter", "refusal"), metadata={"stopDetails": REFUSAL}),
    "context-management": Row(reply={"context_management": CONTEXT_EDITS},
                              metadata={"contextManagement": CONTEXT_EDITS}),
    "everything": Row(
        reply={"container": CONTAINER, "stop_reason": "stop_sequence", "stop_sequence": "END",
               "server_tool_use": SERVER_TOOL_USE, "cache_creation": CACHE_CREATION,
               "context_management": CONTEXT_EDITS},
        citations=[WEB_CITATION, CHAR_CITATION], finish=("stop", "stop_sequence"),
        metadata={"container": CONTAINER, "stopSequence": "END", "serverToolUse": SERVER_TOOL_USE,
                  "cacheCreation": CACHE_CREATION, "contextManagement": CONTEXT_EDITS},
        sources=[source("url", WEB_CITATION, WEB_CITATION["url"], WEB_CITATION["title"]),
                 source("document", CHAR_CITATION, title="Biography")],
        usage_raw={"server_tool_use": SERVER_TOOL_USE, "cache_creation": CACHE_CREATION,
                   "service_tier": SERVICE_TIER}),
}


def metadata(row):
    return {"anthropic": {"serviceTier": SERVICE_TIER, **row.metadata}}


def text_block(row):
    return {"type": "text", "text": TEXT, "citations": row.citations or None}


def script_reply(mock, row):
    reply(mock, message([text_block(row)], input_tokens=20, output_tokens=9, **row.reply))


def script_stream(mock, row):
    members = dict(row.reply)
    stop_reason = members.pop("stop_reason", "end_turn")
    stream(mock, stream_events(content_block_events(0, text_block(row)), stop_reason=stop_reason,
                               output_tokens=9, **members))


MODELS = {
    "direct": lambda mock: qelvo.anthropic("k", CLAUDE, mock.url),
    "aws": lambda mock: qelvo.anthropic_aws("aws-key", "us-east-1", CLAUDE, mock.url + "/v1/"),
}


def without_ids(sources):
    # The stream's and the content's source parts write an unknown url or title as null, the
    # result's list leaves it out.
    assert all(s["id"].startswith("anthropic-source-") for s in sources), sources
    return [{k: v for k, v in s.items() if k != "id" and v is not None} for s in sources]


def check_result(result, row):
    """A generate result and an aggregated stream carry the same members."""
    assert result["text"] == TEXT
    assert result["finish_reason"] == dict(zip(("unified", "raw"), row.finish))
    assert result["raw_finish_reason"] == row.finish[1]
    assert result["provider_metadata"] == metadata(row)
    assert without_ids(result["sources"]) == row.sources
    assert row.usage_raw.items() <= result["usage"]["raw"].items()


def check_generate(model, mock, row):
    script_reply(mock, row)
    result = json.loads(model.generate_text('"Who?"'))
    check_result(result, row)
    content = result["raw"]["content"]
    # Each source follows the text it cites.
    assert [next(iter(p)) for p in content] == ["Text"] + ["Source"] * len(row.sources)
    assert without_ids([p["Source"] for p in content[1:]]) == row.sources
    assert [p["Source"]["id"] for p in content[1:]] == [s["id"] for s in result["sources"]]


def check_stream(model, mock, row):
    script_stream(mock, row)
    parts = [json.loads(p) for p in model.stream_text('"Who?"')]
    assert "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p) == TEXT
    assert without_ids([p["Source"] for p in parts if "Source" in p]) == row.sources
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == dict(zip(("unified", "raw"), row.finish))
    assert finish["provider_metadata"] == metadata(row)
    assert row.usage_raw.items() <= finish["usage"]["raw"].items()


def check_consume(model, mock, row):
    script_stream(mock, row)
    check_result(json.loads(model.consume_stream_text('"Who?"')), row)


OPENAI_FINISH = {"stop": "stop", "content-filter": "content_filter"}


def url_citations(annotations):
    return [(a["url_citation"]["url"], a["url_citation"]["title"]) for a in annotations]


def annotated_sources(row):
    # OpenAI's shape has only the url citation: a cited document is one with an empty url.
    return [(s.get("url", ""), s.get("title", "")) for s in row.sources]


def check_openai(model, mock, row):
    script_reply(mock, row)
    completion = json.loads(model.generate_text_as_openai('"Who?"'))
    ChatCompletion.model_validate(completion)
    (choice,) = completion["choices"]
    assert choice["finish_reason"] == OPENAI_FINISH[row.finish[0]]
    assert choice["message"]["content"] == TEXT
    assert url_citations(choice["message"].get("annotations") or []) == annotated_sources(row)


def check_openai_stream(model, mock, row):
    script_stream(mock, row)
    chunks = [json.loads(c) for c in model.stream_text_as_openai('"Who?"')]
    for chunk in chunks:
        ChatCompletionChunk.model_validate(chunk)
    deltas = [c["choices"][0] for c in chunks if c["choices"]]
    assert "".join(d["delta"].get("content") or "" for d in deltas) == TEXT
    assert [d["finish_reason"] for d in deltas if d["finish_reason"]] == [OPENAI_FINISH[row.finish[0]]]
    annotations = [a for d in deltas for a in d["delta"].get("annotations") or []]
    assert url_citations(annotations) == annotated_sources(row)


def check_recording(model, mock, row):
    qelvo.init_recording_ring(4)
    try:
        script_reply(mock, row)
        model.generate_text('"Who?"')
        script_stream(mock, row)
        list(model.stream_text('"Who?"'))
        records = json.loads(qelvo.recording_read())["records"]
    finally:
        qelvo.recording_stop()
    assert len(records) == 2
    for record in records:
        outcome = record["outcome"]
        assert (outcome["status"], outcome["finish_reason"]) == ("success", row.finish[0])
        assert row.usage_raw.items() <= outcome["usage"]["raw"].items()


def numbered_alike(value):
    """The value with each source's process-wide number left out: a replay numbers its own."""
    if isinstance(value, dict):
        return {k: "anthropic-source" if k == "id" and str(v).startswith("anthropic-source-")
                else numbered_alike(v) for k, v in value.items()}
    return [numbered_alike(v) for v in value] if isinstance(value, list) else value


def check_replay(model, mock, row):
    """Recorded, then replayed: the same result and the same stream as the live calls gave."""
    qelvo.init_recording_ring(4)
    try:
        script_reply(mock, row)
        generated = json.loads(model.generate_text('"Who?"'))
        script_stream(mock, row)
        streamed = [json.loads(p) for p in model.stream_text('"Who was he?"')]
        records = json.loads(qelvo.recording_read())["records"]
    finally:
        qelvo.recording_stop()
    replay = qelvo.mock_replay("\n".join(json.dumps(r) for r in records))
    again = json.loads(replay.generate_text('"Who?"'))
    for result in (again, generated):
        # A replay sends no request and gets no response head.
        del result["raw"]["request_body"], result["raw"]["response_headers"]
    assert numbered_alike(again) == numbered_alike(generated)
    replayed = [json.loads(p) for p in replay.stream_text('"Who was he?"')]
    assert numbered_alike(replayed) == numbered_alike(streamed)


OUTPUTS = {"generate": check_generate, "stream": check_stream, "consume": check_consume,
           "openai": check_openai, "openai-stream": check_openai_stream, "recording": check_recording,
           "replay": check_replay}


@pytest.mark.parametrize("variant", MODELS)
@pytest.mark.parametrize("output", OUTPUTS)
@pytest.mark.parametrize("row", ROWS)
def test_each_reported_member_reaches_every_output(mock, row, output, variant):
    OUTPUTS[output](MODELS[variant](mock), mock, ROWS[row])


def test_a_container_reported_at_the_start_of_a_stream_is_kept_when_the_delta_has_none(mock):
    events = stream_events(content_block_events(0, text_block(Row())), output_tokens=9)
    events[0]["message"]["container"] = CONTAINER
    stream(mock, events)
    parts = [json.loads(p) for p in MODELS["direct"](mock).stream_text('"Who?"')]
    assert parts[-1]["Finish"]["provider_metadata"] == metadata(Row(metadata={"container": CONTAINER}))


@pytest.mark.parametrize("how", ["generate", "stream"])
def test_the_next_call_runs_in_the_container_the_turn_reported(mock, how):
    model = MODELS["direct"](mock)
    if how == "generate":
        script_reply(mock, ROWS["container"])
        metadata = json.loads(model.generate_text('"Run it."'))["provider_metadata"]
    else:
        script_stream(mock, ROWS["container"])
        metadata = [json.loads(p) for p in model.stream_text('"Run it."')][-1]["Finish"]["provider_metadata"]
    container = metadata["anthropic"]["container"]
    mock.reset()
    options = {"provider_options": {"anthropic": {"container": {"id": container["id"]}}}}
    again = json.loads(model.generate_text('"Run it again."', json.dumps(options)))
    assert again["warnings"] == []
    (request,) = mock.requests("/v1/messages")
    assert json.loads(request["body"])["container"] == CONTAINER["id"]
