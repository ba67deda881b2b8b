"""xai() and mistral() end to end against a scripted chat-completions mock: the exact requests,
the results and stream parts, the errors, and the official SDK types accepting what we send and
what the mock answers."""

import json
import time

import pytest
from mistralai.client import models as mm
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from recorded import header_values as header
from chat_script_server import ChatScriptServer
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture


server = mock_fixture(ChatScriptServer, name="server")
chat_mock = mock_fixture(OpenAIMock, name="chat_mock")


def parts_of(iterator):
    return [json.loads(p) for p in iterator]


def kinds(parts):
    return [next(iter(p)) for p in parts]


# ---------------------------------------------------------------- xAI

XAI_REPLY = {
    "id": "resp-1",
    "object": "chat.completion",
    "created": 1735787045,
    "model": "grok-4",
    "choices": [
        {
            "index": 0,
            "message": {
                "role": "assistant",
                "content": "It is sunny.",
                "reasoning_content": "Look it up.",
                "tool_calls": [
                    {"id": "call_1", "type": "function", "function": {"name": "weather", "arguments": '{"city":"Oslo"}'}}
                ],
            },
            "finish_reason": "tool_calls",
        }
    ],
    "usage": {
        "prompt_tokens": 100,
        "completion_tokens": 5,
        "total_tokens": 112,
        "prompt_tokens_details": {"cached_tokens": 30},
        "completion_tokens_details": {"reasoning_tokens": 7},
    },
    "citations": ["https://example.com/a", "https://example.com/b"],
}

XAI_OPTS = {
    "max_output_tokens": 50,
    "top_k": 4,
    "reasoning": "xhigh",
    "headers": {"authorization": "Bearer caller", "X-Trace": "t"},
    "tools": [
        {"type": "function", "name": "weather", "description": "Weather",
         "input_schema": {"type": "object", "additionalProperties": False, "properties": {"city": {"type": "string"}}}},
        {"type": "provider", "id": "xai.web_search", "name": "web_search", "args": {}},
    ],
    "tool_choice": {"type": "tool", "toolName": "weather"},
    "provider_options": {"xai": {"searchParameters": {"mode": "on", "returnCitations": True,
                                                      "sources": [{"type": "x", "xHandles": ["grok"]}]}}},
}


def test_xai_generate_request_and_result(server):
    ChatCompletion.model_validate(XAI_REPLY)
    server.script({"json": XAI_REPLY})
    model = qelvo.xai("key", "grok-4", server.base_url + "/")
    result = json.loads(model.generate_text('"Weather in Oslo?"', json.dumps(XAI_OPTS)))

    (request,) = server.requests()
    assert request["path"] == "/v1/chat/completions"
    # The caller's header replaces the bearer token, whatever its letter case: one line only.
    assert header(request, "Authorization") == ["Bearer caller"]
    assert header(request, "X-Trace") == ["t"]
    assert header(request, "Content-Type") == ["application/json"]
    assert request["body"] == {
        "model": "grok-4",
        "messages": [{"role": "user", "content": "Weather in Oslo?"}],
        "max_completion_tokens": 50,
        "reasoning_effort": "high",
        "search_parameters": {"mode": "on", "return_citations": True,
                              "sources": [{"type": "x", "included_x_handles": ["grok"]}]},
        "tools": [{"type": "function", "function": {"name": "weather", "parameters": {
            "type": "object", "properties": {"city": {"type": "string"}}}, "description": "Weather"}}],
        "tool_choice": {"type": "function", "function": {"name": "weather"}},
    }
    assert result["text"] == "It is sunny."
    assert result["reasoning_text"] == "Look it up."
    assert result["tool_calls"][0]["tool_call_id"] == "call_1"
    assert result["tool_calls"][0]["input"] == {"city": "Oslo"}
    assert [s["url"] for s in result["sources"]] == XAI_REPLY["citations"]
    first, second = (int(s["id"].removeprefix("xai-source-")) for s in result["sources"])
    assert second == first + 1
    assert result["finish_reason"] == {"unified": "tool-calls", "raw": "tool_calls"}
    assert result["usage"]["input_tokens"] == {"total": 100, "no_cache": 70, "cache_read": 30}
    assert result["usage"]["output_tokens"] == {"total": 12, "text": 5, "reasoning": 7}
    assert result["response"] == {"id": "resp-1", "timestamp": "2025-01-02T03:04:05+00:00", "model_id": "grok-4"}
    assert [w["Unsupported"]["feature"] for w in result["warnings"]] == ["topK", "provider-defined tool xai.web_search"]


