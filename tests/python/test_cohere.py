"""qelvo.cohere end to end against the Cohere v2 mock of mocks/cohere_mock.py: the exact request,
the results of every text method, errors, and streams. Every reply and event the mock sends is
first checked against the official cohere SDK's v2 types."""

import json
import pathlib
import sys

import pydantic
import pytest
from cohere.v2.types.v2chat_response import V2ChatResponse
from cohere.v2.types.v2chat_stream_response import V2ChatStreamResponse

import qelvo
from recorded import header_values

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from cohere_mock import CohereMock, chat_reply, text_events, usage  # noqa: E402
from scripted_server import mock_fixture  # noqa: E402

STREAM_EVENT = pydantic.TypeAdapter(V2ChatStreamResponse)
NO_RETRY = '{"max_retries": 0}'


def sdk_reply(doc: dict) -> dict:
    V2ChatResponse.model_validate(doc)
    return {"json": doc}


def sdk_events(events: list, **extra) -> dict:
    for event in events:
        STREAM_EVENT.validate_python(event)
    return {"sse": events, **extra}


mock = mock_fixture(CohereMock)


@pytest.fixture
def model(mock):
    mock.reset()
    # The trailing slash goes: requests go to /v2/chat, not /v2//chat.
    return qelvo.cohere("co-key", "command-a", mock.base_url + "/")


def last_request(mock):
    (request,) = mock.requests()
    return request


def parts_of(stream):
    return [json.loads(p) for p in stream]


def test_generate_text_sends_the_exact_request_and_maps_the_reply(mock, model):
    mock.script("/v2/chat", sdk_reply(chat_reply("Hello!")))
    result = json.loads(model.generate_text(
        '[{"role":"system","content":"Be brief"},{"role":"user","content":"Hi"}]',
        '{"temperature":0.3,"top_k":40,"seed":7,"headers":{"X-Trace":"t1"}}'))
    request = last_request(mock)
    assert request["method"] == "POST" and request["path"] == "/v2/chat"
    assert request["body"] == (
        '{"model":"command-a","messages":[{"role":"system","content":"Be brief"},'
        '{"role":"user","content":"Hi"}],"temperature":0.3,"k":40,"seed":7}')
    assert header_values(request, "authorization") == ["Bearer co-key"]
    assert header_values(request, "content-type") == ["application/json"]
    assert header_values(request, "x-trace") == ["t1"]
    assert result["text"] == "Hello!"
    assert result["finish_reason"] == {"unified": "stop", "raw": "COMPLETE"}
    assert result["usage"] == {"input_tokens": {"total": 8, "no_cache": 8},
                               "output_tokens": {"total": 2},
                               "raw": {"input_tokens": 8, "output_tokens": 2}}
    # The v2 answer's id, which its stream's message-start carries too.
    assert result["response"]["id"] == "resp-1"


@pytest.mark.parametrize("name", ["Authorization", "authorization", "AUTHORIZATION"])
def test_a_call_authorization_header_replaces_the_key_and_is_sent_once(mock, model, name):
    model.generate_text('"Hi"', json.dumps({"headers": {name: "Bearer other"}}))
    assert header_values(last_request(mock), "authorization") == ["Bearer other"]


def test_empty_key_still_sends_a_bearer_header(mock):
    mock.reset()
    qelvo.cohere("", "command-a", mock.base_url).generate_text('"Hi"')
    assert header_values(last_request(mock), "authorization") == ["Bearer "]