def test_xai_error_reply_with_a_200_status(server):
    body = {"error": "model is overloaded", "code": "overloaded"}
    server.script({"json": body})
    with pytest.raises(qelvo.APICallError) as info:
        qelvo.xai("k", "grok-4", server.base_url).generate_text('"hi"', '{"max_retries": 0}')
    err = info.value
    assert str(err).endswith("model is overloaded")
    # The answer's 200 is not the error's status; an overloaded model is worth another try.
    assert (err.status, err.provider_code, err.retryable, err.request_id) == (None, "overloaded", True, None)
    assert json.loads(err.response_body) == body

    server.script({"json": {"choices": []}})
    with pytest.raises(qelvo.InvalidResponseDataError, match="no choices in response"):
        qelvo.xai("k", "grok-4", server.base_url).generate_text('"hi"')


def test_xai_honours_the_calls_max_retries(server):
    server.script({"status": 500, "json": {"error": {"message": "boom", "type": "server_error"}}})
    model = qelvo.xai("k", "grok-4", server.base_url)
    with pytest.raises(qelvo.APICallError) as info:
        model.generate_text('"hi"', '{"max_retries": 0}')
    assert (info.value.status, info.value.provider_code) == (500, "server_error")
    assert len(server.requests()) == 1


def test_xai_conversion_errors_stop_the_call_before_sending(server):
    server.script({"json": XAI_REPLY})
    model = qelvo.xai("k", "grok-4", server.base_url)
    pdf = [{"role": "user", "content": [{"type": "file", "data": [1, 2], "media_type": "application/pdf"}]}]
    with pytest.raises(qelvo.UnsupportedFunctionalityError, match='the file part of media type "application/pdf": it takes images'):
        model.generate_text(json.dumps(pdf))
    ref = [{"role": "user", "content": [{"type": "file_reference", "media_type": "image/png",
                                          "reference": {"openai": "f", "anthropic": "g"}}]}]
    with pytest.raises(qelvo.InvalidArgumentError,
                       match="No provider reference found for provider 'xai'. Available providers: openai, anthropic"):
        list(model.stream_text(json.dumps(ref)))
    assert server.requests() == []


def xai_chunk(delta=None, finish=None, **extra):
    chunk = {"id": "resp-2", "object": "chat.completion.chunk", "created": 0, "model": "grok-4",
             "choices": [{"index": 0, "delta": delta or {}, "finish_reason": finish}]}
    chunk.update(extra)
    return chunk


def test_xai_stream_parts_in_order(server):
    chunks = [
        xai_chunk({"role": "assistant", "reasoning_content": "Hmm"}),
        xai_chunk({"content": "Hel"}),
        xai_chunk({"content": "lo"}, citations=["https://example.com/c"]),
        xai_chunk({"tool_calls": [{"index": 0, "id": "call_9", "type": "function",
                                   "function": {"name": "weather", "arguments": ""}}]}),
        xai_chunk({"tool_calls": [{"index": 0, "function": {"arguments": '{"city":'}}]}),
        xai_chunk({"tool_calls": [{"index": 0, "function": {"arguments": '"Oslo"}'}}]}),
        xai_chunk({}, "tool_calls"),
        {"id": "resp-2", "object": "chat.completion.chunk", "created": 0, "model": "grok-4", "choices": [],
         "usage": {"prompt_tokens": 4, "completion_tokens": 3, "total_tokens": 7}},
    ]
    for c in chunks:
        ChatCompletionChunk.model_validate(c)
    server.script({"events": [json.dumps(c) for c in chunks] + ["[DONE]"]})
    parts = parts_of(qelvo.xai("k", "grok-4", server.base_url).stream_text('"hi"', '{"top_k": 1}'))
    assert kinds(parts) == [
        "StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningEnd",
        "TextStart", "TextDelta", "Source", "TextDelta", "ToolInputStart", "ToolInputDelta",
        "ToolInputDelta", "ToolInputEnd", "ToolCall", "TextEnd", "Finish",
    ]
    assert parts[0]["StreamStart"]["warnings"] == [{"Unsupported": {
        "feature": "topK",
        "details": "xAI's chat-completions API has no member for topK, so it is not sent"}}]
    assert parts[5]["TextStart"]["id"] == "text-resp-2"
    assert parts[13]["ToolCall"]["input"] == {"city": "Oslo"}
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == {"unified": "tool-calls", "raw": "tool_calls"}
    assert finish["usage"]["input_tokens"]["total"] == 4
    body = server.requests()[0]["body"]
    assert body["stream"] is True and body["stream_options"] == {"include_usage": True}

    aggregated = json.loads(qelvo.xai("k", "grok-4", server.base_url).consume_stream_text('"hi"'))
    assert aggregated["text"] == "Hello"


def block_of(part):
    kind = next(iter(part))
    return kind, part[kind].get("id")


def test_xai_stream_never_sends_a_delta_for_an_ended_block(server):
    # Reasoning chunks that carry an empty tool-call list, and reasoning that resumes after the
    # text: every delta sits between a start and an end of its block.
    chunks = [
        xai_chunk({"role": "assistant", "reasoning_content": "Think", "tool_calls": []}),
        xai_chunk({"reasoning_content": "ing", "tool_calls": []}),
        xai_chunk({"content": "Hi", "tool_calls": []}),
        xai_chunk({"reasoning_content": "more"}),
        xai_chunk({}, "stop"),
    ]
    for c in chunks:
        ChatCompletionChunk.model_validate(c)
    server.script({"events": [json.dumps(c) for c in chunks] + ["[DONE]"]})
    parts = parts_of(qelvo.xai("k", "grok-4", server.base_url).stream_text('"hi"'))
    blocks = [block_of(p) for p in parts if next(iter(p)).startswith(("Reasoning", "Text"))]
    assert blocks == [
        ("ReasoningStart", "reasoning-resp-2"), ("ReasoningDelta", "reasoning-resp-2"),
        ("ReasoningDelta", "reasoning-resp-2"), ("ReasoningEnd", "reasoning-resp-2"),
        ("TextStart", "text-resp-2"), ("TextDelta", "text-resp-2"),
        ("ReasoningStart", "reasoning-resp-2"), ("ReasoningDelta", "reasoning-resp-2"),
        ("TextEnd", "text-resp-2"), ("ReasoningEnd", "reasoning-resp-2"),
    ]
    assert [p["ReasoningDelta"]["delta"] for p in parts if "ReasoningDelta" in p] == ["Think", "ing", "more"]
    aggregated = json.loads(qelvo.xai("k", "grok-4", server.base_url).consume_stream_text('"hi"'))
    assert aggregated["text"] == "Hi"


def test_xai_stream_refusals(server):
    model = qelvo.xai("k", "grok-4", server.base_url)
    server.script({"json": {"error": "no quota", "code": 7}, "headers": [["Content-Type", "application/json; charset=utf-8"]]})
    with pytest.raises(qelvo.APICallError) as info:
        list(model.stream_text('"hi"'))
    assert "no quota" in str(info.value) and info.value.provider_code is None

    # A JSON answer without an error object is read as the reply it is (here, one without an
    # answer).
    server.script({"json": {"choices": []}})
    with pytest.raises(qelvo.InvalidResponseDataError, match="no choices in response"):
        list(model.stream_text('"hi"'))

    # A whole reply far longer than an error report is taken as generate takes it.
    long_text = "x" * 3_000_000
    reply = {"id": "r", "object": "chat.completion", "created": 1, "model": "grok-4",
             "choices": [{"index": 0, "finish_reason": "stop",
                          "message": {"role": "assistant", "content": long_text}}]}
    server.script({"json": reply})
    assert json.loads(model.consume_stream_text('"hi"'))["text"] == long_text

    server.script({"events": [json.dumps({"error": "first event refused", "code": "busy"})]})
    with pytest.raises(qelvo.APICallError, match="first event refused") as info:
        list(model.stream_text('"hi"'))
    assert info.value.status is None and info.value.provider_code == "busy"