def test_reply_with_thinking_citations_tool_plan_and_tool_calls(mock, model):
    reply = chat_reply("Paris.", "TOOL_CALL",
                       tool_plan="I will look it up.",
                       tool_calls=[{"id": "call_1", "type": "function",
                                    "function": {"name": "search", "arguments": '{"q":"capital"}'}}],
                       citations=[{"start": 0, "end": 5, "text": "Paris", "type": "TEXT_CONTENT",
                                   "sources": [{"type": "document", "id": "doc-0",
                                                "document": {"title": "Atlas"}}]}])
    reply["message"]["content"].insert(0, {"type": "thinking", "thinking": "Recall."})
    mock.script("/v2/chat", sdk_reply(reply))
    result = json.loads(model.generate_text('"Capital of France?"'))
    assert result["raw"]["content"] == [
        {"Reasoning": {"text": "Recall.", "provider_metadata": None}},
        {"Text": {"text": "Paris."}},
        {"Source": {"id": "citation-0", "source_type": "document", "url": None, "title": "Atlas",
                    "provider_metadata": {"cohere": {
                        "start": 0, "end": 5, "text": "Paris",
                        "sources": [{"type": "document", "id": "doc-0",
                                     "document": {"title": "Atlas"}}],
                        "citationType": "TEXT_CONTENT"}}}},
        # The plan is a text of its own, marked as Cohere's, right before the calls it plans.
        {"Text": {"text": "I will look it up.",
                  "provider_metadata": {"cohere": {"toolPlan": True}}}},
        {"ToolCall": {"tool_call_id": "call_1", "tool_name": "search", "input": {"q": "capital"}}},
    ]
    assert result["finish_reason"] == {"unified": "tool-calls", "raw": "TOOL_CALL"}
    assert result["reasoning_text"] == "Recall."

    # The OpenAI shape carries the citation as an annotation that OpenAI's own types accept.
    from openai.types.chat import ChatCompletion

    mock.script("/v2/chat", sdk_reply(reply))
    completion = ChatCompletion.model_validate_json(model.generate_text_as_openai('"Capital?"'))
    [annotation] = completion.choices[0].message.annotations
    assert annotation.url_citation.title == "Atlas"


def test_documents_tools_and_tool_results_reach_the_request(mock, model):
    prompt = [
        {"role": "user", "content": [
            {"type": "text", "text": "Summarise"},
            {"type": "file", "data": list(b"Report body"), "media_type": "text/plain",
             "filename": "r.txt"}]},
        {"role": "assistant", "content": [
            {"type": "tool_call", "tool_call_id": "c1", "tool_name": "lookup", "input": {"id": 3}}]},
        {"role": "tool", "content": [
            {"type": "tool_result", "tool_call_id": "c1", "tool_name": "lookup", "result": {"ok": True}}]},
    ]
    opts = {"tools": [{"type": "function", "name": "lookup", "description": "Find",
                       "input_schema": {"type": "object"}},
                      {"type": "provider", "id": "cohere.web_search", "name": "web", "args": {}}],
            "tool_choice": "required", "reasoning": "low"}
    result = json.loads(model.generate_text(json.dumps(prompt), json.dumps(opts)))
    body = json.loads(last_request(mock)["body"])
    assert body == {
        "model": "command-a",
        "messages": [
            {"role": "user", "content": "Summarise"},
            {"role": "assistant", "tool_calls": [{"id": "c1", "type": "function",
                                                  "function": {"name": "lookup",
                                                               "arguments": '{"id":3}'}}]},
            {"role": "tool", "content": '{"ok":true}', "tool_call_id": "c1"},
        ],
        "documents": [{"data": {"text": "Report body", "title": "r.txt"}}],
        "tools": [{"type": "function", "function": {"name": "lookup",
                                                    "parameters": {"type": "object"},
                                                    "description": "Find"}}],
        "tool_choice": "REQUIRED",
        "thinking": {"type": "enabled", "token_budget": 3277},
    }
    assert result["warnings"] == [
        {"Unsupported": {"feature": "provider-defined tool cohere.web_search", "details": None}}]


def test_generate_object_sends_the_schema_and_parses_the_text(mock, model):
    mock.script("/v2/chat", sdk_reply(chat_reply('{"city": "Paris"}')))
    result = json.loads(model.generate_object(
        '"Where?"', '{"response_format":{"Json":{"name":"n","schema":{"type":"object"}}}}'))
    assert result["object"] == {"city": "Paris"}
    assert json.loads(last_request(mock)["body"])["response_format"] == {
        "type": "json_object", "json_schema": {"type": "object"}}