# An xAI error report in a successful answer, its code beside its message: (report, status,
# provider code, retryable), read alike in every place it can come.
XAI_REPORTS = [
    ({"error": "quota exceeded", "code": 429}, 429, None, True),
    ({"error": "bad request", "code": 400}, 400, None, False),
    ({"error": "model is overloaded", "code": "overloaded"}, None, "overloaded", True),
    ({"error": "no quota", "code": 7}, None, None, False),
]
XAI_PLACES = ["whole-body", "json-answer-to-stream", "first-event", "later-event"]


@pytest.mark.parametrize("place", XAI_PLACES)
@pytest.mark.parametrize("report, status, code, retryable", XAI_REPORTS,
                         ids=[str(r[0]["code"]) for r in XAI_REPORTS])
def test_xai_error_codes_read_alike_everywhere(server, place, report, status, code, retryable):
    model = qelvo.xai("k", "grok-4", server.base_url)
    opts = '{"max_retries": 0}'
    if place == "later-event":
        server.script({"events": [json.dumps(xai_chunk({"content": "a"})), json.dumps(report)]})
        [error] = [p["Error"]["error"]["ApiCall"] for p in parts_of(model.stream_text('"hi"', opts))
                   if "Error" in p]
        got = (error["status_code"], error["provider_code"], error["is_retryable"])
    else:
        server.script({"events": [json.dumps(report)]} if place == "first-event" else
                      {"json": report})
        with pytest.raises(qelvo.APICallError, match=report["error"]) as info:
            if place == "whole-body":
                model.generate_text('"hi"', opts)
            else:
                list(model.stream_text('"hi"', opts))
        got = (info.value.status, info.value.provider_code, info.value.retryable)
    assert got == (status, code, retryable)


def test_xai_a_numeric_429_in_a_successful_answer_is_sent_again(server):
    server.script({"json": {"error": "quota exceeded", "code": 429}}, {"json": XAI_REPLY})
    result = qelvo.xai("k", "grok-4", server.base_url).generate_text('"hi"', '{"max_retries": 1}')
    assert json.loads(result)["text"] == "It is sunny."
    assert len(server.requests()) == 2


def test_xai_later_stream_failures_become_one_error_part(server):
    model = qelvo.xai("k", "grok-4", server.base_url)
    server.script({"events": [json.dumps(xai_chunk({"content": "a"})), "not json", json.dumps(xai_chunk({"content": "b"}))]})
    parts = parts_of(model.stream_text('"hi"'))
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "TextEnd", "Error", "Finish"]
    assert "JsonParse" in parts[5]["Error"]["error"]
    # Cut off before any finish reason: not a complete answer.
    server.script({"events": [json.dumps(xai_chunk({"content": "a"}))]})
    parts = parts_of(model.stream_text('"hi"'))
    assert "Error" in kinds(parts) and kinds(parts)[-1] == "Finish"


def test_xai_object_and_openai_shaped_calls(server):
    reply = dict(XAI_REPLY, citations=None,
                 choices=[{"index": 0, "message": {"role": "assistant", "content": '{"a": 1}'},
                           "finish_reason": "stop"}])
    server.script({"json": reply})
    model = qelvo.xai("k", "grok-4", server.base_url)
    opts = {"response_format": {"Json": {"schema": {"type": "object"}}}}
    assert json.loads(model.generate_object('"give"', json.dumps(opts)))["object"] == {"a": 1}
    assert server.requests()[0]["body"]["response_format"] == {
        "type": "json_schema", "json_schema": {"schema": {"type": "object"}, "name": "response", "strict": True}}
    ChatCompletion.model_validate(json.loads(model.generate_text_as_openai('"give"')))
    server.script({"events": [json.dumps(xai_chunk({"content": "x"}, "stop")), "[DONE]"]})
    for chunk in model.stream_text_as_openai('"give"'):
        ChatCompletionChunk.model_validate(json.loads(chunk))


# ---------------------------------------------------------------- Mistral

MISTRAL_REPLY = {
    "id": "cmpl-1",
    "object": "chat.completion",
    "created": 0,
    "model": "mistral-large-latest",
    "choices": [
        {
            "index": 0,
            "message": {
                "role": "assistant",
                "content": [
                    {"type": "text", "text": "Bonjour"},
                    {"type": "thinking", "thinking": [{"type": "text", "text": "Greet back."}]},
                ],
                "tool_calls": [{"id": "tc1", "type": "function", "function": {"name": "lookup", "arguments": "{\"q\": 1} x"}}],
            },
            "finish_reason": "model_length",
        }
    ],
    "usage": {"prompt_tokens": 100, "completion_tokens": 9, "total_tokens": 109, "num_cached_tokens": 30,
              "prompt_tokens_details": {"cached_tokens": 40}},
}

# The call id has Mistral's own form (nine letters and digits), so it is sent as given.
MISTRAL_PROMPT = [
    {"role": "system", "content": "Be kind."},
    {"role": "user", "content": [
        {"type": "text", "text": "Read this"},
        {"type": "file", "data": [37, 80, 68, 70], "media_type": "application/pdf"},
        {"type": "image", "image": [137, 80], "media_type": "image/png"},
    ]},
    {"role": "assistant", "content": [{"type": "tool_call", "tool_call_id": "lookup001", "tool_name": "lookup", "input": None}]},
    {"role": "tool", "content": [{"type": "tool_result", "tool_call_id": "lookup001", "result": {"hits": 2}}]},
    {"role": "assistant", "content": "Bon"},
]

MISTRAL_OPTS = {
    "max_output_tokens": 64, "seed": 5, "stop_sequences": [], "top_k": 3, "reasoning": "high",
    "response_format": {"Json": {"schema": {"type": "object"}, "name": "answer", "description": "d"}},
    "tools": [
        {"type": "function", "name": "lookup", "input_schema": {"type": "object"}, "strict": True},
        {"type": "function", "name": "other", "input_schema": {}},
        {"type": "provider", "id": "mistral.web", "name": "web", "args": {}},
    ],
    "tool_choice": {"type": "tool", "toolName": "lookup"},
    "headers": {"Authorization": "Bearer override"},
}