@pytest.mark.parametrize(
    "reply,exception,text",
    [
        ({"status": 401, "json": {"message": "invalid api token"}}, qelvo.APICallError,
         "invalid api token"),
        ({"status": 500, "body": "upstream down"}, qelvo.APICallError, "upstream down"),
        ({"body": "<html>"}, qelvo.JSONParseError, "at line 1 column 1"),
        ({"json": {"finish_reason": "COMPLETE", "message": {"role": "assistant",
                                                            "content": [{"type": "image"}]},
                   "usage": usage(1, 1)}},
         qelvo.InvalidResponseDataError, "unknown variant `image`"),
    ],
)
def test_failed_replies(mock, model, reply, exception, text):
    mock.script("/v2/chat", reply)
    with pytest.raises(exception, match=text) as info:
        model.generate_text('"Hi"', NO_RETRY)
    assert len(mock.requests()) == 1
    if reply.get("status"):
        assert info.value.status == reply["status"]
        assert info.value.retryable == (reply["status"] >= 500)


def test_stream_text_yields_every_event_kind_in_order_and_one_finish(mock, model):
    events = [
        {"type": "message-start", "id": "resp-9", "delta": {"message": {"role": "assistant"}}},
        {"type": "content-start", "index": 0,
         "delta": {"message": {"content": {"type": "thinking", "thinking": ""}}}},
        {"type": "content-delta", "index": 0, "delta": {"message": {"content": {"thinking": "Hm"}}}},
        {"type": "content-end", "index": 0},
        {"type": "tool-plan-delta", "delta": {"message": {"tool_plan": "Search"}}},
        {"type": "tool-call-start", "index": 0, "delta": {"message": {"tool_calls": {
            "id": "call_1", "type": "function",
            "function": {"name": "search", "arguments": '{"q":'}}}}},
        {"type": "tool-call-delta", "index": 0,
         "delta": {"message": {"tool_calls": {"function": {"arguments": '"x"}'}}}}},
        {"type": "tool-call-end", "index": 0},
        {"type": "content-start", "index": 1,
         "delta": {"message": {"content": {"type": "text", "text": ""}}}},
        {"type": "content-delta", "index": 1, "delta": {"message": {"content": {"text": "Paris"}}}},
        {"type": "citation-start", "index": 0, "delta": {"message": {"citations": {
            "start": 0, "end": 5, "text": "Paris", "type": "TEXT_CONTENT",
            "sources": [{"type": "document", "id": "d", "document": {"title": "Atlas"}}]}}}},
        {"type": "citation-end", "index": 0},
        {"type": "content-end", "index": 1},
        {"type": "message-end", "delta": {"finish_reason": "MAX_TOKENS", "usage": usage(4, 6)}},
    ]
    mock.script("/v2/chat", sdk_events(events))
    parts = parts_of(model.stream_text('"Capital?"', '{"include_raw_chunks":true}'))
    assert json.loads(last_request(mock)["body"])["stream"] is True
    kinds = [next(iter(p)) for p in parts]
    assert kinds == [
        "StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningEnd",
        "TextStart", "TextDelta", "TextEnd",
        "ToolInputStart", "ToolInputDelta", "ToolInputDelta", "ToolInputEnd", "ToolCall",
        "TextStart", "TextDelta", "Source", "TextEnd", "Finish"]
    assert parts[1]["ResponseMetadata"]["id"] == "resp-9"
    # The tool plan is a text block marked as the plan, ended by the first call.
    assert parts[5]["TextStart"] == {"id": "tool-plan",
                                     "provider_metadata": {"cohere": {"toolPlan": True}}}
    assert parts[6]["TextDelta"] == {"id": "tool-plan", "delta": "Search"}
    del parts[5:8]
    # The citation is the source the reply's citation would be.
    assert parts[12]["Source"] == {
        "id": "citation-0", "source_type": "document", "url": None, "title": "Atlas",
        "provider_metadata": {"cohere": {
            "start": 0, "end": 5, "text": "Paris",
            "sources": [{"type": "document", "id": "d", "document": {"title": "Atlas"}}],
            "citationType": "TEXT_CONTENT"}}}
    assert parts[9]["ToolCall"] == {"tool_call_id": "call_1", "tool_name": "search",
                                    "input": {"q": "x"}}
    assert parts[11]["TextDelta"] == {"id": "1", "delta": "Paris"}
    assert parts[-1]["Finish"]["finish_reason"] == {"unified": "length", "raw": "MAX_TOKENS"}
    assert parts[-1]["Finish"]["usage"]["output_tokens"] == {"total": 6}
    assert parts[-1]["Finish"]["provider_metadata"] == {"cohere": {}}