def test_mistral_generate_request_and_result(server):
    mm.ChatCompletionResponse.model_validate(MISTRAL_REPLY)
    server.script({"json": MISTRAL_REPLY})
    model = qelvo.mistral("key", "mistral-large-latest", server.base_url + "/")
    result = json.loads(model.generate_text(json.dumps(MISTRAL_PROMPT), json.dumps(MISTRAL_OPTS)))
    (request,) = server.requests()
    assert request["path"] == "/v1/chat/completions"
    assert header(request, "Authorization") == ["Bearer override"]
    body = request["body"]
    mm.ChatCompletionRequest.model_validate(body)
    assert body == {
        "model": "mistral-large-latest",
        "messages": [
            {"role": "system", "content": "Be kind."},
            {"role": "user", "content": [
                {"type": "text", "text": "Read this"},
                {"type": "document_url", "document_url": "data:application/pdf;base64,JVBERg=="},
                {"type": "image_url", "image_url": "data:image/png;base64,iVA="},
            ]},
            {"role": "assistant", "content": "", "tool_calls": [
                {"id": "lookup001", "type": "function", "function": {"name": "lookup", "arguments": "{}"}}]},
            {"role": "tool", "tool_call_id": "lookup001", "content": '{"hits":2}'},
            {"role": "assistant", "content": "Bon", "prefix": True},
        ],
        "max_tokens": 64,
        "top_k": 3,
        "reasoning_effort": "high",
        "stop": [],
        "random_seed": 5,
        "response_format": {"type": "json_schema", "json_schema": {
            "schema": {"type": "object"}, "name": "answer", "description": "d", "strict": False}},
        "tools": [{"type": "function", "function": {"name": "lookup", "parameters": {"type": "object"}, "strict": True}},
                  {"type": "function", "function": {"name": "other", "parameters": {}}}],
        "tool_choice": {"type": "function", "function": {"name": "lookup"}},
    }
    raw_content = [next(iter(p)) for p in result["raw"]["content"]]
    assert raw_content == ["Reasoning", "Text", "ToolCall"]
    assert result["text"] == "Bonjour" and result["reasoning_text"] == "Greet back."
    assert result["tool_calls"][0]["input"] == '{"q": 1} x'
    assert result["finish_reason"] == {"unified": "length", "raw": "model_length"}
    assert result["usage"]["input_tokens"] == {"total": 100, "no_cache": 70, "cache_read": 30}
    assert result["usage"]["raw"]["prompt_token_details"] is None
    assert result["response"]["timestamp"] == "1970-01-01T00:00:00+00:00"
    assert result["warnings"] == [
        {"Unsupported": {"feature": "provider-defined tool mistral.web", "details": None}}]


def test_mistral_error_and_malformed_replies(server):
    model = qelvo.mistral("k", "m", server.base_url)
    server.script({"status": 401, "json": {"message": "Unauthorized", "type": "auth_error"}})
    with pytest.raises(qelvo.APICallError) as info:
        model.generate_text('"hi"', '{"max_retries": 0}')
    assert (info.value.status, info.value.provider_code) == (401, "auth_error")
    assert str(info.value).endswith("Unauthorized")

    reply = dict(MISTRAL_REPLY)
    del reply["usage"]
    server.script({"json": reply})
    # A reply without usage is whole: its counts are not reported.
    result = json.loads(model.generate_text('"hi"'))
    assert result["usage"]["input_tokens"]["total"] is None
    server.script({"body": '{"choices": [], "usage": {}} x'})
    with pytest.raises(qelvo.JSONParseError, match="trailing characters"):
        model.generate_text('"hi"')