@pytest.mark.parametrize(
    "reply,error",
    [
        # An error object inside the stream.
        ({"sse": text_events(["a"])[:3] + [{"type": "error", "message": "overloaded"}]},
         "overloaded"),
        ({"sse": text_events(["a"])[:3] + ['{"message": "internal"}']}, "internal"),
        # Not JSON, and a body cut before message-end.
        ({"sse": text_events(["a"])[:3] + ["{oops"]}, "JsonParse"),
        (sdk_events(text_events(["a"])[:3], cut=True, done=False), "transfer closed"),
        (sdk_events(text_events(["a"])[:3], done=False),
         "connection closed before the stream completed"),
        # Cohere's end marker without message-end before it: something between cut the stream.
        (sdk_events(text_events(["a"])[:3]), "connection closed before the stream completed"),
    ],
)
def test_streams_that_fail_midway_end_with_one_error_and_an_error_finish(mock, model, reply, error):
    mock.script("/v2/chat", reply)
    parts = parts_of(model.stream_text('"Hi"', NO_RETRY))
    kinds = [next(iter(p)) for p in parts]
    assert kinds == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "TextEnd", "Error",
                     "Finish"]
    assert error in json.dumps(parts[5])
    assert parts[-1]["Finish"]["finish_reason"] == {"unified": "error", "raw": None}


def test_a_stream_ends_at_cohere_s_end_marker_with_the_message_end_s_finish(mock, model):
    # Every stream Cohere sends: message-end, then a bare "data: [DONE]" (the mock adds it).
    mock.script("/v2/chat", sdk_events(text_events(["Hello", " there"])))
    parts = parts_of(model.stream_text('"Hi"'))
    assert [next(iter(p)) for p in parts].count("Error") == 0
    assert parts[-1]["Finish"]["finish_reason"] == {"unified": "stop", "raw": "COMPLETE"}
    assert parts[-1]["Finish"]["usage"]["output_tokens"] == {"total": 2}
    mock.script("/v2/chat", sdk_events(text_events(["Hello", " there"])))
    result = json.loads(model.consume_stream_text('"Hi"'))
    assert result["text"] == "Hello there" and result["raw_finish_reason"] == "COMPLETE"


def test_an_end_marker_before_message_end_is_no_end(mock, model):
    events = text_events(["Hello", " there"])
    mock.script("/v2/chat", sdk_events(events[:3]))
    with pytest.raises(qelvo.APICallError, match="connection closed before the stream completed"):
        model.consume_stream_text('"Hi"', NO_RETRY)
    # A marker too early, before the answer or inside it: the answer after it is read.
    for at in (0, 3):
        reply = sdk_events(list(events))
        reply["sse"].insert(at, "[DONE]")
        mock.script("/v2/chat", reply)
        result = json.loads(model.consume_stream_text('"Hi"'))
        assert result["text"] == "Hello there" and result["raw_finish_reason"] == "COMPLETE"