def mistral_chunk(content=None, finish=None, tool_calls=None, usage=None):
    delta = {"role": "assistant"}
    if content is not None:
        delta["content"] = content
    if tool_calls is not None:
        delta["tool_calls"] = tool_calls
    chunk = {"id": "cmpl-2", "object": "chat.completion.chunk", "created": 0, "model": "mistral-small",
             "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    if usage:
        chunk["usage"] = usage
    return chunk


def test_mistral_stream_parts_in_order(server):
    chunks = [
        mistral_chunk([{"type": "thinking", "thinking": [{"type": "text", "text": "r"}]}, {"type": "text", "text": "t"}]),
        mistral_chunk("more"),
        mistral_chunk(tool_calls=[{"id": "tc", "type": "function", "function": {"name": "f", "arguments": ""}}]),
        mistral_chunk("", "stop", usage={"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}),
    ]
    for c in chunks:
        mm.CompletionChunk.model_validate(c)
    server.script({"events": [json.dumps(c) for c in chunks] + ["[DONE]"]})
    model = qelvo.mistral("k", "mistral-small", server.base_url)
    parts = parts_of(model.stream_text(json.dumps([{"role": "user", "content": "hi"}])))
    assert kinds(parts) == [
        "StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningEnd",
        "TextStart", "TextDelta", "TextDelta", "ToolInputStart", "ToolInputEnd", "ToolCall", "TextEnd", "Finish",
    ]
    assert parts[2]["ReasoningStart"]["id"].startswith("rc-")
    assert parts[5]["TextStart"]["id"] == "0"
    assert parts[10]["ToolCall"]["input"] == {}
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == {"unified": "stop", "raw": "stop"}
    assert finish["provider_metadata"] == {"mistral": {}}
    assert finish["usage"]["input_tokens"]["total"] == 3
    body = server.requests()[0]["body"]
    mm.ChatCompletionStreamRequest.model_validate(body)
    assert list(body)[:3] == ["model", "messages", "stream"] and body["stream"] is True


def mistral_call(call_id, arguments, name="f"):
    return {"id": call_id, "type": "function", "index": 0,
            "function": {"name": name, "arguments": arguments}}


# The tool-call pieces of each chunk, and the calls the stream hands out: (id, input, the input's
# text as its deltas gave it).
MISTRAL_CALL_PIECES = {
    "empty-first-piece": ([[mistral_call("c1", "")], [mistral_call("c1", '{"a": 1}')]],
                          [("c1", {"a": 1}, '{"a": 1}')]),
    "arguments-in-pieces": ([[mistral_call("c1", '{"a"')], [mistral_call("c1", ': 1}')]],
                            [("c1", {"a": 1}, '{"a": 1}')]),
    "two-calls": ([[mistral_call("c1", '{"a": 1}')], [mistral_call("c2", '{"b": 2}', "g")]],
                  [("c1", {"a": 1}, '{"a": 1}'), ("c2", {"b": 2}, '{"b": 2}')]),
    "two-calls-in-one-chunk": ([[mistral_call("c1", '{"a": 1}'), mistral_call("c2", "{}", "g")]],
                               [("c1", {"a": 1}, '{"a": 1}'), ("c2", {}, "{}")]),
    "a-call-without-arguments-then-another": (
        [[mistral_call("c1", "")], [mistral_call("c2", '{"b": 2}', "g")]],
        [("c1", {}, ""), ("c2", {"b": 2}, '{"b": 2}')]),
}


@pytest.mark.parametrize("case", list(MISTRAL_CALL_PIECES))
def test_mistral_pieces_of_one_call_id_are_one_call(server, case):
    pieces, calls = MISTRAL_CALL_PIECES[case]
    chunks = [mistral_chunk(tool_calls=p) for p in pieces] + [mistral_chunk("", "tool_calls")]
    for c in chunks:
        mm.CompletionChunk.model_validate(c)
    server.script({"events": [json.dumps(c) for c in chunks] + ["[DONE]"]})
    parts = parts_of(qelvo.mistral("k", "mistral-small", server.base_url).stream_text('"hi"'))
    got = [(p["ToolCall"]["tool_call_id"], p["ToolCall"]["input"]) for p in parts
           if "ToolCall" in p]
    assert got == [(call_id, value) for call_id, value, _ in calls]
    for call_id, _, text in calls:
        assert [p["ToolInputStart"]["id"] for p in parts if "ToolInputStart" in p].count(call_id) == 1
        assert "".join(p["ToolInputDelta"]["delta"] for p in parts
                       if p.get("ToolInputDelta", {}).get("id") == call_id) == text


def test_mistral_a_whole_call_is_handed_out_before_the_stream_goes_on(chat_mock):
    # The stream stays open long after the call: the call comes while it waits.
    chat_mock.reset()
    chunk = mistral_chunk(tool_calls=[mistral_call("c1", '{"a": 1}')])
    chat_mock.script("/v1/chat/completions", {"sse": [chunk], "done": False, "hold_ms": 30000})
    parts = qelvo.mistral("k", "mistral-small", chat_mock.url + "/v1").stream_text('"hi"')
    began = time.monotonic()
    for part in parts:
        if "ToolCall" in json.loads(part):
            break
    assert time.monotonic() - began < 10
    del parts


def test_mistral_stream_errors(server):
    model = qelvo.mistral("k", "m", server.base_url)
    server.script({"events": [json.dumps({"error": {"message": "overloaded", "code": 429}})]})
    with pytest.raises(qelvo.APICallError, match="overloaded") as info:
        list(model.stream_text('"hi"'))
    assert info.value.status == 429 and info.value.retryable

    server.script({"events": [json.dumps(mistral_chunk("a")), "{bad"]})
    parts = parts_of(model.stream_text('"hi"'))
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "TextEnd", "Error", "Finish"]
    assert parts[-1]["Finish"]["finish_reason"] == {"unified": "error", "raw": None}


def test_mistral_object_and_openai_shaped_calls(server):
    reply = dict(MISTRAL_REPLY, choices=[{"index": 0, "message": {"role": "assistant", "content": '{"ok": true}'},
                                          "finish_reason": "stop"}])
    server.script({"json": reply})
    model = qelvo.mistral("k", "m", server.base_url)
    assert json.loads(model.generate_object('"give"'))["object"] == {"ok": True}
    ChatCompletion.model_validate(json.loads(model.generate_text_as_openai('"give"')))
    server.script({"events": [json.dumps(mistral_chunk("x", "stop")), "[DONE]"]})
    for chunk in model.stream_text_as_openai('"give"'):
        ChatCompletionChunk.model_validate(json.loads(chunk))


MISTRAL_MEDIA_PROMPT = [{"role": "user", "content": [
    {"type": "text", "text": "Compare"},
    {"type": "file_base64", "data": "iVBORw0KGgo=", "media_type": "image/*"},
    {"type": "file_url", "url": "https://example.com/cat.jpg", "media_type": "image/jpeg"},
    {"type": "file_base64", "data": "JVBERi0=", "media_type": "application/pdf", "filename": "spec.pdf"},
    {"type": "file_url", "url": "https://example.com/report.pdf", "media_type": "application/pdf"},
]}]


def test_mistral_sends_inline_and_linked_images_and_documents(server):
    server.script({"json": MISTRAL_REPLY})
    qelvo.mistral("k", "m", server.base_url).generate_text(json.dumps(MISTRAL_MEDIA_PROMPT))
    (request,) = server.requests()
    mm.ChatCompletionRequest.model_validate(request["body"])
    assert request["body"]["messages"] == [{"role": "user", "content": [
        {"type": "text", "text": "Compare"},
        {"type": "image_url", "image_url": "data:image/png;base64,iVBORw0KGgo="},
        {"type": "image_url", "image_url": "https://example.com/cat.jpg"},
        {"type": "document_url", "document_url": "data:application/pdf;base64,JVBERi0=",
         "document_name": "spec.pdf"},
        {"type": "document_url", "document_url": "https://example.com/report.pdf"},
    ]}]


@pytest.mark.parametrize("part, named", [
    ({"type": "file_base64", "data": "aGk=", "media_type": "text/plain"}, 'media type "text/plain"'),
    ({"type": "file", "data": [1, 2], "media_type": "audio/wav"}, 'media type "audio/wav"'),
    ({"type": "file_url", "url": "https://example.com/a.tiff", "media_type": "image/tiff"},
     'media type "image/tiff"'),
    ({"type": "file_reference", "media_type": "application/pdf", "reference": {"mistral": "f1"}},
     "no file references"),
])
def test_mistral_refuses_files_it_cannot_take_before_sending(server, part, named):
    server.script({"json": MISTRAL_REPLY})
    model = qelvo.mistral("k", "m", server.base_url)
    prompt = json.dumps([{"role": "user", "content": [{"type": "text", "text": "Read"}, part]}])
    with pytest.raises(qelvo.InvalidArgumentError, match=named):
        model.generate_text(prompt)
    with pytest.raises(qelvo.InvalidArgumentError, match=named):
        list(model.stream_text(prompt))
    assert server.requests() == []


def test_constructors():
    assert qelvo.xai.__text_signature__ == "(api_key, model_id, base_url=None)"
    assert qelvo.mistral.__text_signature__ == "(api_key, model_id, base_url=None)"
    with pytest.raises(TypeError):
        qelvo.xai("k")
    with pytest.raises(TypeError, match="base_url"):
        qelvo.mistral("k", "m", 5)