def test_an_answer_cohere_could_not_give_ends_in_its_error(mock, model):
    events = text_events(["a"])[:-1] + [{"type": "message-end", "delta": {
        "finish_reason": "ERROR", "usage": {},
        "error": "No valid response generated. Please try again."}}]
    mock.script("/v2/chat", sdk_events(events))
    parts = parts_of(model.stream_text('"Hi"'))
    kinds = [next(iter(p)) for p in parts]
    assert kinds[-3:] == ["TextEnd", "Error", "Finish"]
    error = parts[kinds.index("Error")]["Error"]["error"]["ApiCall"]
    assert error["message"] == "No valid response generated. Please try again."
    assert parts[-1]["Finish"]["finish_reason"] == {"unified": "error", "raw": "ERROR"}
    mock.script("/v2/chat", sdk_events(events))
    with pytest.raises(qelvo.APICallError, match="No valid response generated"):
        model.consume_stream_text('"Hi"')


def test_an_error_as_the_first_event_fails_the_call(mock, model):
    mock.script("/v2/chat", {"sse": ['{"message": "invalid api token"}']})
    with pytest.raises(qelvo.APICallError, match="invalid api token"):
        list(model.stream_text('"Hi"', NO_RETRY))
    mock.script("/v2/chat", {"status": 429, "json": {"message": "slow down"}})
    with pytest.raises(qelvo.APICallError, match="slow down") as info:
        list(model.stream_text('"Hi"', NO_RETRY))
    assert info.value.status == 429 and info.value.retryable


@pytest.mark.parametrize("reply", [
    {"status": 429, "headers": [["retry-after", str(2**63)]], "json": {"message": "slow down"}},
    {"status": 429, "headers": [["retry-after-ms", str(2**63 + 1)]], "json": {"message": "slow down"}},
    {"status": 429, "headers": [["retry-after", "3600"]], "json": {"message": "slow down"}},
    {"sse": [{"type": "error", "message": "slow down", "retry_after": 2**63}]},
    {"sse": [{"type": "error", "message": "slow down", "retry_after_ms": 2**63 + 1}]},
], ids=["header-seconds", "header-ms", "header-an-hour", "event-seconds", "event-ms"])
def test_retry_hints_are_held_at_the_longest_wait_of_the_retry_loop(mock, model, reply):
    mock.script("/v2/chat", reply)
    with pytest.raises(qelvo.APICallError, match="slow down") as info:
        list(model.stream_text('"Hi"', NO_RETRY))
    assert info.value.retry_ms == 60000


def test_openai_shaped_calls(mock, model):
    from openai.types.chat import ChatCompletion, ChatCompletionChunk

    doc = json.loads(model.generate_text_as_openai('"Hello there"'))
    ChatCompletion.model_validate(doc)
    assert doc["choices"][0]["message"]["content"] == "Hello there"
    assert doc["usage"]["total_tokens"] == 10

    chunks = [json.loads(c) for c in model.stream_text_as_openai('"Hello there"')]
    for chunk in chunks:
        ChatCompletionChunk.model_validate(chunk)
    text = "".join((ch["delta"].get("content") or "") for c in chunks for ch in c["choices"])
    assert text == "Hello there"
    # One id for the whole stream: Cohere's, from the role chunk on.
    assert {c["id"] for c in chunks} == {"resp-1"}
    assert chunks[-1]["choices"][0]["finish_reason"] == "stop"


def test_token_sums_saturate_at_the_largest_count(mock, model):
    reply = chat_reply("Hi")
    reply["usage"]["tokens"] = {"input_tokens": 4294967295, "output_tokens": 5}
    mock.script("/v2/chat", sdk_reply(reply))
    doc = json.loads(model.generate_text_as_openai('"Hi"'))
    assert doc["usage"]["total_tokens"] == 4294967295
    assert doc["usage"]["prompt_tokens"] == 4294967295


def test_provider_identity(mock):
    model = qelvo.cohere("k", "command-r", None)
    # Without a base URL the public endpoint is used; nothing is sent at construction.
    assert model is not qelvo.cohere("k", "command-r")
    with pytest.raises(TypeError):
        qelvo.cohere("k")
    with pytest.raises(TypeError):
        qelvo.cohere("k", 5)
